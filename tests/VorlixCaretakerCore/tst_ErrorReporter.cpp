// The error reporter: the posted "jserror" document byte for byte, errors
// reaching it through the real Logger from the main thread and from worker
// threads, and the unresponsive path with its internet test (the sink and
// the public site are local servers).
#include "ErrorReporter.h"
#include "IniFile.h"
#include "LogCapture.h"
#include "Logger.h"
#include "NetworkAccessManager.h"
#include "ServerRequest.h"
#include "SystemConfig.h"
#include "TestHttpServer.h"
#include "TestProcess.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest/QtTest>

using Response = TestHttpServer::Response;
using Entry = NetworkAccessManager::InterfaceEntry;

namespace
{
// The interface list the fake source set in initTestCase() hands out. The lambda reads it anew at
// each call, so a test changes what the network manager sees just by assigning to it;
// noInterface() empties it and puts it back.
QList<Entry> gInterfaces;

// Builds the document the reporter should post. Id, message and stack are escaped here, so the
// data rows hold plain text; model and version go in as given and must not need escaping. The
// environment values are literals that have to match the ones Reporter() passes to the
// constructor.
QByteArray Expected(const QString& aId, const QString& aMessage, const QString& aStack, const QString& aModel,
                    const QString& aNavBase)
{
    auto text = [](const QString& aText) { return aText.toHtmlEscaped(); };
    const QString stack = aStack.isEmpty() ? QStringLiteral("    <stack></stack>\n")
                                           : QStringLiteral("    <stack>%1</stack>\n").arg(text(aStack));
    // Each arg() call belongs to its own literal, and the two-argument form fills both places in
    // one pass. A percent sign in a message or stack is therefore never taken for a placeholder by
    // a later step.
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<jserror>\n"
                           "    <id>%1</id>\n"
                           "    <message>%2</message>\n")
                .arg(text(aId), text(aMessage))
            + stack
            + QStringLiteral("    <environment>\n"
                             "        <appversion>4.1.0.7</appversion>\n"
                             "        <language>de_DE</language>\n"
                             "        <redirectserver>https://ck.vorlix.com/ck/configuration</redirectserver>\n"
                             "        <device model=\"%1\" navbaseversion=\"%2\"/>\n"
                             "        <os family=\"MacOSX\" nameversion=\"10.13\"/>\n"
                             "    </environment>\n"
                             "</jserror>\n")
                  .arg(aModel, aNavBase))
        .toUtf8();
}

// Complements the byte comparison, which would also pass if Expected() and the reporter shared the
// same malformed XML. When xmllint cannot be started the wait fails, so the result is false and
// the test fails instead of passing unchecked.
bool WellFormed(const QByteArray& aDocument)
{
    QProcess lint;
    lint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), QStringLiteral("-")});
    lint.write(aDocument);
    // xmllint reads standard input up to its end; without this it would wait for more input until
    // the time-out.
    lint.closeWriteChannel();
    // Generous: it ends as soon as xmllint does, also on a loaded machine.
    return lint.waitForFinished(60000) && lint.exitStatus() == QProcess::NormalExit && lint.exitCode() == 0;
}
} // namespace

// A report travels from ReportError(), called directly or by the Logger, to iSink. If the sink
// does not answer, the reporter requests the page on iSite named in the preferences. init() gives
// each test new servers and a new manager, so request counts start at zero. Reporters are locals
// of the tests and hold a plain pointer to the manager, so they have to be gone before cleanup()
// resets it.
class tst_ErrorReporter : public QObject
{
    Q_OBJECT

    QTemporaryDir iRoot;
    std::unique_ptr<NetworkAccessManager> iManager;
    std::unique_ptr<TestHttpServer> iSink;
    std::unique_ptr<TestHttpServer> iSite;

