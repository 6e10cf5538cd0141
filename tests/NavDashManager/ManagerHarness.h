#pragma once
// What the manager tests share: the process's hook and log, the supported
// brand ("Kestrin"), and running one identification to its handled end.
#include "DeviceStatusInlineServer.h"
#include "Ext3Thread.h"
#include "HookedSingleton.h"
#include "IniFile.h"
#include "LogCapture.h"
#include "NavDashManager.h"
#include "SingletonHook.h"
#include "VLFSFileSystem.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <memory>

class ManagerHarness
{
public:
    ManagerHarness()
    {
        HookedSingleton::InstallHook(&iHook);
        DeviceNav::RegisterMetaTypes();
        iLog.reset(new LogCapture);
        DeviceStatusInlineServer::GetInstance()->SetSupportedBrands(QStringLiteral("CK"),
                                                                    {QStringLiteral("Kestrin")});
    }

    LogCapture& Log() { return *iLog; }

    static Ext3Thread::Settings RealChecker()
    {
        Ext3Thread::Settings settings;
        settings.checker = QStringLiteral(RD_BUNDLE_DIR "/Contents/MacOS/e2fsck");
        return settings;
    }

    // IdentifyDevice, then aDuring (with the check running), then the wait
    // until the check thread's end has been handled (the thread deleted).
    // False when no check thread was started.
    static bool Identify(NavDashManager& aManager, const std::function<void()>& aDuring = {})
    {
        aManager.IdentifyDevice(QStringLiteral("LAST1"), IniFile(QString()));
        auto* thread = aManager.findChild<Ext3Thread*>();
        if (!thread)
            return false;
        // The manager cuts every connection of the thread's signals before
        // it hands the thread to deferred deletion: watch the object itself.
        QPointer<Ext3Thread> watched(thread);
        if (aDuring)
            aDuring();
        return QTest::qWaitFor([&] { return watched.isNull(); }, 120000);
    }

    static int MountedVolumes() { return VLFSFileSystem::GetInstance()->GetVolumes().size(); }

private:
    SingletonHook iHook;
    std::unique_ptr<LogCapture> iLog;
};
