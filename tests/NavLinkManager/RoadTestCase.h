#pragma once
// The test case of a device's road inside the device-link namespace
// (tests/peers/in-device-netns): the process's singleton hook, the relay
// let through to this namespace's loopback (where the maker's services
// listen), the fake keychain, and one usable network interface. A road test
// derives from RoadTestCase, whose initTestCase slot sets them up; where no
// namespace could be made, the test case skips.
#include "DeviceLinkSupport.h"
#include "DeviceNav.h"
#include "FakeKeychain.h"
#include "FeedTestSupport.h"
#include "HookedSingleton.h"
#include "PlatformFactory.h"
#include "RelayTargetPolicy.h"
#include "SingletonHook.h"

#include <QHostAddress>
#include <QtTest>

#include <memory>

namespace FirstRoad
{
class RoadTestCase : public QObject
{
    Q_OBJECT

protected slots:
    void initTestCase()
    {
        const QByteArray missing = DeviceNetnsMissing();
        if (!missing.isEmpty())
            QSKIP(missing.constData());
        iHook.reset(new SingletonHook);
        HookedSingleton::InstallHook(iHook.get());
        DeviceNav::RegisterMetaTypes();
        iPolicy.reset(
            new RelayTargetPolicy::Scoped([](const QHostAddress& aAddress) { return aAddress.isLoopback(); }));
        iKeychainInstalled = std::make_unique<Platform::ScopedFactory<Platform::IKeychain>>(iKeychain);
        FeedTest::UseOneUsableInterface();
    }

private:
    std::unique_ptr<SingletonHook> iHook;
    std::unique_ptr<RelayTargetPolicy::Scoped> iPolicy;
    Platform::FakeKeychain iKeychain;
    std::unique_ptr<Platform::ScopedFactory<Platform::IKeychain>> iKeychainInstalled;
};
} // namespace FirstRoad
