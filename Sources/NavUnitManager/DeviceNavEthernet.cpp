/*
 * Adds no data to DeviceNav; it supplies a concrete type, which Clone() keeps when a record is
 * copied through a base pointer.
 */
#include "DeviceNavEthernet.h"

DeviceNavEthernet::DeviceNavEthernet(const DeviceNav& aDevice)
    : DeviceNav(aDevice)
{
}

DeviceNavEthernet::DeviceNavEthernet(const DeviceNavEthernet& aOther) = default;
DeviceNavEthernet& DeviceNavEthernet::operator=(const DeviceNavEthernet& aOther) = default;
DeviceNavEthernet::~DeviceNavEthernet() = default;

DeviceNav* DeviceNavEthernet::Clone() const
{
    return new DeviceNavEthernet(*this);
}
