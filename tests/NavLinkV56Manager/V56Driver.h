/*
 * Turns the signals of a device manager into one ordered list of strings that a test can wait on
 * or compare whole. A test picks the manager by protocol number, hands it to the driver, which
 * connects to it and writes the preferences at construction, and then calls Start. From then on
 * each connected signal appends its name, with a number or text in brackets where an argument
 * matters, and WaitFor counts exact matches in that list.
 */
#pragma once
// Plays the core manager for a protocol-5 or protocol-6 manager: starts it
// with the shared network access manager and the preferences (the device's
// reverse-server port under "Ports"/"ReverseProxy"), and records every signal
// of the manager in the order it arrives on the test's thread. Also makes
// the managers of both protocols for the tests' tables.
#include "DeviceNavEthernet.h"
#include "IniFile.h"
#include "NavLinkV5Manager.h"
#include "NavLinkV6Manager.h"
#include "NetworkAccessManager.h"
#include "WaitUntil.h"

#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The device group of a protocol (5 or 6).
inline unsigned long ProtocolGroup(int aProtocol)
{
    // Every value other than 5 selects the protocol-6 group; MakeManager falls through in the same
    // way, so both agree for any number.
    return aProtocol == 5 ? NavLinkV5Manager::kDeviceGroup : NavLinkV6Manager::kDeviceGroup;
}

inline std::unique_ptr<NavLinkV56Manager> MakeManager(int aProtocol, const DeviceNav& aDevice,
                                                      const NavLinkV56Manager::Timings& aTimings)
{
    if (aProtocol == 5)
        return std::unique_ptr<NavLinkV56Manager>(new NavLinkV5Manager(aDevice, nullptr, aTimings));
    return std::unique_ptr<NavLinkV56Manager>(new NavLinkV6Manager(aDevice, nullptr, aTimings));
}

// Keeps a reference to the manager without owning it, so the manager must still exist whenever
// Start is called. Start also hands out pointers and references to the driver's own members, which
// end with the driver.
class V56Driver : public QObject
{
public:
    explicit V56Driver(NavLinkV56Manager& aManager, int aReversePort = 0)
        : iManager(aManager)
        , iPreferences(iDir.filePath(QStringLiteral("prefs.ini")))
    {
        // Written before Start passes the preferences on. The default port is stored as the text
        // "0", so the key is present either way.
        iPreferences.SetKeyValue(QStringLiteral("Ports"), QStringLiteral("ReverseProxy"), QString::number(aReversePort));
        NavLinkV56Manager* m = &aManager;
        // The connections below copy this lambda, which holds just the driver's pointer, so they
        // stay valid after the constructor returns. With the driver as context object, they are
        // cut when it is destroyed.
        auto note = [this](const QString& aEvent) { events << aEvent; };
        connect(m, &NavUnitManager::hello, this, [note] { note(QStringLiteral("hello")); });
        connect(m, &NavUnitManager::goodbye, this, [note] { note(QStringLiteral("goodbye")); });
        connect(m, &NavUnitManager::trigger, this, [note] { note(QStringLiteral("trigger")); });
        connect(m, &NavUnitManager::resendTrigger, this, [note] { note(QStringLiteral("resendTrigger")); });
        connect(m, &NavUnitManager::status, this, [note] { note(QStringLiteral("status")); });
        connect(m, &NavUnitManager::progress, this, [note] { note(QStringLiteral("progress")); });
        // Enum values are recorded as integers: a state whose value is 2 gives "unresponsive(2)",
        // and WaitFor needs exactly that text.
        connect(m, &NavUnitManager::unresponsive, this,
                [note](const DeviceState& aState) { note(QStringLiteral("unresponsive(%1)").arg(int(aState))); });
        connect(m, &NavUnitManager::answersAgain, this, [note] { note(QStringLiteral("answersAgain")); });
        connect(m, &NavUnitManager::association, this,
                [note](bool aOk) { note(QStringLiteral("association(%1)").arg(aOk ? 1 : 0)); });
        // The code alone is recorded; the byte array is dropped, so a test can't check it through
        // the list.
        connect(m, &NavUnitManager::authenticationSubstitutionTokenResponse, this,
                [note](int aCode, const QByteArray&) { note(QStringLiteral("token(%1)").arg(aCode)); });
        connect(m, &NavUnitManager::deviceStateChanged, this, [note](const DeviceNav& aDevice) {
            note(QStringLiteral("deviceStateChanged(%1)").arg(int(aDevice.State())));
        });
        connect(m, &NavUnitManager::deviceEnv, this,
                [note](const QString& aUrl) { note(QStringLiteral("deviceEnv(%1)").arg(aUrl)); });
        connect(m, &NavUnitManager::renewDHCPLease, this, [note] { note(QStringLiteral("renewDHCPLease")); });
        connect(m, &NavUnitManager::helloResentToPND, this, [note] { note(QStringLiteral("helloResentToPND")); });
        connect(m, &NavLinkV56Manager::addUrlFilters, this,
                [note](bool aOn, const QString&) { note(QStringLiteral("addUrlFilters(%1)").arg(aOn ? 1 : 0)); });
        connect(m, &NavLinkV56Manager::stopDeviceResponsiveTimer, this,
                [note] { note(QStringLiteral("stopDeviceResponsiveTimer")); });
        connect(m, &NavLinkV56Manager::clearRequests, this, [note] { note(QStringLiteral("clearRequests")); });
        connect(m, &NavLinkV56Manager::requestProxyStatus, this,
                [note] { note(QStringLiteral("requestProxyStatus")); });
    }

    // With the driver's own network access manager, or none.
    void Start(bool aWithNetworkAccess = true)
    {
        iManager.StartDevice(aWithNetworkAccess ? &networkAccess : nullptr, false, nullptr, iPreferences);
    }

    bool WaitFor(const QString& aEvent, int aCount = 1, int aTimeoutMs = 10000)
    {
        // Counts from the driver's construction, not from this call: after one "hello", waiting
        // for the next one needs aCount 2, unless the test clears the list first.
        return WaitUntil([&] { return events.count(aEvent) >= aCount; }, aTimeoutMs);
    }

    QStringList events;
    NetworkAccessManager networkAccess{nullptr};

private:
    NavLinkV56Manager& iManager;
    // Must stay declared before the preferences, whose file path is built from it during
    // construction; in reverse, the preferences are destroyed before the directory is removed.
    QTemporaryDir iDir;
    IniFile iPreferences;
};
