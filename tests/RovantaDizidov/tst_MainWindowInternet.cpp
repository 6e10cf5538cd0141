// The main window's own internet tests (against a local site that answers,
// stalls, or is a closed port) with their one pending recheck, and its
// answers to credential challenges: the stored proxy credentials for the
// configured proxy only, a few hand-outs to a repeated challenge, the prompt
// (answered by clicking under Xvfb) at most once per gap, and the real
// challenges of an authenticating proxy and of a server.
#include "MainWindowFixture.h"
#include "NullUiFacade.h"

#include "CheckInternetRequest.h"
#include "IniFile.h"
#include "LogCapture.h"
#include "ProxyDialog.h"
#include "RegisteredTimer.h"
#include "SquidProxy.h"
#include "TestHttpServer.h"
#include "TestProcess.h"
#include "UiFacade.h"

#include <QApplication>
#include <QAuthenticator>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QPushButton>
#include <QSignalSpy>

#include <functional>

// The window's configuration slots take the bearer API's (deprecated) type.
QT_WARNING_DISABLE_DEPRECATED

namespace
{
const QString kUser = QStringLiteral("alice");
const QString kPassword = QStringLiteral("s3cret-Pw");

// The web UI controller as the window sees it: records the calls made here.
class RecordingFacade : public NullUiFacade
{
public:
    explicit RecordingFacade(QObject* aParent)
        : NullUiFacade(aParent)
    {
    }
    QStringList calls;

    int Count(const QString& aPrefix) const
    {
        int count = 0;
        for (const QString& call : calls)
            count += call.startsWith(aPrefix) ? 1 : 0;
        return count;
    }

    void ShowWebView(const QString& aUrl, NetworkAccessManager*, UiFacadeDefs::ApplicationUpdate,
                     const QString& aApplicationName, bool aInternetReconnected, int aRelaunchCount, QWidget*) override
    {
        calls << QStringLiteral("ShowWebView(%1, %2, %3, %4)")
                     .arg(aUrl, aApplicationName)
                     .arg(aInternetReconnected ? 1 : 0)
                     .arg(aRelaunchCount);
    }
    void ShowWebView() override { calls << QStringLiteral("ShowWebView()"); }
    void ShowNoInternetSplashScreen(QWidget*) override { calls << QStringLiteral("ShowNoInternetSplashScreen"); }
    void SetReportingState(bool aOn) override { calls << QStringLiteral("SetReportingState(%1)").arg(aOn ? 1 : 0); }
    void SetProxyUsernameAndPassword(const QString& aUserName, const QString& aPassword) override
    {
        calls << QStringLiteral("SetProxyUsernameAndPassword(%1, %2)").arg(aUserName, aPassword);
    }
};

// Answers every credentials prompt that appears: checks it, saves a
// screenshot, then fills it in and clicks OK, or clicks Cancel. aDuring runs
// while the prompt is open (inside its nested event loop).
class PromptAnswerer : public QObject
{
public:
    PromptAnswerer(bool aAccept, const QString& aShotFolder)
        : iAccept(aAccept)
        , iShotFolder(aShotFolder)
    {
        iTimer.setInterval(20);
        connect(&iTimer, &QTimer::timeout, this, &PromptAnswerer::Poll);
        iTimer.start();
    }

    int prompts = 0;
    bool passwordHidden = false;
    QString message;
    std::function<void()> during;

private:
    void Poll()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<ProxyDialog*>(widget);
            if (!dialog || !dialog->isVisible() || dialog->property("answered").toBool())
                continue;
            dialog->setProperty("answered", true);
            ++prompts;
            auto* user = dialog->findChild<QLineEdit*>(QStringLiteral("lineEditUsername"));
            auto* password = dialog->findChild<QLineEdit*>(QStringLiteral("lineEditPassword"));
            passwordHidden = password && password->echoMode() == QLineEdit::Password;
            if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("labelPasswordRequest")))
                message = label->text();
            if (user && password) {
                QTest::keyClicks(user, kUser);
                QTest::keyClicks(password, kPassword);
            }
            if (!iShotFolder.isEmpty())
                dialog->grab().save(iShotFolder + QStringLiteral("/proxy-prompt-%1.png").arg(prompts));
            if (during)
                during();
            auto* button = dialog->findChild<QPushButton*>(iAccept ? QStringLiteral("pushButtonOK")
                                                                   : QStringLiteral("pushButtonCancel"));
            if (button)
                button->click();
            else
                dialog->reject();
        }
    }

    bool iAccept;
    QString iShotFolder;
    QTimer iTimer;
};

