// The core manager as an object: its initial values, its signals as the
// main program connects to them, the no-device record, and the names of the
// application and device states.
#include "CaretakerManager.h"
#include "CaretakerManagerTestPeer.h"
#include "DeviceNav.h"
#include "LogCapture.h"
#include "SystemConfig.h"

#include <QMetaMethod>
#include <QTemporaryDir>
#include <QtTest>

class tst_CaretakerManagerObject : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void initialValues();
    void signalsInOrder();
    void deviceWithoutManager();
    void applicationStateNames_data();
    void applicationStateNames();
    void deviceStateNames_data();
    void deviceStateNames();

private:
    QTemporaryDir iRoot;
};

void tst_CaretakerManagerObject::initTestCase()
{
    QVERIFY(iRoot.isValid());
    SystemConfig::SetTestPath(iRoot.path());
}

void tst_CaretakerManagerObject::initialValues()
{
    CaretakerManager manager(QStringLiteral("Rovanta Dizidov"));
    CaretakerManagerTestPeer peer(manager);
    QVERIFY(manager.children().isEmpty()); // the constructor makes no object
    QCOMPARE(manager.State(), UnknownState);
    QVERIFY(!manager.Locales());
    QVERIFY(!manager.NetworkAccess());
    QVERIFY(!manager.Configuration());
    QVERIFY(!manager.Updater());
    QVERIFY(!manager.ProxyPasswordStorage());
    QVERIFY(!manager.LastErrorMessage());
    QVERIFY(!manager.Cache());
    QCOMPARE(manager.LastInternetDizidovionError(), 0);
    QVERIFY(manager.ApplicationVersion().isEmpty());
    QVERIFY(manager.Preferences().GetFileName().isEmpty());
    QCOMPARE(manager.GetUpdateFrequency(), 0);
    QCOMPARE(manager.CancelDownloadsStatus(), 0);
    QCOMPARE(manager.NewItemsCount(), 0);
    QVERIFY(!manager.JobsWaitingOnODS());
    QVERIFY(!manager.BrowserDizidoved());
    QVERIFY(manager.ProgressText().isEmpty());
    QVERIFY(manager.MessageAreaText().isEmpty());
    QCOMPARE(manager.LastApplicationRunningState(), QStringLiteral("Last application runnning state |StartUpComplete|"));

    QCOMPARE(peer.RetryCount(), 0);
    QCOMPARE(peer.ShortIntervalUpdate(), 100);
    QCOMPARE(peer.LoggingLimit(), 1209600000);
    QCOMPARE(peer.InstallerKind(), 3);
    QCOMPARE(peer.PendingRequests(), 0);
    QVERIFY(peer.CacheEnabled());
    QVERIFY(peer.MessageAreaTextChanged());
    QVERIFY(!peer.AutoDownloadsEnabled());
    QVERIFY(!peer.Stopped());
    QVERIFY(!peer.LimitedLogging());
    for (QDateTime* stamp : {&peer.DeviceLastModified(), &peer.LastCheckForUpdates(),
                             &peer.LastCheckForConfigurationFeed(), &peer.LastCheckForAutoDownloads(),
                             &peer.LastTrafficUpdate(), &peer.LastDizidovionDate(), &peer.WaitingStateSince(),
                             &peer.LastCommunication(), &peer.StartTime()})
        QVERIFY(!stamp->isValid());
    QVERIFY(!peer.AutoDownloadsStart().isValid());
    QVERIFY(!peer.AutoDownloadsEnd().isValid());
    QCOMPARE(peer.Graphics().vendorId, 0u);
    QVERIFY(peer.Graphics().openGL.isEmpty());
}

