// A download killed without warning, as a user's power cut or a crash would
// end it: a separate program downloads a package from nginx through the
// cache, is sent SIGKILL at random moments and started again on the same
// folder until it finishes. The package must end whole and right, and each
// kill may cost no more than about the chunk that was under way.
//
// The bytes of the chunk under way lie in the content file unchecked when a
// kill comes. To show that a restart keeps none of them unchecked, the last
// byte of whatever the file holds beyond the length the status file records
// is changed after each kill: a restart that kept it would end with a wrong
// package, which the child reports (a whole-file check that fails makes the
// cache fetch everything again). Every resume starts at a chunk's boundary.
#include "CacheStatusDocument.h"
#include "CacheTestSetup.h"
#include "ChecksumFixture.h"
#include "ChunkPipeline.h"
#include "NginxServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>

class tst_CacheCrashResume : public QObject
{
    Q_OBJECT

private slots:
    void killedAndRestartedUntilDone_data();
    void killedAndRestartedUntilDone();
};

void tst_CacheCrashResume::killedAndRestartedUntilDone_data()
{
    QTest::addColumn<qint64>("chunk");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("resumes");
    // Chunks that complete between kills: runs resume where the last ones
    // stopped.
    QTest::newRow("small chunks") << qint64(1024 * 1024) << qint64(24 * 1024 * 1024 + 12345) << true;
    // Chunks larger than what a run fetches before its kill (the shape of
    // 200 MB chunks): nearly every kill lands in a chunk under way.
    QTest::newRow("chunks larger than a run") << qint64(4 * 1024 * 1024) << qint64(12 * 1024 * 1024 + 12345) << false;
}