// The window's own network access (the core manager's, made here because
// the manager is not started), with the stored proxy settings.
NetworkAccessManager* GiveNetworkAccess(MainWindowFixture& aFixture, const ProxyChain& aChain)
{
    auto* access = new NetworkAccessManager(&aFixture.Manager());
    access->SetChainedProxy(aChain);
    aFixture.Peer().NetworkAccess() = access;
    // As the started core manager passes them on.
    QObject::connect(access, &QNetworkAccessManager::proxyAuthenticationRequired, aFixture.window.get(),
                     &MainWindow::onProxyAuthenticationRequired);
    QObject::connect(access, &QNetworkAccessManager::authenticationRequired, aFixture.window.get(),
                     &MainWindow::onAuthenticationRequired);
    return access;
}

ProxyChain StoredCredentials(ProxyChain::kProxyMethod aMethod, const QString& aHost, int aPort)
{
    ProxyChain chain(aHost, aPort);
    chain.SetMethod(aMethod);
    chain.SetUsername(kUser);
    chain.SetPassword(kPassword);
    chain.SetProxyRequiresPassword(true);
    return chain;
}

void SetInternetTestUrl(const QString& aUrl)
{
    IniFile(SystemConfig::GetPrefsIniPath()).SetKeyValue(QStringLiteral("Environment"), QStringLiteral("InternetTestUrl"), aUrl);
}

// A web UI controller owned by the window (its Stop deletes it).
RecordingFacade& GiveFacade(MainWindow& aWindow)
{
    auto* facade = new RecordingFacade(&aWindow);
    aWindow.SetUiFacade(facade);
    return *facade;
}

MainWindow::Timings FastTimings()
{
    MainWindow::Timings timings;
    timings.internetRecheckMs = 100;
    timings.internetTestTimeoutMs = 500;
    return timings;
}
}

class tst_MainWindowInternet : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void configurationChangeTestsOnlyWhileWaitingForInternet_data();
    void configurationChangeTestsOnlyWhileWaitingForInternet();
    void testOutcome_data();
    void testOutcome();
    void retriedErrorRechecksUntilOtherwise();
    void configurationChangeRechecksOnce();
    void stopForgetsThePendingRecheck();
    void storedCredentials_data();
    void storedCredentials();
    void noPromptWhileAPromptIsCurrent();
    void promptAcceptedStoresAndRestarts();
    void promptCancelledHoldsOffTheNext();
    void promptForAnotherAskerNamesIt();
    void authenticatingProxyThroughThePrompt();
    void serverChallengeGetsNoStoredCredentials();
};

void tst_MainWindowInternet::cleanup()
{
    // A manual proxy chain sets the process's application proxy.
    QNetworkProxy::setApplicationProxy(QNetworkProxy());
    QNetworkProxyFactory::setUseSystemConfiguration(false);
}

void tst_MainWindowInternet::configurationChangeTestsOnlyWhileWaitingForInternet_data()
{
    QTest::addColumn<QString>("slot");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("tests");
    QTest::newRow("added, waiting for internet") << "onConfigurationAdded" << int(CheckInternetDizidovion) << true;
    QTest::newRow("changed, waiting for internet") << "onConfigurationChanged" << int(CheckInternetDizidovion) << true;
    QTest::newRow("removed, waiting for internet") << "onConfigurationRemoved" << int(CheckInternetDizidovion) << false;
    QTest::newRow("added, idle") << "onConfigurationAdded" << int(UnknownState) << false;
    QTest::newRow("changed, reconnected") << "onConfigurationChanged" << int(InternetReconnected) << false;
}