    // Waits are short only for a peer the test makes stall (so its time-out
    // comes soon); a peer that answers gets the production wait, so a slow,
    // loaded machine cannot turn its answer into a time-out.
    enum Peer { Answers, Stalls };
    // The default arguments describe a connected device; empty strings for both stand for no
    // device. Stalls shortens only the wait for that one peer: Reporter(url, Stalls) sets the
    // report time-out to 200 ms and leaves the internet test at its default. No parent is passed,
    // so the returned pointer is the sole owner.
    std::unique_ptr<ErrorReporter> Reporter(const QString& aUrl, Peer aSink = Answers, Peer aSite = Answers,
                                            const QString& aMUID = QStringLiteral("AB12CD34"),
                                            const QString& aVersion = QStringLiteral("17.5"))
    {
        std::unique_ptr<ErrorReporter> reporter(new ErrorReporter(
            iManager.get(), aUrl, QStringLiteral("de_DE"), QStringLiteral("4.1.0.7"),
            QStringLiteral("https://ck.vorlix.com/ck/configuration"), QStringLiteral("MacOSX"), QStringLiteral("10.13"), aMUID,
            aVersion, nullptr));
        ErrorReporter::Timings timings;
        if (aSink == Stalls)
            timings.reportTimeoutMs = 200;
        if (aSite == Stalls)
            timings.internetTestTimeoutMs = 200;
        reporter->SetTimings(timings);
        return reporter;
    }

    // Asks the current sink each time, because init() replaces the server for every test.
    QString SinkUrl() const { return iSink->url("/errors/logError").toString(); }

    // The address goes in through the preferences file, not through the reporter. SetTestPath() in
    // initTestCase() has to come first, so that the path lies in the temporary folder.
    void PointInternetTestAt(const QUrl& aUrl)
    {
        IniFile(SystemConfig::GetPrefsIniPath()).SetKeyValue(QStringLiteral("Environment"), QStringLiteral("InternetTestUrl"), aUrl.toString());
    }

