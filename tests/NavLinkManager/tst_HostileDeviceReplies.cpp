// A device whose replies cannot be read: progress replies of 30 MB (with and
// without a Content-Length), nested 200,000 elements deep, declaring an
// entity of start tags or nested 100,000 deep in UTF-16, and a hello of
// 50 MB. The protocol-3/4 manager polls it as the core manager does, with
// every log level on; it must end reported unresponsive, having read only a
// bounded part of each reply, without keeping a core busy, and with a log
// that grows by short lines only. A device that trickles its replies after
// their headers is given up at the reply deadline, and the road goes on.
// Once reported unresponsive, the device is asked again only after a pause
// that grows with every poll sent, until it answers again (a hello, or
// several replies in a row). Devices of protocols 3 and 4 alike are
// reported, whether their progress is refused, unanswered or redirected
// away or in a loop. The device's web server and its reverse server are the
// peers on 127.0.0.1 (the device placed there with "AnyIPAddress" set); a
// server at another port plays another host.
#include "DocumentBounds.h"
#include "HostileXml.h"
#include "ManagerDriver.h"
#include "ManagerTestBase.h"
#include "TestHttpServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

#include <sys/resource.h>

namespace
{
const QString kHello = QStringLiteral("/ck/hello");
const QString kProgress = QStringLiteral("/mpnd/progress");
const QString kUpdate = QStringLiteral("/mpnd/progressupdate");
// The most of a progress reply that is read.
constexpr qint64 kProgressBound = 2 * 1024 * 1024;

// Bytes this process has read from files and sockets so far.
qint64 BytesRead()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

// CPU time of this process so far, in milliseconds.
qint64 CpuMs()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

qint64 FolderBytes(const QString& aFolder)
{
    qint64 total = 0;
    for (const QFileInfo& file : QDir(aFolder).entryInfoList(QDir::Files | QDir::Hidden))
        total += file.size();
    return total;
}

struct Usage
{
    qint64 read = 0;
    qint64 cpuMs = 0;
    qint64 wallMs = 0;
};
} // namespace

class tst_HostileDeviceReplies : public ManagerTestBase
{
    Q_OBJECT

private slots:
    // The peers, without the base's short clean-up of stopped managers.
    void initTestCase()
    {
        StartPeers();
        QVERIFY(BytesRead() >= 0);
    }

    void unreadableRepliesEndUnresponsive_data();
    void unreadableRepliesEndUnresponsive();
    void tricklingRepliesEndAtTheDeadline_data();
    void tricklingRepliesEndAtTheDeadline();
    void unresponsiveDeviceIsAskedAgainAfterAPause_data();
    void unresponsiveDeviceIsAskedAgainAfterAPause();
    void everyProtocolIsReportedUnresponsive_data();
    void everyProtocolIsReportedUnresponsive();
    void oneAnswerBetweenUnansweredKeepsThePause_data();
    void oneAnswerBetweenUnansweredKeepsThePause();
    void pauseDoublesWithEveryPollSent_data();
    void pauseDoublesWithEveryPollSent();

private:
    std::unique_ptr<NavLinkManager> Manager(int aReplyDeadlineMs = 5000, int aUnresponsivePollMs = 60000)
    {
        std::unique_ptr<NavLinkManager> manager(new NavLinkManager(ReadyDevice(0x564C)));
        NavLinkManager::Timings timings;
        timings.connector = FastTimings();
        timings.connector.watchdogMs = 1500;
        timings.connector.replyDeadlineMs = aReplyDeadlineMs;
        timings.connector.unresponsivePollMs = aUnresponsivePollMs;
        timings.connector.unresponsivePollMaxMs = 8 * aUnresponsivePollMs;
        timings.scheduleStopMs = 50;
        timings.stopThreadMs = 50;
        timings.threadWaitMs = 5000;
        timings.worker.restartDelayMs = 300;
        manager->SetTimings(timings);
        return manager;
    }

