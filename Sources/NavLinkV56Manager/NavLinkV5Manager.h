#pragma once

#include "NavLinkV56Manager.h"
#include "ProductTable.h"

// The device manager of network-attached devices of protocol 5 (device
// group 0x5A01), the manager of the plug-in libNavLinkV5Manager: the shared
// NavLinkV56Manager, answering 0x5A01 as DeviceManagerId(), logging an
// unresponsive device as an error (code 0x0F000029 after a hello reply,
// 0x0F000028 before one) that carries the record's product id, and handing
// the relay worker an EthernetManagerV5Delegate. Its log lines name it
// "NavLinkV5Manager".
class NavLinkV5Manager final : public NavLinkV56Manager
{
    Q_OBJECT

public:
    static constexpr unsigned long kDeviceGroup = ProductTable::kLinkV5;

    explicit NavLinkV5Manager(const DeviceNav& aDevice, QObject* aParent = nullptr,
                              const Timings& aTimings = Timings());
    ~NavLinkV5Manager() override;

protected:
    IDeviceManagerDelegate* CreateDelegate() override;
};