void tst_CacheCrashResume::killedAndRestartedUntilDone()
{
    if (!NginxServer::isAvailable())
        QSKIP("nginx is not installed");
    QFETCH(qint64, chunk);
    QFETCH(qint64, size);
    QFETCH(bool, resumes);
    const qint64 kChunk = chunk;
    const qint64 kSize = size;
    constexpr int kKills = 8;

    CacheTestSetup setup;
    QVERIFY(setup.IsValid());
    NginxServer nginx;
    nginx.addFile(QStringLiteral("index.html"), "up");
    // Slow enough that the kills land while data flows.
    nginx.addConfig(QStringLiteral("location /slow/ { limit_rate 6m; }"));
    const QString package = QDir(nginx.documentRoot()).filePath(QStringLiteral("slow/pkg.bin"));
    QVERIFY(QDir().mkpath(QFileInfo(package).absolutePath()));
    QVERIFY(ChecksumFixture::WriteContent(package, kSize, 7));
    QVERIFY(nginx.addFile(QStringLiteral("slow/pkg.bin.md5x"), ChecksumFixture::MakeMd5x(package, kChunk)));
    const QByteArray expected = ChecksumFixture::Md5Hex(package);
    QVERIFY2(nginx.start(), qPrintable(nginx.errorText()));
    setup.SetInternetSite(nginx.url(QStringLiteral("/index.html")));
    const QString folder = setup.Path(QStringLiteral("cache"));
    const QStringList arguments{setup.Path(QString()), folder, nginx.url(QStringLiteral("/slow/pkg.bin")).toString()};

    // Bytes stored so far: content files only (not the checksum files).
    const auto stored = [&folder]() {
        qint64 size = 0;
        const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("content*")}, QDir::Files);
        for (const QFileInfo& file : files) {
            if (!file.suffix().startsWith(QLatin1String("md5")))
                size += file.size();
        }
        return size;
    };

    // After a kill: the last byte beyond the recorded length changed.
    const auto spoilUnchecked = [&folder, &arguments]() {
        QFile status(QDir(folder).filePath(QStringLiteral("cache-status.xml")));
        if (!status.open(QIODevice::ReadOnly))
            return;
        const CacheStatusDocument::Document document = CacheStatusDocument::Read(&status);
        for (const CacheStatusDocument::Url& url : document.urls) {
            if (url.href != arguments.last())
                continue;
            QFile content(QDir(folder).filePath(QStringLiteral("content%1").arg(url.index)));
            if (!content.open(QIODevice::ReadWrite) || content.size() <= url.cacheLength)
                return;
            content.seek(content.size() - 1);
            char byte = 0;
            content.getChar(&byte);
            content.seek(content.size() - 1);
            content.putChar(char(byte ^ 0x5a));
        }
    };

    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("kill moments from seed %u", seed);
    QRandomGenerator random(seed);
    QElapsedTimer clock;
    clock.start();
    int kills = 0;
    // Stored bytes a restart dropped: what was there at the kill less the
    // least seen in the next run (it cuts back before it stores more).
    qint64 atKill = -1;
    qint64 mostDropped = 0;
    for (;;) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(CACHE_DOWNLOAD_CHILD), arguments);
        QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
        const qint64 before = stored();
        qint64 least = before;
        const auto watch = [&](int aWithin, bool aUntilMore) {
            QElapsedTimer run;
            run.start();
            for (;;) {
                const qint64 now = stored();
                least = qMin(least, now);
                if ((aUntilMore && now > before) || run.elapsed() >= aWithin || child.waitForFinished(5))
                    return;
            }
        };
        if (kills < kKills) {
            // Killed at a random moment once it has stored something more,
            // so that every run gets somewhere however slow the machine.
            watch(60000, true);
            if (child.state() != QProcess::NotRunning)
                watch(int(random.bounded(0, 400)), false);
        } else {
            watch(1000, false);
        }
        if (atKill >= 0)
            mostDropped = qMax(mostDropped, atKill - least);
        if (kills < kKills && child.state() != QProcess::NotRunning) {
            atKill = stored();
            child.kill(); // SIGKILL: nothing is stopped cleanly
            QVERIFY(child.waitForFinished());
            spoilUnchecked();
            ++kills;
            continue;
        }
        QVERIFY2(child.state() == QProcess::NotRunning || child.waitForFinished(60000), "the last run never ended");
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        // 3: the package was fetched again after its whole-file check failed.
        QCOMPARE(child.exitCode(), 0);
        break;
    }
    QVERIFY2(clock.elapsed() < 200000, "the download took too long");

    const QStringList contents = QDir(folder).entryList({QStringLiteral("content*")}, QDir::Files)
                                     .filter(QRegularExpression(QStringLiteral("^content\\d+$")));
    QCOMPARE(contents.size(), 1);
    QCOMPARE(CacheTestSetup::Md5OfFile(QDir(folder).filePath(contents.first())), expected);

    // What nginx sent for the package itself, over every run.
    const QRegularExpression line(QStringLiteral("\"GET /slow/pkg\\.bin HTTP/1\\.1\" (\\d+) (\\d+) .* range=\"([^\"]*)\""));
    qint64 sent = 0;
    int ranges = 0;
    int requests = 0;
    auto match = line.globalMatch(QString::fromLatin1(nginx.accessLog()));
    while (match.hasNext()) {
        const QRegularExpressionMatch m = match.next();
        sent += m.captured(2).toLongLong();
        ranges += m.captured(1) == QLatin1String("206");
        ++requests;
        // Only checked chunks are kept: a resume starts at a chunk boundary.
        const QString range = m.captured(3);
        if (range != QLatin1String("-")) {
            QVERIFY2(range.startsWith(QLatin1String("bytes=")) && range.endsWith(QLatin1Char('-')), qPrintable(range));
            const qint64 from = range.mid(6, range.size() - 7).toLongLong();
            QVERIFY2(from % kChunk == 0, qPrintable(range));
        }
    }
    const qint64 refetched = sent - kSize;
    qInfo("%d kills, %d requests for the package (%d resumed), %lld bytes fetched again, at most %lld stored bytes "
          "dropped by a restart, %lld ms",
          kills, requests, ranges, refetched, mostDropped, clock.elapsed());
    // Every request for the package was read, its range with it.
    QCOMPARE(requests, QString::fromLatin1(nginx.accessLog()).count(QStringLiteral("\"GET /slow/pkg.bin ")));
    if (resumes)
        QVERIFY2(ranges > 0, "no run resumed what an earlier one had fetched");
    // A restart keeps the whole chunks that were stored; it drops at most
    // one being written when the kill came.
    QVERIFY2(mostDropped <= kChunk, qPrintable(QString::number(mostDropped)));
    // Fetched again per kill: the chunk under way, the start of the next one
    // read ahead while its digest is computed, and what was on its way. On a
    // slow machine (sanitizers, a loaded host) the reads lag behind the
    // server and the reply's buffer, as large as the read-ahead, may be full
    // at the kill as well.
    QVERIFY2(refetched <= kills * (3 * kChunk + ChunkPipeline::kReadAhead), qPrintable(QString::number(refetched)));
}

QTEST_GUILESS_MAIN(tst_CacheCrashResume)
#include "tst_CacheCrashResume.moc"