void tst_MainWindowInternet::configurationChangeTestsOnlyWhileWaitingForInternet()
{
    QFETCH(QString, slot);
    QFETCH(int, state);
    QFETCH(bool, tests);
    MainWindowFixture fixture;
    MainWindow& window = *fixture.window;
    window.SetTimings(FastTimings());
    TestHttpServer site;
    QVERIFY(site.listen());
    SetInternetTestUrl(QStringLiteral("http://127.0.0.1:%1/").arg(site.serverPort()));
    GiveNetworkAccess(fixture, ProxyChain());
    fixture.Peer().State() = ApplicationState(state);
    window.SetRestartCount(3);

    QVERIFY(QMetaObject::invokeMethod(&window, slot.toLatin1().constData(), Q_ARG(QNetworkConfiguration, QNetworkConfiguration())));
    QCOMPARE(window.findChildren<CheckInternetRequest*>().size(), tests ? 1 : 0);
    QCOMPARE(window.RestartCount(), tests ? 0 : 3);
    QCOMPARE(window.NetworkConfigurationChanged(), tests);
    if (tests)
        QTRY_COMPARE(site.requests().size(), 1);
}

void tst_MainWindowInternet::testOutcome_data()
{
    QTest::addColumn<QString>("site");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("webViews");
    QTest::addColumn<bool>("noInternetScreen");
    QTest::addColumn<QString>("reporting");
    QTest::addColumn<int>("stateAfter");
    QTest::addColumn<bool>("connected");

    // Answered while waiting: the manager hears that the internet is back
    // and the web view opens.
    QTest::newRow("answered, waiting for internet")
        << "answer" << int(CheckInternetDizidovion) << 1 << false << "SetReportingState(0)" << int(InternetReconnected) << true;
    QTest::newRow("answered, idle") << "answer" << int(UnknownState) << 1 << false << "SetReportingState(0)"
                                    << int(UnknownState) << true;
    QTest::newRow("answered, caching") << "answer" << int(BusyCaching) << 1 << false << "SetReportingState(1)"
                                       << int(BusyCaching) << true;
    // A site that does not answer in time counts as connected, but not as
    // the internet's return.
    QTest::newRow("timeout, waiting for internet") << "stall" << int(CheckInternetDizidovion) << 0 << true
                                                   << "SetReportingState(0)" << int(CheckInternetDizidovion) << true;
    QTest::newRow("timeout, idle") << "stall" << int(UnknownState) << 1 << false << "SetReportingState(0)"
                                   << int(UnknownState) << true;
    QTest::newRow("closed port, idle") << "closed" << int(UnknownState) << 0 << true << ""
                                       << int(CheckInternetDizidovion) << false;
}

void tst_MainWindowInternet::testOutcome()
{
    QFETCH(QString, site);
    QFETCH(int, state);
    QFETCH(int, webViews);
    QFETCH(bool, noInternetScreen);
    QFETCH(QString, reporting);
    QFETCH(int, stateAfter);
    QFETCH(bool, connected);
    MainWindowFixture fixture;
    MainWindow& window = *fixture.window;
    window.SetTimings(FastTimings());
    RecordingFacade& facade = GiveFacade(window);
    TestHttpServer server;
    QVERIFY(server.listen());
    server.setDefaultResponse(site == QLatin1String("stall") ? TestHttpServer::Response::withFault(TestHttpServer::Fault::Stall)
                                                             : TestHttpServer::Response::ok("up"));
    ClosedPort closed;
    const quint16 port = site == QLatin1String("closed") ? closed.port() : server.serverPort();
    SetInternetTestUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    GiveNetworkAccess(fixture, ProxyChain());
    fixture.Peer().State() = ApplicationState(state);
    window.SetRestartCount(1);
    QSignalSpy opened(&window, &MainWindow::browserDizidoved);

    window.onRecheckInternet();
    QCOMPARE(window.findChildren<CheckInternetRequest*>().size(), 1);
    // Answered, the test request is deleted.
    QTRY_VERIFY_WITH_TIMEOUT(window.findChildren<CheckInternetRequest*>().isEmpty(), 5000);
    // (The web view the state change to InternetReconnected opens is
    // announced with internet reconnected 1, by the state handling.)
    QCOMPARE(facade.Count(QStringLiteral("ShowWebView(, Vorlix Rovanta Dizidov, 0, 0)")), webViews);
    QCOMPARE(facade.Count(QStringLiteral("ShowNoInternetSplashScreen")) > 0, noInternetScreen);
    QCOMPARE(facade.Count(QStringLiteral("SetReportingState(")), reporting.isEmpty() ? 0 : 1);
    if (!reporting.isEmpty())
        QVERIFY(facade.calls.contains(reporting));
    QCOMPARE(int(fixture.Manager().State()), stateAfter);
    QCOMPARE(opened.size(), connected ? 1 : 0);
    QCOMPARE(window.RestartCount(), connected ? 0 : 1);
    QCOMPARE(fixture.Peer().LaunchBrowser(), connected);
    // Neither a success nor a refused connection is worth a recheck.
    QVERIFY(!window.RecheckInternetTimer());
}