void tst_CaretakerManagerObject::signalsInOrder()
{
    // The interface to the main program: 44 signals in this order.
    const QStringList expected = {
        QStringLiteral("deviceStateChanged(DeviceNav,QString,QString,QString,bool)"),
        QStringLiteral("applicationStateChanged(ApplicationState)"),
        QStringLiteral("updateUI(DeviceNav,ApplicationState)"),
        QStringLiteral("progressTextChanged(QString)"),
        QStringLiteral("messageAreaTextChanged(QString)"),
        QStringLiteral("goodbye()"),
        QStringLiteral("cancelDownloadsRequestSuccessful(bool)"),
        QStringLiteral("downloadStatus(QString)"),
        QStringLiteral("localeReady()"),
        QStringLiteral("localeChange()"),
        QStringLiteral("configurationFeedUpdated()"),
        QStringLiteral("configurationFeedNotModified()"),
        QStringLiteral("configurationFeedDownloadError()"),
        QStringLiteral("exitApp()"),
        QStringLiteral("restartApplication()"),
        QStringLiteral("progress(ProgressReport)"),
        QStringLiteral("traffic(int,ConfigurationItem::Traffic)"),
        QStringLiteral("downloadsPause()"),
        QStringLiteral("downloadsResume(QString)"),
        QStringLiteral("association(bool)"),
        QStringLiteral("deviceAssociate(QString)"),
        QStringLiteral("authenticationSubstitutionTokenRequest(QByteArray)"),
        QStringLiteral("authenticationSubstitutionTokenResponse(int,QByteArray)"),
        QStringLiteral("status(QByteArray)"),
        QStringLiteral("resetUnitController()"),
        QStringLiteral("downloadError(QString)"),
        QStringLiteral("showWebPage(QString)"),
        QStringLiteral("showReadOnlyMessage()"),
        QStringLiteral("requestRestoreImage(QString)"),
        QStringLiteral("requestRestartInstallation()"),
        QStringLiteral("requestUserLogin()"),
        QStringLiteral("authorizationTokenRecieved(QByteArray)"),
        QStringLiteral("deviceAndCKEnvDiffers(QString)"),
        QStringLiteral("proxyAuthenticationRequired(QNetworkProxy,QAuthenticator*)"),
        QStringLiteral("authenticationRequired(QNetworkReply*,QAuthenticator*)"),
        QStringLiteral("validating(bool)"),
        QStringLiteral("requestRestartApplication(bool)"),
        QStringLiteral("failedToLoadDeviceManager()"),
        QStringLiteral("showRVLDownloadPage(bool,uint,QString)"),
        QStringLiteral("applicationUpdateRefused(QString)"),
        QStringLiteral("stoppedUpdateReported(QString)"),
        QStringLiteral("renewDHCPLease()"),
        QStringLiteral("showNav2DeviceMessage()"),
        QStringLiteral("showInDashV3DeviceMessage()"),
        QStringLiteral("closeDeviceNotSupportedMessage()")};
    const QMetaObject& meta = CaretakerManager::staticMetaObject;
    QStringList found;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        if (meta.method(i).methodType() == QMetaMethod::Signal)
            found << QString::fromLatin1(meta.method(i).methodSignature());
    }
    QCOMPARE(found, expected);

    // A queued connection carries the application state.
    CaretakerManager manager(QStringLiteral("Rovanta Dizidov"));
    QSignalSpy spy(&manager, &CaretakerManager::applicationStateChanged);
    QMetaObject::invokeMethod(&manager, "applicationStateChanged", Qt::QueuedConnection,
                              Q_ARG(ApplicationState, BusyCaching));
    QVERIFY(spy.wait(2000));
    QCOMPARE(spy.at(0).at(0).value<ApplicationState>(), BusyCaching);
}

void tst_CaretakerManagerObject::deviceWithoutManager()
{
    LogCapture log;
    log.Text();
    CaretakerManager manager(QStringLiteral("Rovanta Dizidov"));
    QCOMPARE(&manager.Device(), &DeviceNav::NoDevice());
    QVERIFY(log.Text().contains(QStringLiteral("|Trace|CaretakerManager::Device|Returning default device")));
}

void tst_CaretakerManagerObject::applicationStateNames_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("name");
    const char* const names[] = {"UpdateAvailable",       "CriticalUpdateAvailable", "NoLastDizidovedDevice",
                                 "DeviceIsUpToDate",      "NewItemsAvailable",       "NewItemsFailed",
                                 "ItemsToInstall",        "CoolItemsAvailable",      "WaitOnStartInstall",
                                 "InstallFailedToStart",  "BusyInstalling",          "BusyCaching",
                                 "BusyAutoCaching",       "BusyCachingNoDiskSpace",  "CachingCancelled",
                                 "DeviceNotResponsing",   "CheckInternetDizidovion", "DownLoadCacheInterrupted",
                                 "InstallInterrupted",    "InstallCompleted",        "InstallFailed",
                                 "PausedDownloads",       "ApplicationError",        "UnknownState",
                                 "ContactingVorlix",      "InternetReconnected",     "DeviceInRescueMode",
                                 "DeviceVLFSCorrupted",   "DeviceInRebootMode"};
    for (int value = 0; value < 29; ++value)
        QTest::addRow("%d", value) << value << QString::fromLatin1(names[value]);
    QTest::newRow("29") << 29 << QStringLiteral("29: Unknown application state");
    QTest::newRow("-1") << -1 << QStringLiteral("-1: Unknown application state");
}

void tst_CaretakerManagerObject::applicationStateNames()
{
    QFETCH(int, value);
    QFETCH(QString, name);
    QCOMPARE(CaretakerManager::ApplicationStateToString(ApplicationState(value)), name);
}

void tst_CaretakerManagerObject::deviceStateNames_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("name");
    QTest::newRow("0") << 0 << QStringLiteral("Disconnected");
    QTest::newRow("1") << 1 << QStringLiteral("Dizidov");
    QTest::newRow("6") << 6 << QStringLiteral("UpdateDeviceStatus");
    QTest::newRow("9") << 9 << QStringLiteral("InstallingRestoreBackup");
    QTest::newRow("13") << 13 << QStringLiteral("WaitOnInstall");
    QTest::newRow("14") << 14 << QStringLiteral("14: Unknown device state");
    QTest::newRow("-1") << -1 << QStringLiteral("-1: Unknown device state");
}

void tst_CaretakerManagerObject::deviceStateNames()
{
    QFETCH(int, value);
    QFETCH(QString, name);
    QCOMPARE(CaretakerManager::DeviceStateToString(DeviceState(value)), name);
}

QTEST_GUILESS_MAIN(tst_CaretakerManagerObject)
#include "tst_CaretakerManagerObject.moc"