    // Runs the event loop until nothing the reporter started is left.
    bool Settle(ErrorReporter& aReporter)
    {
        // At most 500 rounds of 10 ms, so about five seconds before it gives up and returns false.
        for (int i = 0; i < 500; ++i) {
            // An object given to deleteLater() stays a child until its delete event is delivered.
            // Delivering those events before counting keeps finished requests from being taken for
            // open ones.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            if (aReporter.findChildren<ServerRequest*>().isEmpty())
                return true;
            QTest::qWait(10);
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        // A proxy set in the environment of the machine could otherwise draw the requests away
        // from the local servers.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "no_proxy"})
            qunsetenv(name);
        SystemConfig::SetTestPath(iRoot.path());
        NetworkAccessManager::SetInterfaceSource([] { return gInterfaces; });
        // One interface that is up, running and has an IPv4 address, enough for the internet test
        // to go on to its request. Tests that need the opposite clear the list.
        Entry eth;
        eth.name = QStringLiteral("eth0");
        eth.flags = QNetworkInterface::IsUp | QNetworkInterface::IsRunning;
        eth.addresses << qMakePair(QStringLiteral("10.0.0.5"), QStringLiteral("255.255.255.0"));
        gInterfaces = {eth};
    }

    // Takes out the lambda that reads this file's list.
    void cleanupTestCase() { NetworkAccessManager::SetInterfaceSource(nullptr); }

    void init()
    {
        iManager.reset(new NetworkAccessManager(nullptr));
        iManager->SetChainedProxy(ProxyChain());
        iSink.reset(new TestHttpServer);
        QVERIFY(iSink->listen());
        iSink->setDefaultResponse(Response::ok("thanks"));
        iSite.reset(new TestHttpServer);
        QVERIFY(iSite->listen());
        iSite->setDefaultResponse(Response::ok("site"));
        // Has to follow listen() and be repeated for each test, since the new server may have
        // another port.
        PointInternetTestAt(iSite->url("/"));
    }

    // Also runs when a failed check has left a test early. The test's reporter is destroyed by
    // then, so the Logger has to let go of it here before anything else is logged. The manager
    // goes last, after the servers its connections lead to.
    void cleanup()
    {
        Logger::SetErrorReporter(nullptr);
        iSink.reset();
        iSite.reset();
        iManager.reset();
    }

    // muid, version and message go in; sentMessage, stack, model and navbase are what must come
    // out. The rows show the rule for the stack: a line with the version unless that is 10.0, then
    // the full message if it has 256 characters or more.
    void document_data()
    {
        QTest::addColumn<QString>("muid");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("sentMessage");
        QTest::addColumn<QString>("stack");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("navbase");
        // The two lengths on either side of the limit. With 255 characters the stack stays empty;
        // with 256 nothing is cut yet, but the stack already repeats the message.
        const QString m255(255, QLatin1Char('m'));
        const QString m256(256, QLatin1Char('m'));
        // Two different halves show which end is cut: the first 256 characters are 150 times a and
        // 106 times b.
        const QString m300 = QString(150, QLatin1Char('a')) + QString(150, QLatin1Char('b'));
        QTest::newRow("short message") << "AB12CD34" << "17.5" << "Disk full" << "Disk full" << "navbase version 17.5"
                                       << "AB12CD34" << "17.5";
        QTest::newRow("255 characters") << "AB12CD34" << "10.0" << m255 << m255 << "" << "AB12CD34" << "10.0";
        QTest::newRow("256 characters") << "AB12CD34" << "10.0" << m256 << m256 << m256 << "AB12CD34" << "10.0";
        QTest::newRow("300 characters") << "AB12CD34" << "10.0" << m300 << m300.left(256) << m300 << "AB12CD34" << "10.0";
        // Both parts of the stack together: the version line, a line break, then all 300
        // characters.
        QTest::newRow("300 characters with a version")
            << "AB12CD34" << "17.5" << m300 << m300.left(256) << "navbase version 17.5\n" + m300 << "AB12CD34" << "17.5";
        // Empty facts are replaced by NODEVICE and 10.0, and the replaced version adds no line to
        // the stack.
        QTest::newRow("no device") << "" << "" << "x" << "x" << "" << "NODEVICE" << "10.0";
        QTest::newRow("markup in the message") << "AB12CD34" << "10.0" << "<b>&\"quoted\"</b>" << "<b>&\"quoted\"</b>" << ""
                                               << "AB12CD34" << "10.0";
        // U+0001, U+FFFE and a low surrogate without its partner each become U+FFFD, one for one.
        // Tab, line feed and carriage return are allowed in XML and stay.
        const QString forbidden = QStringLiteral("a") + QChar(0x01) + QStringLiteral("b") + QChar(0xFFFE) + QChar(0xDC00)
            + QStringLiteral("\t\n\r");
        const QString replaced = QStringLiteral("a\uFFFDb\uFFFD\uFFFD\t\n\r");
        QTest::newRow("characters XML forbids") << "AB12CD34" << "10.0" << forbidden << replaced << "" << "AB12CD34" << "10.0";
        const QString smile = QStringLiteral("\U0001F600");
        // 255 letters, a pair of two code units and a z make 258 units. A cut at 256 would split
        // the pair, so the message ends at 255, while the stack keeps everything.
        const QString pairAtCut = QString(255, QLatin1Char('a')) + smile + QStringLiteral("z");
        QTest::newRow("cut keeps a surrogate pair whole")
            << "AB12CD34" << "10.0" << pairAtCut << QString(255, QLatin1Char('a')) << pairAtCut << "AB12CD34" << "10.0";
    }

    void document()
    {
        QFETCH(QString, muid);
        QFETCH(QString, version);
        QFETCH(QString, message);
        QFETCH(QString, sentMessage);
        QFETCH(QString, stack);
        QFETCH(QString, model);
        QFETCH(QString, navbase);
        auto reporter = Reporter(SinkUrl(), Answers, Answers, muid, version);
        reporter->ReportError(QStringLiteral("33554602_5"), message);
        QVERIFY(iSink->waitForRequests(1, 20000));
        const TestHttpServer::Request request = iSink->lastRequest();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/errors/logError"));
        QCOMPARE(request.header("content-type"), QByteArray("application/xml"));
        QCOMPARE(request.header("accept"), QByteArray("application/xml"));
        QCOMPARE(request.body, Expected("33554602_5", sentMessage, stack, model, navbase));
        QVERIFY(WellFormed(request.body));
        // The recorded message is the one passed in, neither cut nor with characters replaced.
        QCOMPARE(reporter->LastErrorMessage()->message, message);
        QCOMPARE(reporter->LastErrorMessage()->id, QStringLiteral("33554602_5"));
        QVERIFY(Settle(*reporter));
    }

    // The reporter starts without device facts and gets them before the report, so the document
    // must be built from the values held at report time, not those given to the constructor.
    void deviceFactsChange()
    {
        auto reporter = Reporter(SinkUrl(), Answers, Answers, QString(), QString());
        reporter->SetMUID(QStringLiteral("FF00"));
        reporter->SetPNDSoftwareVersion(QStringLiteral("9.9"));
        reporter->ReportError(QStringLiteral("1"), QStringLiteral("x"));
        QVERIFY(iSink->waitForRequests(1));
        QVERIFY(iSink->lastRequest().body.contains("<device model=\"FF00\" navbaseversion=\"9.9\"/>"));
        QVERIFY(iSink->lastRequest().body.contains("<stack>navbase version 9.9</stack>"));
        QVERIFY(Settle(*reporter));
    }

    // Errors logged on the main thread are reported at once, those of other
    // threads from the main thread; every one is posted.
    void throughTheLogger()
    {
        LogCapture log;
        auto reporter = Reporter(SinkUrl());
        Logger::SetErrorReporter(reporter.get());
        // The id is the code in decimal, then the extra number after an underscore: 0x02000046 is
        // 33554502, which gives 33554502_7.
        RD_ERROR_AS("Test::Main", 0x02000046, ErrorExtras::First(7), QStringLiteral("main thread"));
        // Checked before any event loop has run, so this holds only if the main thread's error is
        // recorded within the logging call itself.
        QCOMPARE(reporter->LastErrorMessage()->id, QStringLiteral("33554502_7"));

        QThread* worker = QThread::create([] {
            for (int i = 0; i < 3; ++i)
                RD_ERROR_AS("Test::Worker", 0x02000047, ErrorExtras::First(i), QStringLiteral("worker %1").arg(i));
            RD_EXCEPTION_AS("Test::Worker", 0x02000048, QStringLiteral("worker exception"), 3);
            RD_WARNING_AS("Test::Worker", QStringLiteral("not reported"));
        });
        worker->start();
        // wait() blocks the main thread without running its event loop. Worker reports are thus
        // still pending afterwards, and a log call that waited for the main thread would make this
        // time out.
        QVERIFY(worker->wait(10000));
        delete worker;
        QVERIFY(iSink->waitForRequests(5));
        // Time for a sixth post to turn up, such as one for the warning, which would then show in
        // the list of ids.
        QTest::qWait(100);
        QStringList ids;
        for (const auto& request : iSink->requests()) {
            const QByteArray body = request.body;
            const int start = body.indexOf("<id>") + 4;
            ids << QString::fromUtf8(body.mid(start, body.indexOf("</id>") - start));
        }
        // The posts may reach the sink in any order, so only the set of ids is compared. The
        // exception has no extra number, hence no underscore in its id.
        ids.sort();
        QCOMPARE(ids, (QStringList{"33554502_7", "33554503_0", "33554503_1", "33554503_2", "33554504"}));
        // The reports of the worker are recorded in the order they were logged, and the later
        // warning does not replace the last one.
        QCOMPARE(reporter->LastErrorMessage()->message, QStringLiteral("worker exception"));
        Logger::SetErrorReporter(nullptr);
        QVERIFY(Settle(*reporter));
    }

    // After Stop nothing is recorded or posted, also from reports that were
    // on their way from another thread.
    void stop()
    {
        // With a sink that stalls, the first post is still open when Stop() comes.
        Response stalled = Response::withFault(TestHttpServer::Fault::Stall);
        iSink->setDefaultResponse(stalled);
        auto reporter = Reporter(SinkUrl());
        reporter->ReportError(QStringLiteral("1"), QStringLiteral("first"));
        QVERIFY(iSink->waitForRequests(1));
        // The main thread only blocks in wait(), so this report cannot have been delivered when
        // Stop() is called. It is the one on its way that has to be dropped.
        QThread* worker = QThread::create([&reporter] { reporter->ReportError(QStringLiteral("2"), QStringLiteral("queued")); });
        worker->start();
        QVERIFY(worker->wait(10000));
        delete worker;
        reporter->Stop();
        QCOMPARE(reporter->LastErrorMessage(), nullptr);
        // The post the sink never answers must also be gone within the wait of Settle().
        QVERIFY(Settle(*reporter));
        reporter->ReportError(QStringLiteral("3"), QStringLiteral("after stop"));
        QTest::qWait(100);
        QCOMPARE(reporter->LastErrorMessage(), nullptr);
        // Just the first report reached the sink, neither the queued one nor the one made after
        // Stop().
        QCOMPARE(iSink->requests().size(), 1);
        iSink->closeConnections();
    }

    // A sink that does not answer leads to one internet test per report; a
    // failing test is passed on once, a passing one not at all. Nothing of
    // this is logged at Error level (it would be reported again).
    void unresponsive_data()
    {
        QTest::addColumn<bool>("sinkRefuses");
        QTest::addColumn<bool>("siteAnswers");
        QTest::addColumn<int>("noInternet");
        QTest::newRow("stalled sink, site stalls") << false << false << 1;
        QTest::newRow("stalled sink, site answers") << false << true << 0;
        QTest::newRow("refused sink, site stalls") << true << false << 1;
        QTest::newRow("refused sink, site answers") << true << true << 0;
    }

    void unresponsive()
    {
        QFETCH(bool, sinkRefuses);
        QFETCH(bool, siteAnswers);
        QFETCH(int, noInternet);
        // Kept for the whole test so that no other program can take the port and answer on it.
        const ClosedPort closed;
        iSink->setDefaultResponse(Response::withFault(TestHttpServer::Fault::Stall));
        if (!siteAnswers)
            iSite->setDefaultResponse(Response::withFault(TestHttpServer::Fault::Stall));
        const QString url = sinkRefuses ? QStringLiteral("http://127.0.0.1:%1/logError").arg(closed.port()) : SinkUrl();
        LogCapture log;
        log.Text();
        auto reporter = Reporter(url, Stalls, siteAnswers ? Answers : Stalls);
        QSignalSpy signalled(reporter.get(), &ErrorReporter::reportNoInternetDizidovion);
        Logger::SetErrorReporter(reporter.get());
        // Goes through the Logger on purpose: an error logged by the reporter itself would come
        // back as a further report and raise the counts below.
        RD_ERROR_AS("Test::Offline", 0x02000050, ErrorExtras::None(), QStringLiteral("offline"));
        QVERIFY(iSite->waitForRequests(1, 20000));
        QVERIFY(Settle(*reporter));
        QTest::qWait(100);
        QCOMPARE(signalled.size(), noInternet);
        QCOMPARE(iSite->requests().size(), 1);
        // With a refused sink the report goes to the closed port, so the sink server sees no
        // request.
        QCOMPARE(iSink->requests().size(), sinkRefuses ? 0 : 1);
        Logger::SetErrorReporter(nullptr);
        const QString text = log.Text();
        // The one Error line is the test's own; the time-outs and refusals must not add another.
        QCOMPARE(text.count(QStringLiteral("|Error|")), 1);
        QCOMPARE(text.count(QStringLiteral("|Exception|")), 0);
        iSink->closeConnections();
        iSite->closeConnections();
    }

    // Without a usable network interface the test fails at once.
    void noInterface()
    {
        const QList<Entry> saved = gInterfaces;
        gInterfaces.clear();
        iSink->setDefaultResponse(Response::withFault(TestHttpServer::Fault::Stall));
        // The site would answer here, so the signal can only come from the missing interface, not
        // from a failed request.
        auto reporter = Reporter(SinkUrl(), Stalls);
        QSignalSpy signalled(reporter.get(), &ErrorReporter::reportNoInternetDizidovion);
        reporter->ReportError(QStringLiteral("1"), QStringLiteral("offline"));
        reporter->ReportError(QStringLiteral("2"), QStringLiteral("still offline"));
        // One signal for each report: the second is not held back because the first already found
        // no internet.
        QTRY_COMPARE(signalled.size(), 2);
        QVERIFY(Settle(*reporter));
        gInterfaces = saved;
        iSink->closeConnections();
    }

    // With another scheme nothing is sent, but the errors are still recorded. Two reports give one
    // warning, so it is not repeated for each error.
    void onlyHttpReportUrls()
    {
        LogCapture log;
        log.Text();
        auto reporter = Reporter(QStringLiteral("file:///tmp/logError"));
        reporter->ReportError(QStringLiteral("1"), QStringLiteral("a"));
        reporter->ReportError(QStringLiteral("2"), QStringLiteral("b"));
        QCOMPARE(reporter->findChildren<ServerRequest*>().size(), 0);
        QCOMPARE(reporter->LastErrorMessage()->id, QStringLiteral("2"));
        QCOMPARE(log.Text().count(QStringLiteral("|Warning|ErrorReporter::ReportError|")), 1);
    }
};

// Supplies a main() with a QCoreApplication: the event loop the network code needs, without a
// display.
QTEST_GUILESS_MAIN(tst_ErrorReporter)
#include "tst_ErrorReporter.moc"
