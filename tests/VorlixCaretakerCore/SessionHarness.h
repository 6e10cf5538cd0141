#pragma once

// SessionHarness: a core manager ready for the device-session tests, without
// Start: preferences in a temporary folder, a network access manager, a
// status poller (not started), short timings, the process's singleton hook
// and the scripted device-manager plug-ins listed in the device factory.
// Error reports are collected as "id|text".
//
//     SessionHarness h;
//     auto record = h.Record("AB12", "usb1", 0x564C, Dizidoving);
//     h.manager->SetDevice(*record);
//     ScriptedDevice device = h.Scripted();

#include "CaretakerManager.h"
#include "CaretakerManagerTestPeer.h"
#include "DeviceNavFactory.h"
#include "DeviceStatusInlineServer.h"
#include "HookedSingleton.h"
#include "IErrorReporter.h"
#include "Logger.h"
#include "NetworkAccessManager.h"
#include "RecordingNavUnitManager.h"
#include "ScriptedDevice.h"
#include "SingletonHook.h"
#include "StatusThread.h"
#include "SystemConfig.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class SessionReports : public IErrorReporter
{
public:
    QStringList lines; // "id|text"
    void ReportError(const QString& aReportId, const QString& aText) override { lines << aReportId + '|' + aText; }
    // The report ids, in order.
    QStringList Ids() const
    {
        QStringList ids;
        for (const QString& line : lines)
            ids << line.section(QLatin1Char('|'), 0, 0);
        return ids;
    }
};

class SessionHarness
{
public:
    // Once per test program: the hook, the plug-ins, the report collector.
    static SessionReports& Reports()
    {
        static SessionReports reports;
        return reports;
    }
    static void InitProcess()
    {
        static SingletonHook* hook = nullptr;
        if (!hook)
        {
            hook = new SingletonHook;
            HookedSingleton::InstallHook(hook);
            DeviceNavFactory::GetInstance(hook);
            ScriptedDevice::InstallPlugins();
        }
        Logger::SetErrorReporter(&Reports());
    }

    static CaretakerManager::Timings ShortTimings()
    {
        CaretakerManager::Timings t;
        t.allowSleepMs = 3000;
        t.triggerPendingMs = 40;
        t.installStartMs = 400;
        t.deviceStatusRefreshMs = 5000;
        t.refreshApplicationStateMs = 5000;
        t.updateDeviceStatusRefreshMs = 5000;
        t.waitOnStateChangeMs = 3000;
        t.waitOnStateChangeLongMs = 12000;
        t.detectionPollMs = 5;
        t.diskCheckMs = 30;
        t.deviceRebootMs = 60;
        t.installCompletedMs = 30;
        return t;
    }

    SessionHarness()
    {
        InitProcess();
        SystemConfig::SetTestPath(dir.path());
        DeviceStatusInlineServer::GetInstance()->Clear();
        ScriptedDevice::ClearDefaults();
        Reports().lines.clear();
        manager.reset(new CaretakerManager(QStringLiteral("Rovanta Dizidov")));
        peer.reset(new CaretakerManagerTestPeer(*manager));
        peer->Preferences().SetFilePath(SystemConfig::GetPrefsIniPath());
        manager->SetTimings(ShortTimings());
        peer->NetworkAccess() = new NetworkAccessManager(manager.get());
        peer->Thread() = new StatusThread(manager.get());
        // The device-type service on a closed local port: name look-ups
        // that a test does not serve fail at once, on this machine.
        SetPref(QStringLiteral("App"), QStringLiteral("devicetype"), QStringLiteral("http://127.0.0.1:9/devicetype"));
    }
    ~SessionHarness()
    {
        peer.reset();
        manager.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A device record of the product with the state set.
    static std::unique_ptr<DeviceNav> Record(const QString& aMUID, const QString& aUSBID, unsigned long aProductId,
                                             DeviceState aState)
    {
        std::unique_ptr<DeviceNav> record(DeviceNavFactory::CreateDevice(aMUID, aUSBID, aProductId));
        if (record)
            record->SetState(aState);
        return record;
    }

    // A recording manager made the current one (no plug-in, no wiring).
    RecordingNavUnitManager* Attach(const DeviceNav& aDevice, unsigned long aGroup = 0x564C)
    {
        auto* m = new RecordingNavUnitManager(aDevice, aGroup, manager.get());
        peer->DeviceManager() = m;
        return m;
    }
    RecordingNavUnitManager* Attach(const QString& aMUID, DeviceState aState, unsigned long aGroup = 0x564C)
    {
        auto record = Record(aMUID, QStringLiteral("usb-") + aMUID, aGroup == 0x1000 ? 0x1000 : aGroup, aState);
        return Attach(*record, aGroup);
    }

    ScriptedDevice Scripted() const { return ScriptedDevice(peer->DeviceManager()); }

    void SetPref(const QString& aGroup, const QString& aKey, const QString& aValue)
    {
        peer->Preferences().SetKeyValue(aGroup, aKey, aValue);
    }
    QString Pref(const QString& aGroup, const QString& aKey) const
    {
        QString value;
        peer->Preferences().GetKeyValue(aGroup, aKey, value);
        return value;
    }

    QTemporaryDir dir;
    std::unique_ptr<CaretakerManager> manager;
    std::unique_ptr<CaretakerManagerTestPeer> peer;
};
