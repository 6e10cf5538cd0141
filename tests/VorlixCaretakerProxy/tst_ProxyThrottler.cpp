// The throttled pump between an answer's upstream side and the device's
// link: step sizes, the backlog hold, the 2 ms deferral, the next step as
// soon as the link has written its bytes, the end by content length, by a
// head without body or by the upstream side, and the 407 kept back for a
// retry.
#include "LogCapture.h"
#include "ProxyThrottler.h"
#include "RegisteredTimer.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QtTest>

namespace
{
// The device's link: takes everything written; how much it still holds
// queued is set by the test.
class Link : public QIODevice
{
public:
    Link() { open(QIODevice::WriteOnly); }
    qint64 bytesToWrite() const override { return queued; }
    bool isSequential() const override { return true; }
    qint64 queued = 0;
    QByteArray written;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        written.append(data, int(size));
        return size;
    }
};

// The upstream side: bytes the test adds become available.
class Upstream : public QIODevice
{
public:
    Upstream() { open(QIODevice::ReadOnly); }
    void add(const QByteArray& data)
    {
        pending += data;
        emit readyRead();
    }
    qint64 bytesAvailable() const override { return pending.size() + QIODevice::bytesAvailable(); }
    bool isSequential() const override { return true; }
    QByteArray pending;

protected:
    qint64 readData(char* data, qint64 size) override
    {
        const qint64 n = qMin<qint64>(size, pending.size());
        memcpy(data, pending.constData(), size_t(n));
        pending.remove(0, int(n));
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }
};

// Learns a head of headSize bytes with the given status and content length
// from the first chunk, as a request class does.
class Request : public ProxyThrottler
{
public:
    Request(qint64 aHeadSize, int aStatus, quint64 aContentLength)
        : ProxyThrottler(nullptr)
        , iHeadSize(aHeadSize)
        , iStatus(aStatus)
        , iContent(aContentLength)
    {
        SetLocalDevice(&link);
        SetRemoteDevice(&upstream);
        QObject::connect(&upstream, &QIODevice::readyRead, this, &ProxyThrottler::readyRead);
    }
    qint64 InspectResponse(const QByteArray& aChunk) override
    {
        iSeen += aChunk.size();
        if (iSeen < iHeadSize)
            return iSeen;
        SetResponseStatusCode(iStatus);
        if (iStatus == 407)
            SetAuthenticationType(QStringLiteral("Basic"));
        SetContentLength(iContent);
        if (noBody)
            SetNoBody();
        return iHeadSize;
    }
    int ArmedTimers() const
    {
        int n = 0;
        for (QObject* child : children()) {
            auto* timer = qobject_cast<RegisteredTimer*>(child);
            if (timer && timer->isActive())
                ++n;
        }
        return n;
    }
    Link link;
    Upstream upstream;
    bool noBody = false;

private:
    qint64 iHeadSize;
    int iStatus;
    quint64 iContent;
    qint64 iSeen = 0;
};
} // namespace

class tst_ProxyThrottler : public QObject
{
    Q_OBJECT

private slots:
    void backlogHoldsReading_data();
    void backlogHoldsReading();
    void largeAnswerMovesInSteps();
    void endsByContentLength();
    void challengeHeldBackOnlyForRetry_data();
    void challengeHeldBackOnlyForRetry();
    void requestDoneDrainsFirst();
    void requestDoneTakesWhatUpstreamHolds();
    void oneDeferralAtATime();
    void drainedLinkStepsAtOnce();
    void headWithoutBodyEndsTheAnswer();
    void requestNumbersAreUnique();
};

void tst_ProxyThrottler::backlogHoldsReading_data()
{
    QTest::addColumn<qint64>("queued");
    QTest::addColumn<bool>("reads");
    QTest::newRow("above the backlog") << qint64(204801) << false;
    QTest::newRow("at the backlog") << qint64(204800) << true;
}

void tst_ProxyThrottler::backlogHoldsReading()
{
    QFETCH(qint64, queued);
    QFETCH(bool, reads);
    Request request(0, 200, 0);
    request.link.queued = queued;
    request.upstream.pending = QByteArray(5000, 'x');
    QVERIFY(request.Read(true));
    QCOMPARE(request.link.written.size(), reads ? 5000 : 0);
    QCOMPARE(request.ArmedTimers(), 1);
}

void tst_ProxyThrottler::largeAnswerMovesInSteps()
{
    Request request(0, 200, 0);
    request.upstream.pending = QByteArray(300000, 'x');
    QVERIFY(request.Read(true));
    QCOMPARE(request.link.written.size(), 102400);
    QCOMPARE(request.ArmedTimers(), 1);
    QTRY_COMPARE(request.link.written.size(), 300000);
    // Nothing left on either side: no step is armed any more.
    QTRY_COMPARE(request.ArmedTimers(), 0);
    QCOMPARE(request.Length(), quint64(300000));
}

