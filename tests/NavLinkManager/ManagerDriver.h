#pragma once
// Plays the core manager for a NavLinkManager: starts it with the shared
// network access manager, cache and preferences, resends the trigger when
// asked, polls the device status every PollMs, and records every signal of
// the manager in the order it arrives on the test's thread.
#include "DeviceNav.h"
#include "IniFile.h"
#include "NavLinkManager.h"
#include "NetworkAccessManager.h"
#include "WaitUntil.h"

#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

class ManagerDriver : public QObject
{
public:
    explicit ManagerDriver(NavLinkManager& aManager, int aReversePort = 0)
        : iManager(aManager)
        , iPreferences(iDir.filePath(QStringLiteral("prefs.ini")))
    {
        iPreferences.SetKeyValue(QStringLiteral("Ports"), QStringLiteral("ReverseProxy"), QString::number(aReversePort));
        NavLinkManager* m = &aManager;
        auto note = [this](const QString& aEvent) { events << aEvent; };
        connect(m, &NavUnitManager::hello, this, [note] { note(QStringLiteral("hello")); });
        connect(m, &NavUnitManager::goodbye, this, [note] { note(QStringLiteral("goodbye")); });
        connect(m, &NavUnitManager::trigger, this, [note] { note(QStringLiteral("trigger")); });
        connect(m, &NavUnitManager::resendTrigger, this, [this, note] {
            note(QStringLiteral("resendTrigger"));
            iManager.SendTrigger(false, false);
        });
        connect(m, &NavUnitManager::status, this, [this, note](const QByteArray& aBody) {
            note(QStringLiteral("status"));
            statuses << aBody;
        });
        connect(m, &NavUnitManager::progress, this, [this, note](const QByteArray& aBody) {
            note(QStringLiteral("progress"));
            progresses << aBody;
        });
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
        connect(m, &NavUnitManager::connectionPingResponse, this,
                [note](bool aOk) { note(QStringLiteral("ping(%1)").arg(aOk ? 1 : 0)); });
        connect(m, &NavUnitManager::deviceCancelDownloadsResult, this,
                [note](bool aOk) { note(QStringLiteral("cancel(%1)").arg(aOk ? 1 : 0)); });
        connect(m, &NavLinkManager::addUrlFilters, this,
                [note](bool aOn, const QString&) { note(QStringLiteral("addUrlFilters(%1)").arg(aOn ? 1 : 0)); });
        connect(m, &NavLinkManager::stopDeviceResponsiveTimer, this,
                [note] { note(QStringLiteral("stopDeviceResponsiveTimer")); });
        iPoller.setInterval(PollMs);
        connect(&iPoller, &QTimer::timeout, m, [this, m] {
            ++polls;
            QMetaObject::invokeMethod(m, "onDeviceStatusPing");
        });
    }

    static constexpr int PollMs = 100; // 1000 in the application

    // With the driver's own network access manager unless another (or,
    // with aWithNetworkAccess false, none) is given.
    void Start(bool aWithNetworkAccess = true, DownloadFileCache* aCache = nullptr,
               NetworkAccessManager* aAccess = nullptr)
    {
        NetworkAccessManager* access = aAccess ? aAccess : &iNetworkAccess;
        iManager.StartDevice(aWithNetworkAccess ? access : nullptr, false, aCache, iPreferences);
    }
    void StartPolling() { iPoller.start(); }
    void StopPolling() { iPoller.stop(); }

    bool WaitFor(const QString& aEvent, int aCount = 1, int aTimeoutMs = 10000)
    {
        return WaitUntil([&] { return events.count(aEvent) >= aCount; }, aTimeoutMs);
    }

    QStringList events;
    int polls = 0; // status pings sent to the manager
    QList<QByteArray> statuses;
    QList<QByteArray> progresses;

private:
    NavLinkManager& iManager;
    QTemporaryDir iDir;
    IniFile iPreferences;
    NetworkAccessManager iNetworkAccess{nullptr};
    QTimer iPoller;
};
