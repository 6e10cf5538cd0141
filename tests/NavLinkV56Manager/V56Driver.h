#pragma once
// The protocol-5 and protocol-6 managers for the tests' tables, and the
// driver that plays the core manager for them (LinkDriver).
#include "DeviceNavEthernet.h"
#include "LinkDriver.h"
#include "NavLinkV5Manager.h"
#include "NavLinkV6Manager.h"

#include <memory>

using V56Driver = LinkDriver;

// The device group of a protocol (5 or 6).
inline unsigned long ProtocolGroup(int aProtocol)
{
    return aProtocol == 5 ? NavLinkV5Manager::kDeviceGroup : NavLinkV6Manager::kDeviceGroup;
}

inline std::unique_ptr<NavLinkV56Manager> MakeManager(int aProtocol, const DeviceNav& aDevice,
                                                      const NavLinkV56Manager::Timings& aTimings)
{
    if (aProtocol == 5)
        return std::unique_ptr<NavLinkV56Manager>(new NavLinkV5Manager(aDevice, nullptr, aTimings));
    return std::unique_ptr<NavLinkV56Manager>(new NavLinkV6Manager(aDevice, nullptr, aTimings));
}