void tst_MainWindowInternet::retriedErrorRechecksUntilOtherwise()
{
    MainWindowFixture fixture;
    // One interface: the catch-all error asks for no restart.
    fixture.SetUsableInterfaces(1);
    MainWindow& window = *fixture.window;
    window.SetTimings(FastTimings());
    RecordingFacade& facade = GiveFacade(window);
    TestHttpServer site;
    QVERIFY(site.listen());
    SetInternetTestUrl(QStringLiteral("http://127.0.0.1:%1/").arg(site.serverPort()));
    // Without a network access the test fails with the catch-all error 99.
    fixture.Peer().NetworkAccess() = nullptr;

    window.onRecheckInternet();
    QVERIFY(window.RecheckInternetTimer());
    QCOMPARE(window.RecheckInternetTimer()->interval(), 100);
    QCOMPARE(int(fixture.Manager().State()), int(CheckInternetDizidovion));
    // The recheck fails the same way and arms the next one; only one is ever pending.
    QTRY_VERIFY(facade.Count(QStringLiteral("ShowNoInternetSplashScreen")) >= 3);
    int pending = 0;
    for (QTimer* timer : window.findChildren<RegisteredTimer*>())
        pending += timer->isActive() ? 1 : 0;
    QVERIFY(pending <= 1);

    // The internet returns: the next recheck succeeds and arms nothing more.
    GiveNetworkAccess(fixture, ProxyChain());
    QTRY_COMPARE(facade.Count(QStringLiteral("ShowWebView(, Vorlix Rovanta Dizidov, 0, 0)")), 1);
    QCOMPARE(int(fixture.Manager().State()), int(InternetReconnected));
    QVERIFY(!window.RecheckInternetTimer());
}

void tst_MainWindowInternet::configurationChangeRechecksOnce()
{
    MainWindowFixture fixture;
    MainWindow& window = *fixture.window;
    window.SetTimings(FastTimings());
    RecordingFacade& facade = GiveFacade(window);
    ClosedPort closed;
    SetInternetTestUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closed.port()));
    GiveNetworkAccess(fixture, ProxyChain());
    fixture.Peer().State() = CheckInternetDizidovion;

    window.onConfigurationChanged(QNetworkConfiguration());
    QTRY_VERIFY(window.RecheckInternetTimer());
    // The recheck is refused too: a refused connection arms nothing further.
    QTRY_VERIFY(facade.Count(QStringLiteral("ShowNoInternetSplashScreen")) >= 2 && !window.RecheckInternetTimer());
    QTest::qWait(300);
    QVERIFY(!window.RecheckInternetTimer());
    QVERIFY(window.findChildren<CheckInternetRequest*>().isEmpty());
    QVERIFY(!window.NetworkConfigurationChanged());
}

void tst_MainWindowInternet::stopForgetsThePendingRecheck()
{
    MainWindowFixture fixture;
    fixture.SetUsableInterfaces(1);
    MainWindow& window = *fixture.window;
    MainWindow::Timings timings = FastTimings();
    timings.internetRecheckMs = 60000;
    window.SetTimings(timings);
    GiveFacade(window);
    fixture.Peer().NetworkAccess() = nullptr;
    window.onRecheckInternet();
    QVERIFY(window.RecheckInternetTimer());

    // Stop cleans up the window's timers, the recheck among them: the window
    // keeps no pointer to the destroyed timer (a later failure could never
    // arm a recheck again, and the recheck would touch freed memory).
    window.Stop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!window.RecheckInternetTimer());
}