    // The progress requests (full and updates) so far, and the bytes of
    // their answers the device sent.
    QPair<int, qint64> ProgressTraffic()
    {
        QPair<int, qint64> traffic(0, 0);
        for (const PeerRequest& request : iPeer.Log()) {
            if (request.path == kProgress || request.path == kUpdate) {
                ++traffic.first;
                traffic.second += request.sent;
            }
        }
        return traffic;
    }

    // A protocol-3 device greets with API 1.0: its status and progress are
    // polled apart. Protocol 4 is the peer's own hello (API 2.0).
    bool Greets(int aProtocol)
    {
        if (aProtocol != 3)
            return true;
        return iPeer.SetDefault(kHello,
                                {{QStringLiteral("body"),
                                  QStringLiteral("<hello xmlns=\"http://www.vorlix.com/ns/device/1.0\" "
                                                 "deviceid=\"ABC123\" swversion=\"1.0\"/>")}});
    }

    static int Reports(const ManagerDriver& aDriver)
    {
        return aDriver.events.filter(QRegularExpression(QStringLiteral("^unresponsive\\("))).size();
    }

    // A progress poll sent while the device is reported unresponsive, as the
    // connector logs it: its time since the report and the pause it set.
    struct LoggedPoll
    {
        qint64 sinceReportMs = 0;
        int nextMs = 0;
    };

    // The polls sent since the report ("polls paused for ..."), read from
    // the log until aCount of them have been logged (or a minute passed).
    QList<LoggedPoll> WaitForPollsSent(int aCount)
    {
        const QRegularExpression reported(QStringLiteral("^(.{23})\\|.*\\|polls paused for \\d+ ms"));
        const QRegularExpression polled(QStringLiteral("^(.{23})\\|.*\\|device reported unresponsive: one poll sent, "
                                                       "the next in (\\d+) ms"));
        const QString stamp = QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz");
        QDateTime report;
        QList<LoggedPoll> polls;
        WaitUntil(
            [&] {
                // Whole lines: the log is flushed line by line.
                for (const QString& line : iLog->Text().split(QLatin1Char('\n'))) {
                    const QRegularExpressionMatch first = reported.match(line);
                    if (first.hasMatch() && !report.isValid())
                        report = QDateTime::fromString(first.captured(1), stamp);
                    const QRegularExpressionMatch poll = polled.match(line);
                    if (poll.hasMatch() && report.isValid())
                        polls << LoggedPoll{report.msecsTo(QDateTime::fromString(poll.captured(1), stamp)),
                                            poll.captured(2).toInt()};
                }
                return polls.size() >= aCount;
            },
            60000, 100);
        return polls;
    }
};

void tst_HostileDeviceReplies::unreadableRepliesEndUnresponsive_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QVariantMap>("reply");
    QTest::addColumn<qint64>("readPerReply"); // the most read of one reply, socket buffers included
    QTest::addColumn<QString>("outcome");

    // Connected to the application by a hello first: reported with its state,
    // for the core manager to test the internet and show it.
    const QString reported = QStringLiteral("unresponsive(");
    // Never greeted: the manager marks it Unresponsive itself.
    const QString marked = QStringLiteral("deviceStateChanged(11)");
    // What the network layer and the socket may have read ahead of what the
    // reply took, beyond its bound: the network thread goes on reading until
    // the refusal reaches it, more on a busy machine (5 MB seen at a load of
    // 20), far less than a reply read whole.
    const qint64 buffered = qint64(8) << 20;
    const QVariantMap flat{{QStringLiteral("body"), QStringLiteral("<a/>")}, {QStringLiteral("repeat"), 30 * 1000 * 1000 / 4}};
    QVariantMap flatNoLength = flat;
    flatNoLength.insert(QStringLiteral("noLength"), true);
    QTest::newRow("progress of 30 MB") << kProgress << flat << buffered << reported;
    QTest::newRow("progress of 30 MB without length")
        << kProgress << flatNoLength << kProgressBound + buffered << reported;
    QTest::newRow("progress nested 200,000 deep")
        << kProgress << QVariantMap{{QStringLiteral("body"), QStringLiteral("<a>")}, {QStringLiteral("repeat"), 200000}}
        << qint64(600000) + buffered << reported;
    // Read as the progress it claims to be, either crashed the program.
    for (const HostileXml::Document& document : HostileXml::Documents({"<progress", "</progress>"})) {
        if (document.name.startsWith("entity of 1000 start tags") || document.name.startsWith("UTF-16LE"))
            QTest::newRow(("progress, " + document.name).constData())
                << kProgress
                << QVariantMap{{QStringLiteral("bodyBase64"), QString::fromLatin1(document.bytes.toBase64())}}
                << buffered << reported;
    }
    QVariantMap hello = flat;
    hello.insert(QStringLiteral("repeat"), 50 * 1000 * 1000 / 4);
    QVariantMap helloNoLength = hello;
    helloNoLength.insert(QStringLiteral("noLength"), true);
    QTest::newRow("hello of 50 MB") << kHello << hello << buffered << marked;
    QTest::newRow("hello of 50 MB without length") << kHello << helloNoLength << DocumentBounds::kMaxSize + buffered
                                                  << marked;
}

