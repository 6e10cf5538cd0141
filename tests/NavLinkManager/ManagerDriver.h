#pragma once
// Plays the core manager for a NavLinkManager (LinkDriver's start and
// record), and besides resends the trigger when asked, keeps the status and
// progress bodies, and polls the device status every PollMs.
#include "DeviceNav.h"
#include "LinkDriver.h"
#include "NavLinkManager.h"

#include <QTimer>

class ManagerDriver : public LinkDriver
{
public:
    explicit ManagerDriver(NavLinkManager& aManager, int aReversePort = 0)
        : LinkDriver(aManager, aReversePort, CommonSignals())
    {
        NavLinkManager* m = &aManager;
        // After the common record of the same signal: noted, then answered.
        connect(m, &NavUnitManager::resendTrigger, this, [m] { m->SendTrigger(false, false); });
        connect(m, &NavUnitManager::status, this, [this](const QByteArray& aBody) { statuses << aBody; });
        connect(m, &NavUnitManager::progress, this, [this](const QByteArray& aBody) { progresses << aBody; });
        connect(m, &NavUnitManager::connectionPingResponse, this,
                [this](bool aOk) { events << QStringLiteral("ping(%1)").arg(aOk ? 1 : 0); });
        connect(m, &NavUnitManager::deviceCancelDownloadsResult, this,
                [this](bool aOk) { events << QStringLiteral("cancel(%1)").arg(aOk ? 1 : 0); });
        iPoller.setInterval(PollMs);
        connect(&iPoller, &QTimer::timeout, m, [this, m] {
            ++polls;
            QMetaObject::invokeMethod(m, "onDeviceStatusPing");
        });
    }

    static constexpr int PollMs = 100; // 1000 in the application

    void StartPolling() { iPoller.start(); }
    void StopPolling() { iPoller.stop(); }

    int polls = 0; // status pings sent to the manager
    QList<QByteArray> statuses;
    QList<QByteArray> progresses;

private:
    QTimer iPoller;
};