void tst_MainWindowInternet::storedCredentials_data()
{
    QTest::addColumn<QString>("asker");
    QTest::addColumn<bool>("repeated");
    QTest::addColumn<int>("answeredBefore");
    QTest::addColumn<bool>("filled");

    // A fresh challenge of the configured proxy always gets them.
    QTest::newRow("proxy, fresh") << "proxy" << false << 0 << true;
    QTest::newRow("proxy, fresh after six") << "proxy" << false << 6 << true;
    // A challenge that carries them has had them rejected: six hand-outs.
    QTest::newRow("proxy, repeated, five before") << "proxy" << true << 5 << true;
    QTest::newRow("proxy, repeated, six before") << "proxy" << true << 6 << false;
    // The web engine's proxy only when it is the configured one.
    QTest::newRow("web engine, configured proxy") << "engine" << false << 0 << true;
    QTest::newRow("web engine, configured proxy in capitals") << "ENGINE" << false << 0 << true;
    QTest::newRow("web engine, other proxy") << "other engine" << false << 0 << false;
    QTest::newRow("web engine, no proxy named") << "empty engine" << false << 0 << false;
    // A server gets none of them.
    QTest::newRow("server") << "server" << false << 0 << false;
}

void tst_MainWindowInternet::storedCredentials()
{
    QFETCH(QString, asker);
    QFETCH(bool, repeated);
    QFETCH(int, answeredBefore);
    QFETCH(bool, filled);
    LogCapture log;
    MainWindowFixture fixture;
    MainWindow& window = *fixture.window;
    RecordingFacade& facade = GiveFacade(window);
    GiveNetworkAccess(fixture, StoredCredentials(ProxyChain::kManual, QStringLiteral("proxy.example.test"), 3128));
    // A prompt shortly before: no prompt now, whatever the answer.
    window.SetLastAuthenticationTime(QDateTime::currentDateTimeUtc());
    PromptAnswerer answerer(false, QString());

    for (int i = 0; i < answeredBefore; ++i) {
        QAuthenticator before;
        before.setUser(kUser);
        window.onProxyAuthenticationRequired(QNetworkProxy(), &before);
        QCOMPARE(before.password(), kPassword);
    }
    facade.calls.clear();

    QAuthenticator challenge;
    if (repeated)
        challenge.setPassword(kPassword);
    if (asker == QLatin1String("proxy")) {
        window.onProxyAuthenticationRequired(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example.test"), 3128), &challenge);
    } else if (asker == QLatin1String("server")) {
        window.onAuthenticationRequired(nullptr, &challenge);
    } else {
        const QString host = asker == QLatin1String("engine")         ? QStringLiteral("proxy.example.test")
                             : asker == QLatin1String("ENGINE")       ? QStringLiteral("PROXY.example.test")
                             : asker == QLatin1String("other engine") ? QStringLiteral("elsewhere.example.test")
                                                                      : QString();
        window.onProxyAuthenticationRequiredWebEngine(QUrl(QStringLiteral("https://page.example.test/")), &challenge, host);
    }
    QCOMPARE(challenge.user(), filled ? kUser : QString());
    QCOMPARE(challenge.password(), filled || repeated ? kPassword : QString());
    QCOMPARE(facade.calls, filled ? QStringList{QStringLiteral("SetProxyUsernameAndPassword(%1, %2)").arg(kUser, kPassword)} : QStringList());
    QCOMPARE(window.AuthenticationCount(), answeredBefore + (filled ? 1 : 0));
    QCOMPARE(answerer.prompts, 0);
    QVERIFY(!log.Text().contains(kPassword));
}

void tst_MainWindowInternet::noPromptWhileAPromptIsCurrent()
{
    MainWindowFixture fixture;
    MainWindow& window = *fixture.window;
    GiveNetworkAccess(fixture, ProxyChain());
    ProxyDialog prompt;
    window.SetCurrentDialog(&prompt);
    PromptAnswerer answerer(true, QString());

    QAuthenticator challenge;
    window.onProxyAuthenticationRequired(QNetworkProxy(), &challenge);
    QCOMPARE(answerer.prompts, 0);
    QVERIFY(challenge.user().isEmpty());
    QVERIFY(!window.LastAuthenticationTime().isValid());
    window.SetCurrentDialog(nullptr);
}

void tst_MainWindowInternet::promptAcceptedStoresAndRestarts()
{
    LogCapture log;
    MainWindowFixture fixture;
    MainWindow& window = *fixture.window;
    RecordingFacade& facade = GiveFacade(window);
    // A proxy without stored credentials.
    NetworkAccessManager* access = GiveNetworkAccess(fixture, ProxyChain(QStringLiteral("proxy.example.test"), 3128));
    PromptAnswerer answerer(true, fixture.iFolder.path());

    QAuthenticator challenge;
    window.onProxyAuthenticationRequired(QNetworkProxy(), &challenge);
    QCOMPARE(answerer.prompts, 1);
    QVERIFY(answerer.passwordHidden);
    QVERIFY(QFileInfo::exists(fixture.iFolder.filePath(QStringLiteral("proxy-prompt-1.png"))));
    QCOMPARE(challenge.user(), kUser);
    QCOMPARE(challenge.password(), kPassword);
    QVERIFY(!window.CurrentDialog());
    QVERIFY(window.LastAuthenticationTime().isValid());
    QCOMPARE(window.AuthenticationCount(), 0);
    // Stored as the proxy's credentials and passed to the web UI.
    QCOMPARE(access->ChainedProxy().Username(), kUser);
    QCOMPARE(access->ChainedProxy().Password(), kPassword);
    QVERIFY(access->ChainedProxy().IsProxyRequiresPassword());
    QVERIFY(facade.calls.contains(QStringLiteral("SetProxyUsernameAndPassword(%1, %2)").arg(kUser, kPassword)));
    // Then the application restarts in process with them.
    QTRY_COMPARE(fixture.managersMade, 1);
    QVERIFY(!window.LastAuthenticationTime().isValid());
    QVERIFY(!log.Text().contains(kPassword));
}

void tst_MainWindowInternet::promptCancelledHoldsOffTheNext()
{
    MainWindowFixture fixture;
    MainWindow& window = *fixture.window;
    MainWindow::Timings timings = FastTimings();
    timings.authenticationPromptGapMs = 400;
    window.SetTimings(timings);
    GiveFacade(window);
    GiveNetworkAccess(fixture, ProxyChain(QStringLiteral("proxy.example.test"), 3128));
    PromptAnswerer answerer(false, fixture.iFolder.path());
    // A second challenge arrives while the prompt is open: no second prompt,
    // and that challenge stays unanswered.
    QAuthenticator second;
    answerer.during = [&window, &second] { window.onProxyAuthenticationRequired(QNetworkProxy(), &second); };

    QAuthenticator first;
    window.onProxyAuthenticationRequired(QNetworkProxy(), &first);
    QCOMPARE(answerer.prompts, 1);
    QVERIFY(first.user().isEmpty() && first.password().isEmpty());
    QVERIFY(second.user().isEmpty() && second.password().isEmpty());
    QCOMPARE(int(fixture.Manager().State()), int(CheckInternetDizidovion));
    QVERIFY(!window.CurrentDialog());
    QCOMPARE(fixture.managersMade, 0);

    // Within the gap no prompt; after it the next challenge prompts again.
    answerer.during = nullptr;
    QAuthenticator third;
    window.onProxyAuthenticationRequired(QNetworkProxy(), &third);
    QCOMPARE(answerer.prompts, 1);
    QTest::qWait(500);
    window.onProxyAuthenticationRequired(QNetworkProxy(), &third);
    QCOMPARE(answerer.prompts, 2);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(window.findChildren<ProxyDialog*>().isEmpty());
}

void tst_MainWindowInternet::promptForAnotherAskerNamesIt()
{
    MainWindowFixture fixture;
    MainWindow& window = *fixture.window;
    RecordingFacade& facade = GiveFacade(window);
    NetworkAccessManager* access =
        GiveNetworkAccess(fixture, StoredCredentials(ProxyChain::kManual, QStringLiteral("proxy.example.test"), 3128));
    PromptAnswerer answerer(true, fixture.iFolder.path());

    // The web engine asks for a proxy that is not the configured one: the
    // prompt names it, the typed credentials answer only this request.
    QAuthenticator challenge;
    window.onProxyAuthenticationRequiredWebEngine(QUrl(QStringLiteral("https://page.example.test/")), &challenge,
                                                  QStringLiteral("<b>elsewhere.example.test</b>"));
    QCOMPARE(answerer.prompts, 1);
    QVERIFY(answerer.message.contains(QStringLiteral("<b>elsewhere.example.test</b>")));
    QCOMPARE(challenge.user(), kUser);
    QCOMPARE(challenge.password(), kPassword);
    QVERIFY(facade.calls.isEmpty());
    QCOMPARE(access->ChainedProxy().Hostname(), QStringLiteral("proxy.example.test"));
    QTest::qWait(50);
    QCOMPARE(fixture.managersMade, 0);
}

void tst_MainWindowInternet::authenticatingProxyThroughThePrompt()
{
    if (!SquidProxy::isAvailable())
        QSKIP("squid with basic_ncsa_auth is not installed");
    LogCapture log;
    MainWindowFixture fixture;
    MainWindow& window = *fixture.window;
    TestHttpServer site;
    QVERIFY(site.listen());
    site.setDefaultResponse(TestHttpServer::Response::ok("through"));
    SquidProxy squid;
    QVERIFY(squid.addUser(kUser, kPassword));
    squid.addHost(QStringLiteral("origin.test"), QStringLiteral("127.0.0.1"));
    QVERIFY2(squid.start(), qPrintable(squid.errorText()));
    // The configured proxy, without stored credentials.
    ProxyChain chain(QStringLiteral("127.0.0.1"), squid.port());
    chain.SetMethod(ProxyChain::kManual);
    GiveNetworkAccess(fixture, chain);
    // A request of the test's own through the proxy: it outlives the restart
    // that accepting the prompt causes. Its challenge reaches the window as
    // the program's do.
    QNetworkAccessManager client;
    client.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), squid.port()));
    connect(&client, &QNetworkAccessManager::proxyAuthenticationRequired, &window, &MainWindow::onProxyAuthenticationRequired);
    PromptAnswerer answerer(true, fixture.iFolder.path());

    QNetworkReply* reply = client.get(QNetworkRequest(QUrl(QStringLiteral("http://origin.test:%1/page").arg(site.serverPort()))));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(15000));
    QCOMPARE(answerer.prompts, 1);
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->readAll(), QByteArray("through"));
    QCOMPARE(site.requests().size(), 1);
    // The program restarts with the typed credentials stored (see
    // promptAcceptedStoresAndRestarts).
    QTRY_COMPARE(fixture.managersMade, 1);
    QVERIFY(!log.Text().contains(kPassword));
    delete reply;
}