void tst_HostileDeviceReplies::unreadableRepliesEndUnresponsive()
{
    QFETCH(QString, path);
    QFETCH(QVariantMap, reply);
    QFETCH(qint64, readPerReply);
    QFETCH(QString, outcome);
    const bool hello = path == kHello;
    auto manager = Manager();
    ManagerDriver driver(*manager, iDevicePeer.reversePort());
    if (hello) {
        QVERIFY(iPeer.SetDefault(kHello, reply));
    } else {
        driver.Start();
        QVERIFY(driver.WaitFor(QStringLiteral("hello")));
        // Whichever of the two the connector polls.
        QVERIFY(iPeer.SetDefault(kProgress, reply));
        QVERIFY(iPeer.SetDefault(kUpdate, reply));
    }
    const QString logFolder = QFileInfo(iLog->Path()).path();
    iLog->Text();
    const qint64 logBefore = FolderBytes(logFolder);
    const qint64 readBefore = BytesRead();
    const qint64 cpuBefore = CpuMs();
    QElapsedTimer wall;
    wall.start();

    if (hello)
        driver.Start();
    else
        driver.StartPolling();
    const bool ended = WaitUntil(
        [&] {
            for (const QString& event : driver.events) {
                if (event.startsWith(outcome))
                    return true;
            }
            return false;
        },
        60000);
    driver.StopPolling();
    Usage usage{BytesRead() - readBefore, CpuMs() - cpuBefore, wall.elapsed()};
    const int replies = hello ? iPeer.Requests(kHello).size() : iPeer.Requests(kProgress).size() + iPeer.Requests(kUpdate).size();
    iLog->Text();
    const qint64 logged = FolderBytes(logFolder) - logBefore;
    qInfo("%d replies, %lld bytes read, %lld ms CPU in %lld ms, log grew by %lld bytes", replies, usage.read,
          usage.cpuMs, usage.wallMs, logged);
    QVERIFY2(ended, qPrintable(driver.events.join(QLatin1Char(' '))));
    QVERIFY(replies >= 1);
    // A hello is asked for eleven times before the device is given up.
    if (hello)
        QCOMPARE(replies, 11);
    QVERIFY2(usage.read <= replies * readPerReply, qPrintable(QString::number(usage.read)));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // (A sanitizer checks every byte read and spends the CPU this bounds.)
    QVERIFY2(usage.cpuMs * 10 <= usage.wallMs * 8, qPrintable(QStringLiteral("%1 ms CPU").arg(usage.cpuMs)));
#endif
    QVERIFY2(logged <= replies * qint64(32 * 1024) + 256 * 1024, qPrintable(QString::number(logged)));
    QVERIFY(manager->StopDevice(false));
}

// A reply whose headers come at once and whose body then trickles, one byte
// a second, with or without a length: the first-answer time-out has
// stopped, and only the reply deadline ends it. A hello is then said again
// and accepted; a progress poll is dropped and the next poll is answered.
void tst_HostileDeviceReplies::tricklingRepliesEndAtTheDeadline_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("noLength");
    QTest::newRow("hello") << kHello << false;
    QTest::newRow("hello without length") << kHello << true;
    QTest::newRow("progress") << kProgress << false;
    QTest::newRow("progress without length") << kProgress << true;
}

