#pragma once

#include "NavLinkV56Manager.h"
#include "ProductTable.h"

// The device manager of network-attached devices of protocol 6 (device
// group 0x5A05), the manager of the plug-in libNavLinkV6Manager: the shared
// NavLinkV56Manager, answering 0x5A05 as DeviceManagerId(), logging an
// unresponsive device as a warning without error code, and handing the
// relay worker an EthernetManagerV6Delegate. Its log lines name it
// "NavLinkV6Manager".
class NavLinkV6Manager final : public NavLinkV56Manager
{
    Q_OBJECT

public:
    static constexpr unsigned long kDeviceGroup = ProductTable::kLinkV6;

    explicit NavLinkV6Manager(const DeviceNav& aDevice, QObject* aParent = nullptr,
                              const Timings& aTimings = Timings());
    ~NavLinkV6Manager() override;

protected:
    IDeviceManagerDelegate* CreateDelegate() override;
};