void tst_ProxyThrottler::endsByContentLength()
{
    Request request(200, 200, 1000);
    QSignalSpy dropped(&request, &ProxyThrottler::connectionDropped);
    request.upstream.add(QByteArray(300, 'a'));
    QCOMPARE(request.Length(), quint64(100));
    QCOMPARE(dropped.count(), 0);
    request.upstream.add(QByteArray(850, 'b'));
    QCOMPARE(request.Length(), quint64(950));
    QCOMPARE(dropped.count(), 0);
    request.upstream.add(QByteArray(50, 'c'));
    QCOMPARE(dropped.count(), 1);
    QCOMPARE(request.link.written.size(), 1200);
    QTest::qWait(20);
    QCOMPARE(dropped.count(), 1);
}

void tst_ProxyThrottler::challengeHeldBackOnlyForRetry_data()
{
    QTest::addColumn<bool>("retry");
    QTest::newRow("retry follows") << true;
    QTest::newRow("no retry") << false;
}

void tst_ProxyThrottler::challengeHeldBackOnlyForRetry()
{
    QFETCH(bool, retry);
    Request request(100, 407, 20);
    request.SetRetryOnChallenge(retry);
    QSignalSpy dropped(&request, &ProxyThrottler::connectionDropped);
    request.upstream.add(QByteArray(120, 'p'));
    QCOMPARE(request.ResponseStatusCode(), 407);
    QCOMPARE(dropped.count(), 1);
    // Kept back for the retry; otherwise the device gets the answer.
    QCOMPARE(request.link.written.size(), retry ? 0 : 120);
}

void tst_ProxyThrottler::requestDoneDrainsFirst()
{
    LogCapture log;
    log.Text();
    Request request(0, 200, 0);
    QSignalSpy dropped(&request, &ProxyThrottler::connectionDropped);
    request.link.queued = 300000;
    request.RequestDone();
    QVERIFY(log.Text().contains(QStringLiteral("|%1|wait on local connection to deplete buffer").arg(request.RequestNumber())));
    QTest::qWait(20);
    QCOMPARE(dropped.count(), 0);
    request.link.queued = 0;
    QTRY_COMPARE(dropped.count(), 1);
    request.RequestDone(); // a second call does nothing
    QTest::qWait(20);
    QCOMPARE(dropped.count(), 1);
}

void tst_ProxyThrottler::requestDoneTakesWhatUpstreamHolds()
{
    // The upstream side ended with bytes not yet taken: they still reach the
    // device before the end is reported.
    Request request(0, 200, 0);
    QSignalSpy dropped(&request, &ProxyThrottler::connectionDropped);
    request.upstream.pending = QByteArray(150000, 'z');
    request.RequestDone();
    QTRY_COMPARE(dropped.count(), 1);
    QCOMPARE(request.link.written.size(), 150000);
}

void tst_ProxyThrottler::oneDeferralAtATime()
{
    Request request(0, 200, 0);
    request.link.queued = 1; // something is due: a deferred step is wanted
    request.upstream.pending = QByteArray(10, 'x');
    QVERIFY(request.Read(true));
    QCOMPARE(request.ArmedTimers(), 1);
    request.upstream.pending = QByteArray(10, 'y');
    QVERIFY(!request.Read(true)); // a chunk moves, no second timer
    QCOMPARE(request.link.written, QByteArray(10, 'x') + QByteArray(10, 'y'));
    QCOMPARE(request.ArmedTimers(), 1);
}

void tst_ProxyThrottler::drainedLinkStepsAtOnce()
{
    // The deferral is an hour away: only the link's progress moves the answer.
    Request request(0, 200, 300000);
    RelayTimings timings;
    timings.pumpDeferralMs = 3600000;
    request.SetTimings(timings);
    QSignalSpy dropped(&request, &ProxyThrottler::connectionDropped);
    request.link.queued = 300000;
    request.upstream.pending = QByteArray(300000, 'x');
    QVERIFY(request.Read(true));
    QCOMPARE(request.link.written.size(), 0);
    for (int step = 1; step <= 3; ++step) {
        request.link.queued = 0;
        emit request.link.bytesWritten(300000);
        QCOMPARE(request.link.written.size(), qMin(step * 102400, 300000));
    }
    QCOMPARE(dropped.count(), 1);
    // The answer is over: the link's progress starts nothing more.
    emit request.link.bytesWritten(1);
    QCOMPARE(dropped.count(), 1);
}

void tst_ProxyThrottler::headWithoutBodyEndsTheAnswer()
{
    // A 204 head split over two chunks; its end is the answer's end.
    Request request(60, 204, 0);
    request.noBody = true;
    QSignalSpy dropped(&request, &ProxyThrottler::connectionDropped);
    request.upstream.add(QByteArray(40, 'h'));
    QCOMPARE(dropped.count(), 0);
    request.upstream.add(QByteArray(20, 'h'));
    QCOMPARE(dropped.count(), 1);
    QCOMPARE(request.link.written.size(), 60);
}

void tst_ProxyThrottler::requestNumbersAreUnique()
{
    Request a(0, 200, 0);
    Request b(0, 200, 0);
    QCOMPARE(b.RequestNumber(), a.RequestNumber() + 1);
    QVERIFY(ProxyThrottler::RequestCount() > b.RequestNumber());
}

QTEST_GUILESS_MAIN(tst_ProxyThrottler)
#include "tst_ProxyThrottler.moc"