void tst_HostileDeviceReplies::tricklingRepliesEndAtTheDeadline()
{
    QFETCH(QString, path);
    QFETCH(bool, noLength);
    const bool hello = path == kHello;
    auto manager = Manager(500);
    ManagerDriver driver(*manager, iDevicePeer.reversePort());
    // The device's own reply (the peer's built-in one for a hello), a
    // minute long at this pace.
    QVariantMap trickle{{QStringLiteral("fault"), QStringLiteral("trickle")},
                        {QStringLiteral("trickleMs"), 1000},
                        {QStringLiteral("noLength"), noLength}};
    if (!hello)
        trickle.insert(QStringLiteral("body"), QStringLiteral("<progress/>") + QString(60, QLatin1Char(' ')));
    if (hello)
        QVERIFY(iPeer.Script(kHello, trickle));
    driver.Start();
    if (!hello) {
        QVERIFY(driver.WaitFor(QStringLiteral("hello")));
        QVERIFY(iPeer.Script(kProgress, trickle));
        driver.StartPolling();
    }
    QVERIFY2(driver.WaitFor(hello ? QStringLiteral("hello") : QStringLiteral("progress")),
             qPrintable(driver.events.join(QLatin1Char(' '))));
    driver.StopPolling();
    const QList<PeerRequest> requests = iPeer.Requests(path);
    QVERIFY(requests.size() >= 2);
    if (hello)
        QCOMPARE(requests.size(), 2);
    QVERIFY2(requests.first().sent < 10, qPrintable(QString::number(requests.first().sent)));
    QVERIFY(iLog->Text().contains(QStringLiteral("did not end within 500 ms")));
    QVERIFY(!driver.events.contains(QStringLiteral("deviceStateChanged(11)")));
    QVERIFY(manager->StopDevice(false));
}

// A device reported unresponsive for its progress replies (nested too
// deep, refused on their announced length, or trickling past the reply
// deadline) used to be asked again at every poll, each reply sent and
// refused once more. Now the polls pause: over a window of polls shorter
// than the pause at most the poll on its way at the report reaches the
// device. The pause ends when the device answers again: a hello accepted,
// or the poll let through after the pause answered; the usual pace follows.
void tst_HostileDeviceReplies::unresponsiveDeviceIsAskedAgainAfterAPause_data()
{
    QTest::addColumn<QVariantMap>("reply");
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<int>("windowPolls");
    QTest::addColumn<bool>("backByHello");
    const QVariantMap deep{{QStringLiteral("body"), QStringLiteral("<a>")}, {QStringLiteral("repeat"), 466000}};
    QTest::newRow("nested too deep, 1.4 MB") << deep << 60000 << 50 << true;
    QTest::newRow("refused on its length, 3 MB")
        << QVariantMap{{QStringLiteral("body"), QStringLiteral("<a/>")}, {QStringLiteral("repeat"), 750000}} << 60000 << 50
        << true;
    QTest::newRow("trickling") << QVariantMap{{QStringLiteral("fault"), QStringLiteral("trickle")},
                                              {QStringLiteral("trickleMs"), 1000},
                                              {QStringLiteral("body"), QStringLiteral("<progress/>").repeated(10)}}
                               << 60000 << 50 << true;
    // Five polls take half a second, far less than the pause.
    QTest::newRow("answered after the pause") << deep << 3000 << 5 << false;
}

