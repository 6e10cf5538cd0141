#include "HookedSingleton.h"
#include "IHookProbe.h"
#include "ProbeCounter.h"
#include "SingletonHook.h"
#include "SystemConfig.h"

#include <QPluginLoader>
#include <QTemporaryDir>
#include <QtTest>

// The program and a plug-in loaded at run time share the hooked singletons
// through the hook the program hands over.
class tst_SingletonHookPlugin : public QObject
{
    Q_OBJECT

private slots:
    void pluginSharesTheProgramsSingletons();
};

void tst_SingletonHookPlugin::pluginSharesTheProgramsSingletons()
{
    // Start-up as in a program: the hook first, then the singletons.
    SingletonHook* hook = new SingletonHook;
    HookedSingleton::InstallHook(hook);
    QTemporaryDir userData;
    QVERIFY(userData.isValid());
    SystemConfig::SetDesktopFolders(userData.path(), QString(), QString(), QString());
    ProbeCounter* counter = ProbeCounter::GetInstance();
    counter->count = 41;

    QPluginLoader loader(QStringLiteral(HOOK_PROBE_PLUGIN));
    QObject* root = loader.instance();
    QVERIFY2(root, qPrintable(loader.errorString()));
    IHookProbe* probe = qobject_cast<IHookProbe*>(root);
    QVERIFY(probe);

    // The plug-in's copy of ProbeCounter has its own, still empty, pointer.
    QVERIFY(probe->CounterStaticEmpty());

    // A second hook handed over later does not replace the program's.
    SingletonHook stray;
    probe->InstallHook(hook);
    probe->InstallHook(&stray);
    QCOMPARE(probe->HookSeen(), hook);

    QCOMPARE(probe->ConfigSeen(), SystemConfig::GetInstance());
    QCOMPARE(hook->GetInstance(QStringLiteral("SystemConfig")), SystemConfig::GetInstance());
    QCOMPARE(probe->PrefsPathSeen(), QDir(userData.path()).filePath(QStringLiteral("prefs.ini")));

    // Found through the hook, not created anew: the program sees the count.
    QCOMPARE(probe->CountOnce(), counter);
    QVERIFY(!probe->CounterStaticEmpty());
    QCOMPARE(counter->count, 42);

    // End of the program: destroying the hook deletes the shared objects once.
    delete hook;
    QCOMPARE(SystemConfig::sInstance.load(), nullptr);
    QCOMPARE(ProbeCounter::sInstance, nullptr);
}

QTEST_GUILESS_MAIN(tst_SingletonHookPlugin)
#include "tst_SingletonHookPlugin.moc"
