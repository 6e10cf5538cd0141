#pragma once
// Plays the core manager for a network-device manager of any protocol:
// starts it with the shared network access manager and the preferences (the
// device's reverse-server port under "Ports"/"ReverseProxy"), and records
// every signal of the manager in the order it arrives on the test's thread.
#include "IniFile.h"
#include "NavLinkManagerBase.h"
#include "NetworkAccessManager.h"
#include "WaitUntil.h"

#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

class LinkDriver : public QObject
{
public:
    explicit LinkDriver(NavLinkManagerBase& aManager, int aReversePort = 0)
        : iManager(aManager)
        , iPreferences(iDir.filePath(QStringLiteral("prefs.ini")))
    {
        iPreferences.SetKeyValue(QStringLiteral("Ports"), QStringLiteral("ReverseProxy"), QString::number(aReversePort));
        NavLinkManagerBase* m = &aManager;
        auto note = [this](const QString& aEvent) { events << aEvent; };
        connect(m, &NavUnitManager::hello, this, [note] { note(QStringLiteral("hello")); });
        connect(m, &NavUnitManager::goodbye, this, [note] { note(QStringLiteral("goodbye")); });
        connect(m, &NavUnitManager::trigger, this, [note] { note(QStringLiteral("trigger")); });
        connect(m, &NavUnitManager::resendTrigger, this, [note] { note(QStringLiteral("resendTrigger")); });
        connect(m, &NavUnitManager::status, this, [note] { note(QStringLiteral("status")); });
        connect(m, &NavUnitManager::progress, this, [note] { note(QStringLiteral("progress")); });
        connect(m, &NavUnitManager::unresponsive, this,
                [note](const DeviceState& aState) { note(QStringLiteral("unresponsive(%1)").arg(int(aState))); });
        connect(m, &NavUnitManager::answersAgain, this, [note] { note(QStringLiteral("answersAgain")); });
        connect(m, &NavUnitManager::association, this,
                [note](bool aOk) { note(QStringLiteral("association(%1)").arg(aOk ? 1 : 0)); });
        connect(m, &NavUnitManager::authenticationSubstitutionTokenResponse, this,
                [note](int aCode, const QByteArray&) { note(QStringLiteral("token(%1)").arg(aCode)); });
        connect(m, &NavUnitManager::deviceStateChanged, this, [note](const DeviceNav& aDevice) {
            note(QStringLiteral("deviceStateChanged(%1)").arg(int(aDevice.State())));
        });
        connect(m, &NavUnitManager::deviceEnv, this,
                [note](const QString& aUrl) { note(QStringLiteral("deviceEnv(%1)").arg(aUrl)); });
        connect(m, &NavUnitManager::renewDHCPLease, this, [note] { note(QStringLiteral("renewDHCPLease")); });
        connect(m, &NavUnitManager::helloResentToPND, this, [note] { note(QStringLiteral("helloResentToPND")); });
        connect(m, &NavLinkManagerBase::addUrlFilters, this,
                [note](bool aOn, const QString&) { note(QStringLiteral("addUrlFilters(%1)").arg(aOn ? 1 : 0)); });
        connect(m, &NavLinkManagerBase::stopDeviceResponsiveTimer, this,
                [note] { note(QStringLiteral("stopDeviceResponsiveTimer")); });
        connect(m, &NavLinkManagerBase::clearRequests, this, [note] { note(QStringLiteral("clearRequests")); });
        connect(m, &NavLinkManagerBase::requestProxyStatus, this,
                [note] { note(QStringLiteral("requestProxyStatus")); });
    }

    // With the driver's own network access manager, or none.
    void Start(bool aWithNetworkAccess = true)
    {
        iManager.StartDevice(aWithNetworkAccess ? &networkAccess : nullptr, false, nullptr, iPreferences);
    }

    bool WaitFor(const QString& aEvent, int aCount = 1, int aTimeoutMs = 10000)
    {
        return WaitUntil([&] { return events.count(aEvent) >= aCount; }, aTimeoutMs);
    }

    QStringList events;
    NetworkAccessManager networkAccess{nullptr};

private:
    NavLinkManagerBase& iManager;
    QTemporaryDir iDir;
    IniFile iPreferences;
};