void tst_HostileDeviceReplies::unresponsiveDeviceIsAskedAgainAfterAPause()
{
    QFETCH(QVariantMap, reply);
    QFETCH(int, pauseMs);
    QFETCH(int, windowPolls);
    QFETCH(bool, backByHello);
    auto manager = Manager(500, pauseMs);
    ManagerDriver driver(*manager, iDevicePeer.reversePort());
    driver.Start();
    QVERIFY(driver.WaitFor(QStringLiteral("hello")));
    QVERIFY(iPeer.SetDefault(kProgress, reply));
    QVERIFY(iPeer.SetDefault(kUpdate, reply));
    driver.StartPolling();
    QVERIFY2(driver.WaitFor(QStringLiteral("unresponsive(4)"), 1, 60000), qPrintable(driver.events.join(QLatin1Char(' '))));
    const QPair<int, qint64> before = ProgressTraffic();
    const int pollsAtReport = driver.polls;
    QVERIFY(WaitUntil([&] { return driver.polls >= pollsAtReport + windowPolls; }, 60000));
    const QPair<int, qint64> after = ProgressTraffic();
    qInfo("until the report: %d requests, %lld bytes sent; over the next %d polls: %d requests, %lld bytes sent",
          before.first, before.second, driver.polls - pollsAtReport, after.first - before.first,
          after.second - before.second);
    QVERIFY2(after.first - before.first <= 1, qPrintable(QString::number(after.first - before.first)));

    if (backByHello) {
        // The progress replies stay unreadable; a hello is answered.
        manager->SendSayHello();
        QVERIFY(driver.WaitFor(QStringLiteral("hello"), 2));
        QVERIFY(WaitUntil([&] { return ProgressTraffic().first > after.first; }, 5000));
    } else {
        QVERIFY(iPeer.SetDefault(kProgress, {{QStringLiteral("body"), QStringLiteral("<progress/>")}}));
        QVERIFY(iPeer.SetDefault(kUpdate, {{QStringLiteral("body"), QStringLiteral("<progressupdate/>")}}));
        QVERIFY2(driver.WaitFor(QStringLiteral("progress"), 8, 10000),
                 qPrintable(QString::number(driver.events.count(QStringLiteral("progress")))));
    }
    driver.StopPolling();
    QVERIFY(manager->StopDevice(false));
}

// Every protocol's device is reported unresponsive when its progress cannot
// be had: refused as too large, unanswered, or redirected to another host or
// in a loop (nothing is fetched from the other host, and a loop costs one
// request). A protocol-3 device's job status, answered between its
// progress requests, does not hide it.
void tst_HostileDeviceReplies::everyProtocolIsReportedUnresponsive_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QVariantMap>("reply"); // of every progress request; a Location OTHER or DEVICE is filled in
    const QVariantMap refused{{QStringLiteral("body"), QStringLiteral("<a/>")}, {QStringLiteral("repeat"), 550000}};
    const QVariantMap hangs{{QStringLiteral("fault"), QStringLiteral("hang")}};
    const auto redirect = [](const QString& aLocation) {
        return QVariantMap{{QStringLiteral("status"), 302},
                           {QStringLiteral("body"), QString()},
                           {QStringLiteral("headers"), QVariantMap{{QStringLiteral("Location"), aLocation}}}};
    };
    for (int protocol : {3, 4}) {
        const QByteArray name = "protocol " + QByteArray::number(protocol);
        QTest::newRow(name + ", refused as too large") << protocol << refused;
        QTest::newRow(name + ", unanswered") << protocol << hangs;
        QTest::newRow(name + ", redirected to another host") << protocol << redirect(QStringLiteral("OTHER"));
        QTest::newRow(name + ", redirected in a loop") << protocol << redirect(QStringLiteral("DEVICE"));
    }
}