void tst_MainWindowInternet::serverChallengeGetsNoStoredCredentials()
{
    LogCapture log;
    MainWindowFixture fixture;
    MainWindow& window = *fixture.window;
    RecordingFacade& facade = GiveFacade(window);
    TestHttpServer server;
    QVERIFY(server.listen());
    TestHttpServer::Response challenge = TestHttpServer::Response::withStatus(401, "who are you");
    challenge.headers = {{"WWW-Authenticate", "Basic realm=\"rd-test-site\""}};
    server.setDefaultResponse(challenge);
    // Stored proxy credentials exist; the connection itself is direct.
    NetworkAccessManager* access = GiveNetworkAccess(fixture, StoredCredentials(ProxyChain::kDirect, QString(), 0));
    PromptAnswerer answerer(false, fixture.iFolder.path());

    QNetworkReply* reply = access->get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/private").arg(server.serverPort()))));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(10000));
    // The server may prompt; the prompt names it and, cancelled, leaves the
    // request failed and the application waiting for the internet.
    QCOMPARE(answerer.prompts, 1);
    QVERIFY(answerer.message.contains(QStringLiteral("127.0.0.1")));
    QCOMPARE(reply->error(), QNetworkReply::AuthenticationRequiredError);
    for (const TestHttpServer::Request& request : server.requests())
        QVERIFY(request.header("authorization").isEmpty());
    QCOMPARE(int(fixture.Manager().State()), int(CheckInternetDizidovion));
    QVERIFY(facade.calls.isEmpty());
    QVERIFY(!log.Text().contains(kPassword));
    reply->deleteLater();
}

QTEST_MAIN(tst_MainWindowInternet)
#include "tst_MainWindowInternet.moc"
