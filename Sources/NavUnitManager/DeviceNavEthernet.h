#pragma once

#include "DeviceNav.h"
#include "NavUnitManagerExport.h"

// A network-attached device: it shows up as a USB network adapter and runs a
// web server.
class NAVUNITMANAGER_EXPORT DeviceNavEthernet : public DeviceNav
{
public:
    explicit DeviceNavEthernet(const DeviceNav& aDevice);
    DeviceNavEthernet(const DeviceNavEthernet& aOther);
    DeviceNavEthernet& operator=(const DeviceNavEthernet& aOther);
    ~DeviceNavEthernet() override;

    DeviceNav* Clone() const override;
};