void tst_HostileDeviceReplies::everyProtocolIsReportedUnresponsive()
{
    QFETCH(int, protocol);
    QFETCH(QVariantMap, reply);
    TestHttpServer other;
    QVERIFY(other.listen());
    other.setDefaultResponse(TestHttpServer::Response::ok("<progress elsewhere=\"1\"/>", "application/xml"));
    QVERIFY(Greets(protocol));
    auto manager = Manager();
    ManagerDriver driver(*manager, iDevicePeer.reversePort());
    driver.Start();
    QVERIFY(driver.WaitFor(QStringLiteral("hello")));
    for (const QString& path : {kProgress, kUpdate}) {
        QVariantMap answer = reply;
        QVariantMap headers = answer.value(QStringLiteral("headers")).toMap();
        if (headers.value(QStringLiteral("Location")) == QLatin1String("OTHER"))
            headers.insert(QStringLiteral("Location"), other.url(path).toString());
        else if (headers.value(QStringLiteral("Location")) == QLatin1String("DEVICE"))
            headers.insert(
                QStringLiteral("Location"),
                QStringLiteral("http://127.0.0.1:%1%2%3").arg(iPeer.Port()).arg(path, protocol == 3 ? "" : "?api=2.0"));
        if (!headers.isEmpty())
            answer.insert(QStringLiteral("headers"), headers);
        QVERIFY(iPeer.SetDefault(path, answer));
    }
    driver.StartPolling();
    QVERIFY2(WaitUntil([&] { return Reports(driver) > 0; }, 30000), qPrintable(driver.events.join(QLatin1Char(' '))));
    driver.StopPolling();
    const int progressRequests = ProgressTraffic().first;
    qInfo("%d polls, %d progress requests, %d job-status requests, reported", driver.polls, progressRequests,
          iPeer.Requests(QStringLiteral("/mpnd/status")).size());
    QCOMPARE(other.requests().size(), 0);
    for (const QByteArray& body : driver.progresses)
        QVERIFY(!body.contains("elsewhere"));
    QVERIFY(progressRequests <= driver.polls + 1);
    if (protocol == 3)
        QVERIFY(!iPeer.Requests(QStringLiteral("/mpnd/status")).isEmpty());
    QVERIFY(manager->StopDevice(false));
}

// One answered poll between unanswered ones does not end the pause of a
// device reported unresponsive: only the poll after each pause goes out, and
// the one after it when that was answered; the pause goes on doubling.
void tst_HostileDeviceReplies::oneAnswerBetweenUnansweredKeepsThePause_data()
{
    QTest::addColumn<int>("protocol");
    QTest::newRow("protocol 3") << 3;
    QTest::newRow("protocol 4") << 4;
}

void tst_HostileDeviceReplies::oneAnswerBetweenUnansweredKeepsThePause()
{
    QFETCH(int, protocol);
    QVERIFY(Greets(protocol));
    auto manager = Manager(500, 1000);
    ManagerDriver driver(*manager, iDevicePeer.reversePort());
    driver.Start();
    QVERIFY(driver.WaitFor(QStringLiteral("hello")));
    // Refused until the report, then answered and refused in turn. The
    // answers come within the deadline, but after several of the driver's
    // polls, which then find the progress on its way: a protocol-3 poll's
    // job status, answered at once, must not go out alone then, or its
    // answers would count as the device answering again.
    const QVariantMap refused{{QStringLiteral("body"), QStringLiteral("<a/>")}, {QStringLiteral("repeat"), 550000}};
    for (const QString& path : {kProgress, kUpdate})
        QVERIFY(iPeer.SetDefault(path, refused));
    driver.StartPolling();
    QVERIFY2(WaitUntil([&] { return Reports(driver) > 0; }, 30000), qPrintable(driver.events.join(QLatin1Char(' '))));
    for (int i = 0; i < 150; ++i) {
        for (const QString& path : {kProgress, kUpdate}) {
            QVERIFY(iPeer.Script(path, {{QStringLiteral("body"), QStringLiteral("<%1/>").arg(path.mid(6))},
                                        {QStringLiteral("fault"), QStringLiteral("delay")},
                                        {QStringLiteral("delayMs"), 3 * ManagerDriver::PollMs}}));
            QVERIFY(iPeer.Script(path, refused));
        }
    }
    const QPair<int, qint64> before = ProgressTraffic();
    const int pollsAtReport = driver.polls;
    // Pauses of 1, 2 and 4 s, up to the third poll sent after a pause: those
    // three polls and the one after each that was answered (the one on its
    // way at the report aside); at the usual pace some 70 polls.
    const QList<LoggedPoll> sent = WaitForPollsSent(3);
    driver.StopPolling();
    QCOMPARE(sent.size(), 3);
    for (int i = 0; i < sent.size(); ++i)
        QCOMPARE(sent.at(i).nextMs, 1000 << (i + 1));
    const QPair<int, qint64> after = ProgressTraffic();
    qInfo("over %d polls after the report: %d progress requests, %lld bytes sent", driver.polls - pollsAtReport,
          after.first - before.first, after.second - before.second);
    QVERIFY2(after.first - before.first <= 7, qPrintable(QString::number(after.first - before.first)));
    QVERIFY(manager->StopDevice(false));
}

// The pause counts only the polls that go out: while a poll's request is
// still pending (a trickled reply), the next poll sends nothing and the
// pause does not grow. With polls refused at once the requests go out at
// the pause after the report and then at pauses that double from each
// send, up to the longest pause.
void tst_HostileDeviceReplies::pauseDoublesWithEveryPollSent_data()
{
    QTest::addColumn<QVariantMap>("reply");
    QTest::addColumn<bool>("timed"); // the send times follow the doubling
    QTest::newRow("refused at once") << QVariantMap{{QStringLiteral("status"), 403},
                                                    {QStringLiteral("body"), QStringLiteral("no")}}
                                     << true;
    QTest::newRow("trickled past the pause")
        << QVariantMap{{QStringLiteral("fault"), QStringLiteral("trickle")},
                       {QStringLiteral("trickleMs"), 100},
                       {QStringLiteral("body"), QStringLiteral("<progressupdate/>").repeated(10)}}
        << false;
}

void tst_HostileDeviceReplies::pauseDoublesWithEveryPollSent()
{
    QFETCH(QVariantMap, reply);
    QFETCH(bool, timed);
    const int pauseMs = 400;
    auto manager = Manager(1500, pauseMs);
    ManagerDriver driver(*manager, iDevicePeer.reversePort());
    driver.Start();
    QVERIFY(driver.WaitFor(QStringLiteral("hello")));
    QVERIFY(iPeer.SetDefault(kProgress, reply));
    QVERIFY(iPeer.SetDefault(kUpdate, reply));
    driver.StartPolling();
    QVERIFY2(driver.WaitFor(QStringLiteral("unresponsive(4)"), 1, 30000),
             qPrintable(driver.events.join(QLatin1Char(' '))));
    const int requestsAtReport = ProgressTraffic().first;
    // The polls sent after the report, as the connector logged them: when,
    // and the pause it set for the next.
    const QList<LoggedPoll> sent = WaitForPollsSent(4);
    driver.StopPolling();
    QCOMPARE(sent.size(), 4);
    QStringList at;
    for (const LoggedPoll& poll : sent)
        at << QString::number(poll.sinceReportMs);
    qInfo("polls sent at +%s ms after the report", qPrintable(at.join(QStringLiteral(", +"))));
    // Each pause twice the last, up to the longest.
    for (int i = 0; i < sent.size(); ++i)
        QCOMPARE(sent.at(i).nextMs, qMin(pauseMs << (i + 1), 8 * pauseMs));
    // Every poll counted went to the device (besides one that may have been
    // on its way at the report), and none went uncounted.
    QTRY_VERIFY(ProgressTraffic().first - requestsAtReport >= sent.size());
    QVERIFY(ProgressTraffic().first - requestsAtReport <= sent.size() + 1);
    qint64 last = 0;
    int pause = pauseMs;
    for (const LoggedPoll& poll : sent) {
        const qint64 gap = poll.sinceReportMs - last;
        if (timed) {
            // +400, +1200, +2800, +6000 ms: never before the pause is over
            // (a little slack for the log's clock), and late by no more than
            // a poll and a loaded machine's delay.
            QVERIFY2(gap >= pause - 50 && gap <= pause + ManagerDriver::PollMs + 2000, qPrintable(at.join(QLatin1Char(' '))));
        } else if (last > 0) {
            // Each poll's reply trickles past its pause: none is sent while
            // another is pending (1500 ms).
            QVERIFY2(gap >= 1400, qPrintable(at.join(QLatin1Char(' '))));
        }
        last = poll.sinceReportMs;
        pause = poll.nextMs;
    }
    QVERIFY(manager->StopDevice(false));
}

QTEST_GUILESS_MAIN(tst_HostileDeviceReplies)
#include "tst_HostileDeviceReplies.moc"
