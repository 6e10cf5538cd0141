// The checker that ships next to the program ("e2fsck" of the application
// folder) on real card images, through the check thread: a multi-part image
// is checked and repaired as one file system, with the repairs landing in the
// parts that hold the blocks; a clean image keeps its files and part sizes,
// and a clean card over 4 GiB every byte but the superblock's check times; a
// damaged card over 4 GiB is repaired like a small one; a card of one part
// goes the same way; a read-only run writes nothing. Parts that are links,
// pipes or folders end the check with a clear error, and no file outside the
// card changes, and so does a card whose part size is no whole number of
// its blocks. A part cut while the checker runs fails the check, and no part
// is written past its end. A check whose program (or the checker's own
// parent) is killed ends in order, and once the next check ran no mount and
// no private folder is left, also where an ordinary user's killed check left
// its view mounted; a live check of the same user in another PID namespace
// (whose process number is free here) keeps its view and finishes its
// repair while another check runs. The views that an earlier version left
// on its private folders are unmounted once their program has gone, never
// while it serves them; the child that asked a view that does not answer
// holds none of the checker's descriptors and is reaped once it ends, while
// the check goes on. Nothing stays mounted afterwards.
#include "CheckerProcesses.h"
#include "Ext3Thread.h"
#include "HookedSingleton.h"
#include "LogCapture.h"
#include "SingletonHook.h"
#include "StallingFileSystem.h"
#include "UnitCard.h"

#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
const QString kChecker = QStringLiteral(RD_BUNDLE_DIR "/Contents/MacOS/e2fsck");
constexpr qint64 kGiB = Q_INT64_C(1) << 30;

// 24 MiB of 1 KiB blocks: three block groups of 8 MiB. A few small files
// and one large one whose end lies in the second group.
QMap<QString, QByteArray> SpreadFiles()
{
    QMap<QString, QByteArray> files;
    files.insert(QStringLiteral("big/large.bin"), PatternBytes(12 << 20, 7));
    for (int i = 0; i < 6; ++i)
        files.insert(QStringLiteral("d%1/file.bin").arg(i), PatternBytes(300 * 1024, i));
    files.insert(QStringLiteral("rsid.dat"), "AB12CD\n");
    return files;
}

QList<qint64> Sizes(const QStringList& aParts)
{
    QList<qint64> sizes;
    for (const QString& part : aParts)
        sizes << QFileInfo(part).size();
    return sizes;
}

QList<QByteArray> Digests(const QStringList& aParts)
{
    QList<QByteArray> digests;
    for (const QString& part : aParts)
        digests << CardImageFixture::Content({part});
    return digests;
}

bool ViewMounted()
{
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    return mounts.open(QIODevice::ReadOnly) && mounts.readAll().contains(" - fuse.vorlix-image ");
}

// The files of the seven folders of a large card, dumped from the image.
QMap<QString, QByteArray> Dumped(const QString& aImage, const QString& aInto)
{
    QDir(aInto).removeRecursively();
    QDir().mkpath(aInto);
    QStringList request{QStringLiteral("rdump")};
    for (int folder = 0; folder < 7; ++folder)
        request << QStringLiteral("/%1").arg(folder, 3, 10, QLatin1Char('0'));
    request << aInto;
    CardImageFixture::Debugfs(aImage, request.join(QLatin1Char(' ')));
    QMap<QString, QByteArray> files;
    QDirIterator it(aInto, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        file.open(QIODevice::ReadOnly);
        files.insert(QDir(aInto).relativeFilePath(file.fileName()), file.readAll());
    }
    return files;
}

// Whether the process's mount table holds a card view (a process in a mount
// namespace of its own has its own table).
bool ViewMountedFor(pid_t aPid)
{
    QFile mounts(QStringLiteral("/proc/%1/mountinfo").arg(aPid));
    return mounts.open(QIODevice::ReadOnly) && mounts.readAll().contains(" - fuse.vorlix-image ");
}

// Reaps a process that is (or is about to become) a child of this one; its
// wait status, or -1.
int Reap(pid_t aPid, int aTimeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(aPid, &status, WNOHANG);
        if (ended == aPid)
            return status;
        if (clock.elapsed() > aTimeoutMs)
            return -1;
        QTest::qWait(10);
    }
}
} // namespace

class tst_WholeImageCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanMultiPartCardKeepsItsFiles();
    void damagedMultiPartCardIsRepairedInItsParts();
    void singlePartCard();
    void readOnlyRunWritesNothing();
    void largeCleanCardStaysWhole();
    void largeDamagedCardIsRepaired();
    void partsOtherThanFilesAreRefused_data();
    void partsOtherThanFilesAreRefused();
    void checkEndsWithItsProgram_data();
    void checkEndsWithItsProgram();
    void partsOfNoWholeBlocksAreRefused();
    void partCutDuringTheCheckFailsIt();
    void killedUserCheckLeavesNoStaleView();
    void liveCheckInAnotherPidNamespaceStays_data();
    void liveCheckInAnotherPidNamespaceStays();
    void viewsOfTheEarlierVersion();
    void cleanup();

private:
    // Builds the image of aFiles, damages it with the debugfs requests made
    // by aDamage (given the image), splits it into parts of aStride in
    // folder aName; the first part.
    QString Card(const QMap<QString, QByteArray>& aFiles, const QString& aName, qint64 aStride,
                 const std::function<QStringList(const QString&)>& aDamage = {});
    // A card whose check takes a while, in folder aName; the first part.
    QString BusyCard(const QString& aName);
    int Check(const QString& aImage);

    std::unique_ptr<SingletonHook> iHook;
    std::unique_ptr<LogCapture> iLog;
    CardImageFixture iFixture;
};

void tst_WholeImageCheck::initTestCase()
{
    if (!QFileInfo::exists(QStringLiteral("/dev/fuse")))
        QSKIP("no /dev/fuse: this kernel offers no FUSE, so a multi-part card cannot be presented as one file");
    QVERIFY2(QFileInfo(kChecker).isExecutable(), qPrintable(kChecker));
    QVERIFY(!CardImageFixture::Tool(QStringLiteral("debugfs")).isEmpty());
    iHook.reset(new SingletonHook);
    HookedSingleton::InstallHook(iHook.get());
    iLog.reset(new LogCapture);
}

void tst_WholeImageCheck::cleanup()
{
    QVERIFY2(!ViewMounted(), "the image view is still mounted");
}

QString tst_WholeImageCheck::Card(const QMap<QString, QByteArray>& aFiles, const QString& aName, qint64 aStride,
                                  const std::function<QStringList(const QString&)>& aDamage)
{
    const QString content = iFixture.FilePath(aName + QStringLiteral(".content"));
    const QString image = iFixture.FilePath(aName + QStringLiteral(".img"));
    if (!CardImageFixture::Populate(content, aFiles) || !CardImageFixture::MakeImage(image, 24 << 20, 1024, content))
        return QString();
    if (aDamage) {
        // One debugfs run for all requests.
        const QString requests = aName + QStringLiteral(".requests");
        if (!CardImageFixture::Populate(iFixture.Path(), {{requests, aDamage(image).join(QLatin1Char('\n')).toUtf8()}})
            || CardImageFixture::Run(CardImageFixture::Tool(QStringLiteral("debugfs")),
                                     {QStringLiteral("-w"), QStringLiteral("-f"), iFixture.FilePath(requests), image})
                   != 0)
            return QString();
    }
    const QStringList parts = CardImageFixture::Split(image, iFixture.FilePath(aName), aStride);
    QFile::remove(image);
    return parts.isEmpty() ? QString() : parts.first();
}

QString tst_WholeImageCheck::BusyCard(const QString& aName)
{
    // A damaged card with much to repair, so that the check is caught in
    // the middle of its work.
    QMap<QString, QByteArray> files;
    for (int i = 0; i < 1500; ++i)
        files.insert(QStringLiteral("d%1/f%2").arg(i / 100).arg(i), QByteArray::number(i));
    return Card(files, aName, 8 << 20, [&](const QString&) {
        QStringList requests;
        for (int i = 0; i < 1500; i += 3)
            requests << QStringLiteral("sif /d%1/f%2 links_count 4").arg(i / 100).arg(i);
        return requests;
    });
}

int tst_WholeImageCheck::Check(const QString& aImage)
{
    Ext3Thread::Settings settings;
    settings.checker = kChecker;
    Ext3Thread thread(nullptr, settings);
    thread.Start(aImage);
    thread.wait();
    return thread.State();
}

void tst_WholeImageCheck::cleanMultiPartCardKeepsItsFiles()
{
    const QMap<QString, QByteArray> files = SpreadFiles();
    const QString first = Card(files, QStringLiteral("clean"), 2 << 20);
    QVERIFY(!first.isEmpty());
    const QStringList parts = CardImageFixture::Parts(QFileInfo(first).path());
    QCOMPARE(parts.size(), 12);
    const QList<qint64> sizes = Sizes(parts);

    iLog->Text();
    QCOMPARE(Check(first), int(Ext3Thread::ImageValid));
    QVERIFY(iLog->Text().contains(QStringLiteral("e2fsck application has exited succesfully")));

    QCOMPARE(Sizes(parts), sizes);
    const QString joined = iFixture.Joined(QStringLiteral("clean"));
    QCOMPARE(CardImageFixture::Fsck(joined), 0);
    for (auto it = files.constBegin(); it != files.constEnd(); ++it)
        QCOMPARE(CardImageFixture::Debugfs(joined, QStringLiteral("cat /%1").arg(it.key())), it.value());
}

void tst_WholeImageCheck::damagedMultiPartCardIsRepairedInItsParts()
{
    const QMap<QString, QByteArray> files = SpreadFiles();
    qint64 freedBlock = -1;
    const QString first = Card(files, QStringLiteral("damaged"), 2 << 20, [&](const QString& aImage) {
        // The last block of the large file is marked free, so the repair
        // rewrites the block bitmap of a later group.
        const int last = (12 << 20) / 1024 - 1;
        freedBlock = CardImageFixture::Debugfs(aImage, QStringLiteral("bmap /big/large.bin %1").arg(last))
                         .trimmed()
                         .toLongLong();
        return QStringList{QStringLiteral("sif /d0/file.bin links_count 5"),
                           QStringLiteral("freeb %1").arg(freedBlock)};
    });
    QVERIFY(!first.isEmpty());
    QVERIFY2(freedBlock > 8192, "no file lies beyond the first block group");
    const QString folder = QFileInfo(first).path();
    const QStringList parts = CardImageFixture::Parts(folder);
    const QList<qint64> sizes = Sizes(parts);
    const QList<QByteArray> before = Digests(parts);
    // Damaged as the card is, a check of the parts as one image finds it.
    QVERIFY(CardImageFixture::Fsck(iFixture.Joined(QStringLiteral("damaged"))) != 0);

    iLog->Text();
    QCOMPARE(Check(first), int(Ext3Thread::ImageValid));
    const QString log = iLog->Text();
    QVERIFY2(log.contains(QStringLiteral("exit code: 1;")), qPrintable(log));

    QCOMPARE(Sizes(parts), sizes);
    const QString joined = iFixture.Joined(QStringLiteral("damaged"));
    QByteArray report;
    QVERIFY2(CardImageFixture::Fsck(joined, &report) == 0, report.constData());
    for (auto it = files.constBegin(); it != files.constEnd(); ++it)
        QCOMPARE(CardImageFixture::Debugfs(joined, QStringLiteral("cat /%1").arg(it.key())), it.value());
    // The repair of the bitmap landed in the part that holds it.
    const QList<QByteArray> after = Digests(parts);
    const qint64 groupStart = 1 + freedBlock / 8192 * 8192;
    const int holder = int(groupStart * 1024 / (2 << 20));
    QVERIFY(holder > 0);
    QVERIFY2(after.at(holder) != before.at(holder), "the part holding the block group was not repaired");
}

void tst_WholeImageCheck::singlePartCard()
{
    const QMap<QString, QByteArray> files = SpreadFiles();
    const QString first = Card(files, QStringLiteral("single"), 24 << 20, [](const QString&) {
        return QStringList{QStringLiteral("sif /d1/file.bin links_count 3")};
    });
    QVERIFY(!first.isEmpty());
    QCOMPARE(CardImageFixture::Parts(QFileInfo(first).path()).size(), 1);
    QCOMPARE(Check(first), int(Ext3Thread::ImageValid));
    QCOMPARE(CardImageFixture::Fsck(first), 0);
    QCOMPARE(CardImageFixture::Debugfs(first, QStringLiteral("cat /d1/file.bin")),
             files.value(QStringLiteral("d1/file.bin")));
}

void tst_WholeImageCheck::readOnlyRunWritesNothing()
{
    const QString first = Card(SpreadFiles(), QStringLiteral("readonly"), 2 << 20, [](const QString&) {
        return QStringList{QStringLiteral("sif /d2/file.bin links_count 4")};
    });
    QVERIFY(!first.isEmpty());
    const QStringList parts = CardImageFixture::Parts(QFileInfo(first).path());
    const QByteArray before = CardImageFixture::Content(parts);
    QProcess checker;
    checker.start(kChecker, {QStringLiteral("-fn"), first});
    QVERIFY(checker.waitForFinished(120000));
    QCOMPARE(checker.exitStatus(), QProcess::NormalExit);
    // 4: errors left uncorrected, as a read-only check of the whole image
    // reports them.
    QCOMPARE(checker.exitCode(), 4);
    QVERIFY(checker.readAllStandardOutput().contains("Inode"));
    QCOMPARE(CardImageFixture::Content(parts), before);
}

void tst_WholeImageCheck::largeCleanCardStaysWhole()
{
    // 6 GiB in three full 2 GiB parts, as navigation cards are; the inodes
    // and data of the later files lie past 4 GiB.
    const QString first = iFixture.MakeLargeCard({}, 6 * kGiB, 2 * kGiB, QStringLiteral("large-clean"));
    QVERIFY(!first.isEmpty());
    const QStringList parts = CardImageFixture::Parts(QFileInfo(first).path());
    QCOMPARE(parts.size(), 3);
    const QString joined = iFixture.Joined(QStringLiteral("large-clean"));
    QVERIFY(CardImageFixture::Debugfs(joined, QStringLiteral("bmap /006/f99.txt 0")).trimmed().toLongLong() * 4096
            > 4 * kGiB);
    QCOMPARE(CardImageFixture::Fsck(joined), 0);
    const QList<qint64> sizes = Sizes(parts);
    const QByteArray before = CardImageFixture::Bytes(parts, CardImageFixture::CheckTimes());

    iLog->Text();
    QCOMPARE(Check(first), int(Ext3Thread::ImageValid));
    const QString log = iLog->Text();
    QVERIFY2(log.contains(QStringLiteral("exit code: 0;")), qPrintable(log));

    QCOMPARE(Sizes(parts), sizes);
    QCOMPARE(CardImageFixture::Bytes(parts, CardImageFixture::CheckTimes()), before);
    QCOMPARE(Dumped(iFixture.Joined(QStringLiteral("large-clean")), iFixture.FilePath(QStringLiteral("dump"))),
             CardImageFixture::LargeCardFiles());
}

void tst_WholeImageCheck::largeDamagedCardIsRepaired()
{
    const QString name = QStringLiteral("large-damaged");
    const QString content = iFixture.FilePath(name + QStringLiteral(".content"));
    const QString image = iFixture.FilePath(name + QStringLiteral(".img"));
    QVERIFY(CardImageFixture::Populate(content, CardImageFixture::LargeCardFiles()));
    QVERIFY(CardImageFixture::MakeImage(image, 6 * kGiB, 4096, content, {QStringLiteral("-N"), QStringLiteral("768")}));
    // Damage past 4 GiB: a wrong link count, and a file's block marked free
    // in the bitmap of its block group.
    const qint64 freed = CardImageFixture::Debugfs(image, QStringLiteral("bmap /006/f98.txt 0")).trimmed().toLongLong();
    QVERIFY(freed * 4096 > 4 * kGiB);
    for (const QString& request :
         {QStringLiteral("sif /006/f99.txt links_count 5"), QStringLiteral("freeb %1").arg(freed)})
        QCOMPARE(CardImageFixture::Run(CardImageFixture::Tool(QStringLiteral("debugfs")),
                                       {QStringLiteral("-w"), QStringLiteral("-R"), request, image}),
                 0);
    QVERIFY(CardImageFixture::Fsck(image) != 0);
    const QStringList parts = CardImageFixture::Split(image, iFixture.FilePath(name), 2 * kGiB);
    QFile::remove(image);
    QCOMPARE(parts.size(), 3);
    const QByteArray lastPart = CardImageFixture::Bytes({parts.at(2)});

    iLog->Text();
    QCOMPARE(Check(parts.first()), int(Ext3Thread::ImageValid));
    const QString log = iLog->Text();
    QVERIFY2(log.contains(QStringLiteral("exit code: 1;")), qPrintable(log));

    const QString joined = iFixture.Joined(name);
    QByteArray report;
    QVERIFY2(CardImageFixture::Fsck(joined, &report) == 0, report.constData());
    QCOMPARE(Dumped(joined, iFixture.FilePath(QStringLiteral("dump"))), CardImageFixture::LargeCardFiles());
    // The bitmap of that block group lies in the last part.
    QVERIFY(CardImageFixture::Bytes({parts.at(2)}) != lastPart);
}

void tst_WholeImageCheck::partsOtherThanFilesAreRefused_data()
{
    QTest::addColumn<QString>("part");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("second part a link to a user's file")
        << "VORLIX.001" << "link" << "VORLIX.001 is a symbolic link";
    QTest::newRow("first part a link to a user's image")
        << "VORLIX.000" << "link" << "VORLIX.000 is a symbolic link";
    QTest::newRow("second part a named pipe") << "VORLIX.001" << "pipe" << "VORLIX.001 is not a regular file";
    QTest::newRow("second part a folder") << "VORLIX.001" << "folder" << "VORLIX.001 is not a regular file";
}

void tst_WholeImageCheck::partsOtherThanFilesAreRefused()
{
    QFETCH(QString, part);
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    // A card whose journal holds one transaction for block 4100, in the
    // second part: a check replays it, so a part reached through a link
    // would carry it into the file the link names.
    static int round = 0;
    const QString name = QStringLiteral("hostile%1").arg(++round);
    const QString image = iFixture.FilePath(name + QStringLiteral(".img"));
    QVERIFY(CardImageFixture::MakeImage(image, 8 << 20, 1024, QString()));
    QVERIFY(CardImageFixture::Populate(iFixture.Path(), {{name + QStringLiteral(".block"), PatternBytes(1024, 45)}}));
    const QString requests =
        QStringLiteral("jo\njw -b 4100 %1\njc\n").arg(iFixture.FilePath(name + QStringLiteral(".block")));
    QVERIFY(CardImageFixture::Populate(iFixture.Path(), {{name + QStringLiteral(".requests"), requests.toUtf8()}}));
    QCOMPARE(CardImageFixture::Run(CardImageFixture::Tool(QStringLiteral("debugfs")),
                                   {QStringLiteral("-w"), QStringLiteral("-f"),
                                    iFixture.FilePath(name + QStringLiteral(".requests")), image}),
             0);
    const QString folder = iFixture.FilePath(name);
    QCOMPARE(CardImageFixture::Split(image, folder, 4 << 20).size(), 2);

    // The user's file: a copy of what it stands in for, so that through a
    // link the card would look whole.
    const QString victim = iFixture.FilePath(name + QStringLiteral(".users-file"));
    const QString odd = folder + QLatin1Char('/') + part;
    QVERIFY(QFile::copy(part == QLatin1String("VORLIX.000") ? image : odd, victim));
    QVERIFY(QFile::remove(odd));
    if (kind == QLatin1String("link"))
        QVERIFY(QFile::link(victim, odd));
    else if (kind == QLatin1String("pipe"))
        QCOMPARE(::mkfifo(QFile::encodeName(odd).constData(), 0600), 0);
    else
        QVERIFY(QDir().mkpath(odd));
    const QByteArray victimBefore = CardImageFixture::Bytes({victim});
    const QDateTime victimTime = QFileInfo(victim).lastModified();

    // The check thread's attempts and a read-only check: each refused at
    // once, with the reason.
    for (const QStringList& options : {QStringList{QStringLiteral("-f"), QStringLiteral("-p"), QStringLiteral("-v")},
                                       QStringList{QStringLiteral("-f"), QStringLiteral("-y"), QStringLiteral("-v")},
                                       QStringList{QStringLiteral("-f"), QStringLiteral("-n")}}) {
        QProcess checker;
        checker.start(kChecker, options + QStringList{folder + QStringLiteral("/VORLIX.000")});
        QVERIFY2(checker.waitForFinished(60000), "the check of a hostile card did not end");
        QCOMPARE(checker.exitStatus(), QProcess::NormalExit);
        QCOMPARE(checker.exitCode(), 8);
        const QByteArray errors = checker.readAllStandardError();
        QVERIFY2(errors.contains((reason + QStringLiteral("; every part must be a regular file")).toUtf8()),
                 errors.constData());
    }
    QCOMPARE(CardImageFixture::Bytes({victim}), victimBefore);
    QCOMPARE(QFileInfo(victim).lastModified(), victimTime);
}

void tst_WholeImageCheck::checkEndsWithItsProgram_data()
{
    QTest::addColumn<bool>("programKilled");
    QTest::newRow("the program killed") << true;
    QTest::newRow("the checker's parent killed") << false;
}

void tst_WholeImageCheck::checkEndsWithItsProgram()
{
    QFETCH(bool, programKilled);
    const QString name = programKilled ? QStringLiteral("killed-program") : QStringLiteral("killed-parent");
    const QString first = BusyCard(name);
    QVERIFY(!first.isEmpty());

    // The private folders of the checkers go to this folder; orphans of the
    // killed program come to this test, which reaps them.
    const QString temporary = iFixture.FilePath(name + QStringLiteral(".tmp"));
    QVERIFY(QDir().mkpath(temporary));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    environment.insert(QStringLiteral("TMPDIR"), temporary);
    QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct Reaper
    {
        ~Reaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    } reaper;

    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(CHECK_RUNNER), {kChecker, first});
    QVERIFY(program.waitForStarted());
    // The bundled checker, then the system's e2fsck it started, caught once
    // it handles SIGTERM and stopped there for the moment.
    const QString system = CardImageFixture::Tool(QStringLiteral("e2fsck"));
    pid_t wrapper = 0;
    pid_t checker = 0;
    QElapsedTimer clock;
    clock.start();
    while (!checker && clock.elapsed() < 60000 && program.state() == QProcess::Running) {
        for (pid_t child : Children(pid_t(program.processId()))) {
            if (Runs(child, kChecker))
                wrapper = child;
        }
        for (pid_t child : wrapper ? Children(wrapper) : QList<pid_t>()) {
            if (Runs(child, system) && SignalIn(child, "SigCgt", SIGTERM) && ::kill(child, SIGSTOP) == 0)
                checker = child;
        }
    }
    QVERIFY2(checker, "the check was not caught while it ran");
    // A closed output cannot end the checker in the middle of a repair.
    QVERIFY(SignalIn(checker, "SigIgn", SIGPIPE));

    if (programKilled) {
        program.kill();
        QVERIFY(program.waitForFinished());
        ::kill(checker, SIGCONT);
        // The checker's parent ends in order, not by a signal (a closed
        // output included): the check asked to stop, the view unmounted.
        const int status = Reap(wrapper, 120000);
        QVERIFY2(status != -1, "the bundled checker did not end after its program");
        QVERIFY2(WIFEXITED(status), qPrintable(QStringLiteral("ended by signal %1").arg(WTERMSIG(status))));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(checker)));
    } else {
        QCOMPARE(::kill(wrapper, SIGKILL), 0);
        // The system's checker goes with its parent; the program goes on to
        // its second attempt, which is the next check.
        const int status = Reap(checker, 60000);
        QVERIFY(status != -1 && WIFSIGNALED(status));
        QVERIFY(program.waitForFinished(120000));
        QCOMPARE(program.exitCode(), int(Ext3Thread::ImageValid));
    }
    // The next check runs as usual and leaves nothing behind either.
    qputenv("TMPDIR", QFile::encodeName(temporary));
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    const int next = Check(first);
    qputenv("XDG_RUNTIME_DIR", runtime);
    QCOMPARE(next, int(Ext3Thread::ImageValid));
    QCOMPARE(QDir(temporary).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    QVERIFY(!ViewMounted());
    QCOMPARE(CardImageFixture::Fsck(iFixture.Joined(name)), 0);
}

void tst_WholeImageCheck::partsOfNoWholeBlocksAreRefused()
{
    // 4 KiB blocks in parts of 1 MiB + 1 KiB: a whole number of KiB, but
    // not of blocks, which a mount of the card refuses; so does the check,
    // before the checker runs, in every mode.
    const QString content = iFixture.FilePath(QStringLiteral("misfit.content"));
    const QString image = iFixture.FilePath(QStringLiteral("misfit.img"));
    QVERIFY(CardImageFixture::Populate(content, SpreadFiles()));
    QVERIFY(CardImageFixture::MakeImage(image, 24 << 20, 4096, content));
    const QStringList parts = CardImageFixture::Split(image, iFixture.FilePath(QStringLiteral("misfit")), (1 << 20) + 1024);
    QVERIFY(parts.size() > 2);
    const QByteArray before = CardImageFixture::Content(parts);
    for (const QStringList& options : {QStringList{QStringLiteral("-f"), QStringLiteral("-p"), QStringLiteral("-v")},
                                       QStringList{QStringLiteral("-f"), QStringLiteral("-y"), QStringLiteral("-v")},
                                       QStringList{QStringLiteral("-f"), QStringLiteral("-n")}}) {
        QProcess checker;
        checker.start(kChecker, options + QStringList{parts.first()});
        QVERIFY(checker.waitForFinished(60000));
        QCOMPARE(checker.exitStatus(), QProcess::NormalExit);
        QCOMPARE(checker.exitCode(), 8);
        const QByteArray errors = checker.readAllStandardError();
        QVERIFY2(errors.contains("its part size is no whole number of the file system's 4096-byte blocks"),
                 errors.constData());
    }
    QCOMPARE(CardImageFixture::Content(parts), before);
}

void tst_WholeImageCheck::partCutDuringTheCheckFailsIt()
{
    // The system's checker is replaced, in a mount namespace of the test's
    // own, by a step that first cuts a part (as another program may while a
    // check runs: after the parts were opened, before the checker reads
    // them) and then runs the real checker.
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    const QString system = QStringLiteral("/usr/sbin/e2fsck");
    if (unshare.isEmpty() || !QFileInfo(system).isExecutable()
        || QProcess::execute(unshare, {QStringLiteral("--mount"), QStringLiteral("--propagation"),
                                       QStringLiteral("private"), QStringLiteral("true")})
               != 0)
        QSKIP("no private mount namespace here (no rights, or the root is no mount point, as in a chroot): the "
              "system's checker cannot be replaced by a step of the test");

    const QString first = Card(SpreadFiles(), QStringLiteral("cut"), 2 << 20);
    QVERIFY(!first.isEmpty());
    const QStringList parts = CardImageFixture::Parts(QFileInfo(first).path());
    // The part that holds the inode table of the second block group is cut
    // just before it: the checker reads all of it.
    QByteArray layout;
    QCOMPARE(CardImageFixture::Run(CardImageFixture::Tool(QStringLiteral("dumpe2fs")),
                                   {iFixture.Joined(QStringLiteral("cut"))}, &layout),
             0);
    const QRegularExpressionMatch table =
        QRegularExpression(QStringLiteral("Group 1:.*?Inode table at (\\d+)"),
                           QRegularExpression::DotMatchesEverythingOption)
            .match(QString::fromUtf8(layout));
    QVERIFY(table.hasMatch());
    const qint64 offset = table.captured(1).toLongLong() * 1024;
    const int cutPart = int(offset / (2 << 20));
    const qint64 cutSize = offset % (2 << 20);
    QVERIFY(cutPart > 0 && cutPart + 1 < parts.size() && cutSize > 0);
    QList<qint64> sizes = Sizes(parts);
    sizes[cutPart] = cutSize;

    const QString real = iFixture.FilePath(QStringLiteral("system-e2fsck"));
    QVERIFY(QFile::copy(system, real));
    const QString step = iFixture.FilePath(QStringLiteral("cutting-e2fsck"));
    QVERIFY(CardImageFixture::Populate(
        iFixture.Path(),
        {{QStringLiteral("cutting-e2fsck"),
          QStringLiteral("#!/bin/sh\ntruncate -s %1 '%2' || exit 99\nexec '%3' \"$@\"\n")
              .arg(cutSize)
              .arg(parts.at(cutPart), real)
              .toUtf8()}}));
    QVERIFY(QFile::setPermissions(step, QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    QProcess checker;
    checker.start(unshare, {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                            QStringLiteral("sh"), QStringLiteral("-c"),
                            QStringLiteral("mount --bind \"$0\" \"$1\" && shift && exec \"$@\""), step, system,
                            kChecker, QStringLiteral("-f"), QStringLiteral("-y"), QStringLiteral("-v"), first});
    QVERIFY(checker.waitForFinished(120000));
    const QByteArray errors = checker.readAllStandardError();
    QCOMPARE(checker.exitStatus(), QProcess::NormalExit);
    // The checker met the cut part's missing blocks as read errors, and its
    // "repairs" of them as write errors: the check failed.
    QVERIFY2(checker.exitCode() & 8, errors.constData());
    QVERIFY2(errors.contains("reads or writes of the parts of"), errors.constData());
    QVERIFY2(errors.contains(QFile::encodeName(parts.at(cutPart)) + " changed its size during the check"),
             errors.constData());
    // No part was written past its end nor otherwise resized.
    QCOMPARE(Sizes(parts), sizes);
}

void tst_WholeImageCheck::killedUserCheckLeavesNoStaleView()
{
    if (::geteuid() != 0 || !QFileInfo::exists(QStringLiteral("/usr/bin/setpriv")))
        QSKIP("checking as an ordinary user needs root (to become nobody) and setpriv");
    // nobody's card and private folders, in a folder nobody can reach (not
    // below the test's own folders, which are root's alone).
    QTemporaryDir home(QStringLiteral("/tmp/stale-view.XXXXXX"));
    QVERIFY(home.isValid());
    const QString busy = BusyCard(QStringLiteral("users-card"));
    QVERIFY(!busy.isEmpty());
    const QString cards = home.filePath(QStringLiteral("card"));
    const QString temporary = home.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(cards) && QDir().mkpath(temporary));
    for (const QString& part : CardImageFixture::Parts(QFileInfo(busy).path()))
        QVERIFY(QFile::copy(part, cards + QLatin1Char('/') + QFileInfo(part).fileName()));
    const QString first = cards + QStringLiteral("/VORLIX.000");
    QCOMPARE(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("65534:65534"), home.path()}), 0);
    QVERIFY(QFile::setPermissions(home.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                   | QFileDevice::ExeGroup | QFileDevice::ExeOther));
    QVERIFY(QFile::setPermissions(temporary, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // Whatever this test leaves mounted there goes with it, also on failure.
    const auto unmount = qScopeGuard([&temporary] {
        for (const QString& folder : QDir(temporary).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            ::umount2(QFile::encodeName(temporary + QLatin1Char('/') + folder).constData(), MNT_DETACH);
    });
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    environment.insert(QStringLiteral("TMPDIR"), temporary);
    const auto asNobody = [&](QProcess& aProcess, const QStringList& aOptions) {
        aProcess.setProcessEnvironment(environment);
        aProcess.start(QStringLiteral("/usr/bin/setpriv"),
                       QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                   QStringLiteral("--clear-groups"), kChecker}
                           + aOptions + QStringList{first});
    };
    {
        QProcess probe;
        asNobody(probe, {QStringLiteral("-fn")});
        QVERIFY(probe.waitForFinished(120000));
        const QByteArray errors = probe.readAllStandardError();
        if (probe.exitCode() == 8 && (errors.contains("/dev/fuse") || errors.contains("mounting the view")))
            QSKIP(qPrintable(QStringLiteral("nobody cannot mount a FUSE view here: %1")
                                 .arg(QString::fromLocal8Bit(errors.trimmed()))));
        // 4: the damage found and left, as a read-only check does.
        QVERIFY2(probe.exitCode() == 4, errors.constData());
    }

    // A repair as nobody, killed while its checker is stopped.
    QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct Reaper
    {
        ~Reaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    } reaper;
    QProcess killed;
    asNobody(killed, {QStringLiteral("-f"), QStringLiteral("-y"), QStringLiteral("-v")});
    QVERIFY(killed.waitForStarted());
    const pid_t wrapper = pid_t(killed.processId());
    const QString system = CardImageFixture::Tool(QStringLiteral("e2fsck"));
    pid_t checker = 0;
    QElapsedTimer clock;
    clock.start();
    while (!checker && clock.elapsed() < 60000 && killed.state() == QProcess::Running) {
        for (pid_t child : Children(wrapper)) {
            if (Runs(child, system) && SignalIn(child, "SigCgt", SIGTERM) && ::kill(child, SIGSTOP) == 0)
                checker = child;
        }
    }
    QVERIFY2(checker, "the check was not caught while it ran");
    // fusermount3, which waits to unmount the view once it is orphaned.
    QList<pid_t> others = Children(wrapper);
    others.removeAll(checker);
    killed.kill();
    QVERIFY(killed.waitForFinished());
    QVERIFY(Reap(checker, 60000) != -1);
    for (pid_t other : others)
        Reap(other, 60000);
    if (!ViewMounted())
        QSKIP("the killed check's view went by itself here (auto_unmount): nothing stale to remove");
    const QStringList stale = QDir(temporary).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(stale.size(), 1);

    // Beside it, a mount of another kind on a folder named like a gone
    // checker's: the next check leaves it.
    const QString other = temporary + QStringLiteral("/vorlix-image-check.%1.AAAAAA").arg(wrapper);
    QVERIFY(QDir().mkpath(other));
    const bool otherMounted = ::mount("rd-other", QFile::encodeName(other).constData(), "tmpfs", 0, "size=64k") == 0;

    QProcess next;
    asNobody(next, {QStringLiteral("-f"), QStringLiteral("-y"), QStringLiteral("-v")});
    QVERIFY(next.waitForFinished(120000));
    QVERIFY2(next.exitCode() == 0 || next.exitCode() == 1, next.readAllStandardError().constData());
    QVERIFY2(!ViewMounted(), "the killed check's view is still mounted");
    QVERIFY(!QDir(temporary).exists(stale.first()));
    if (otherMounted) {
        QFile mounts(QStringLiteral("/proc/self/mountinfo"));
        QVERIFY(mounts.open(QIODevice::ReadOnly));
        QVERIFY2(mounts.readAll().contains(QFile::encodeName(other)), "another mount was removed");
    }
    const QString joined = iFixture.FilePath(QStringLiteral("users-card.joined"));
    QVERIFY(CardImageFixture::Join(CardImageFixture::Parts(cards), joined));
    QCOMPARE(CardImageFixture::Fsck(joined), 0);
}

void tst_WholeImageCheck::liveCheckInAnotherPidNamespaceStays_data()
{
    QTest::addColumn<bool>("asNobody");
    QTest::newRow("as root, in a mount namespace of its own") << false;
    QTest::newRow("as an ordinary user, with a shared view") << true;
}

void tst_WholeImageCheck::liveCheckInAnotherPidNamespaceStays()
{
    QFETCH(bool, asNobody);
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (::geteuid() != 0 || unshare.isEmpty()
        || QProcess::execute(unshare, {QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("true")}) != 0)
        QSKIP("no PID namespace can be made here (it needs root and unshare): a check in another PID namespace "
              "cannot be started");
    if (asNobody && !QFileInfo::exists(QStringLiteral("/usr/bin/setpriv")))
        QSKIP("checking as an ordinary user needs setpriv");
    // The process number the live check gets in its namespace: one that no
    // process has here, so that judged by its number the check is gone.
    QFile maximum(QStringLiteral("/proc/sys/kernel/pid_max"));
    QVERIFY(maximum.open(QIODevice::ReadOnly));
    pid_t number = pid_t(maximum.readAll().trimmed().toInt()) - 2;
    while (number > 300 && (::kill(number, 0) == 0 || errno != ESRCH))
        --number;
    QVERIFY(number > 300);

    // The cards and private folders in a folder the checking user owns.
    QTemporaryDir home(QStringLiteral("/tmp/live-view.XXXXXX"));
    QVERIFY(home.isValid());
    const QString busy = BusyCard(QStringLiteral("live-card"));
    const QString other = Card(SpreadFiles(), QStringLiteral("other-card"), 2 << 20);
    QVERIFY(!busy.isEmpty() && !other.isEmpty());
    const QString temporary = home.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(temporary));
    QStringList firsts;
    for (const QString& card : {busy, other}) {
        const QString folder = home.filePath(QFileInfo(QFileInfo(card).path()).fileName());
        QVERIFY(QDir().mkpath(folder));
        for (const QString& part : CardImageFixture::Parts(QFileInfo(card).path()))
            QVERIFY(QFile::copy(part, folder + QLatin1Char('/') + QFileInfo(part).fileName()));
        firsts << folder + QStringLiteral("/VORLIX.000");
    }
    if (asNobody) {
        QCOMPARE(QProcess::execute(QStringLiteral("chown"),
                                   {QStringLiteral("-R"), QStringLiteral("65534:65534"), home.path()}),
                 0);
        QVERIFY(QFile::setPermissions(home.path(),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                          | QFileDevice::ExeGroup | QFileDevice::ExeOther));
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    environment.insert(QStringLiteral("TMPDIR"), temporary);
    const QStringList user = asNobody ? QStringList{QStringLiteral("/usr/bin/setpriv"), QStringLiteral("--reuid=65534"),
                                                    QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")}
                                      : QStringList();
    if (asNobody) {
        QProcess probe;
        probe.setProcessEnvironment(environment);
        probe.start(user.first(), user.mid(1) + QStringList{kChecker, QStringLiteral("-fn"), firsts.at(1)});
        QVERIFY(probe.waitForFinished(120000));
        const QByteArray errors = probe.readAllStandardError();
        if (probe.exitCode() == 8 && (errors.contains("/dev/fuse") || errors.contains("mounting the view")))
            QSKIP(qPrintable(QStringLiteral("nobody cannot mount a FUSE view here: %1")
                                 .arg(QString::fromLocal8Bit(errors.trimmed()))));
        QVERIFY2(probe.exitCode() == 0, errors.constData());
    }

    // The live check: a repair in a PID namespace of its own, where it runs
    // as process <number>; its checker is caught and stopped mid-way.
    QProcess live;
    live.setProcessEnvironment(environment);
    live.start(
        unshare,
        QStringList{QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("--kill-child"),
                    QStringLiteral("sh"), QStringLiteral("-c"),
                    QStringLiteral("echo \"$0\" > /proc/sys/kernel/ns_last_pid && { \"$@\" & wait $!; }"),
                    QString::number(number - 1)}
            + user
            + QStringList{kChecker, QStringLiteral("-f"), QStringLiteral("-y"), QStringLiteral("-v"), firsts.at(0)});
    QVERIFY(live.waitForStarted());
    const pid_t started = pid_t(live.processId());
    // Whatever happens, the namespace ends with the test and leaves nothing
    // mounted.
    const auto end = qScopeGuard([&] {
        for (pid_t pid : Descendants(started))
            ::kill(pid, SIGCONT);
        live.kill();
        live.waitForFinished();
        for (const QString& folder : QDir(temporary).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            ::umount2(QFile::encodeName(temporary + QLatin1Char('/') + folder + QStringLiteral("/view")).constData(),
                      MNT_DETACH);
    });
    const QString system = CardImageFixture::Tool(QStringLiteral("e2fsck"));
    pid_t wrapper = 0;
    pid_t checker = 0;
    QElapsedTimer clock;
    clock.start();
    while (!checker && clock.elapsed() < 60000 && live.state() == QProcess::Running) {
        for (pid_t pid : Descendants(started)) {
            if (Runs(pid, kChecker))
                wrapper = pid;
        }
        for (pid_t child : wrapper ? Children(wrapper) : QList<pid_t>()) {
            if (Runs(child, system) && SignalIn(child, "SigCgt", SIGTERM) && ::kill(child, SIGSTOP) == 0)
                checker = child;
        }
    }
    QVERIFY2(checker, "the live check was not caught while it ran");
    const QStringList folders = QDir(temporary).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(folders, QStringList(QStringLiteral("vorlix-image-check.%1.").arg(number) + folders.value(0).right(6)));
    // Judged by its number, the live check is gone here.
    QVERIFY(::kill(number, 0) != 0 && errno == ESRCH);
    QVERIFY(ViewMountedFor(wrapper));

    // Another check of the same user meanwhile.
    QProcess next;
    next.setProcessEnvironment(environment);
    const QStringList command
        = user + QStringList{kChecker, QStringLiteral("-f"), QStringLiteral("-y"), QStringLiteral("-v"), firsts.at(1)};
    next.start(command.first(), command.mid(1));
    QVERIFY(next.waitForFinished(120000));
    QVERIFY2(next.exitCode() == 0, next.readAllStandardError().constData());

    // The live check kept its folder and its view, and finishes its repair.
    const bool folderKept = QDir(temporary).exists(folders.first());
    const bool viewKept = ViewMountedFor(wrapper);
    QCOMPARE(::kill(checker, SIGCONT), 0);
    QVERIFY(live.waitForFinished(120000));
    const QByteArray errors = live.readAllStandardError();
    QCOMPARE(live.exitStatus(), QProcess::NormalExit);
    QVERIFY2(live.exitCode() == 1,
             qPrintable(QStringLiteral("exit code %1: %2")
                            .arg(live.exitCode())
                            .arg(QString::fromLocal8Bit(errors.right(600))))); // repaired
    QVERIFY2(folderKept, "the live check's folder was removed");
    QVERIFY2(viewKept, "the live check's view was unmounted");
    QCOMPARE(QDir(temporary).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    const QString joined = iFixture.FilePath(QStringLiteral("live-card.joined"));
    QVERIFY(CardImageFixture::Join(CardImageFixture::Parts(QFileInfo(firsts.at(0)).path()), joined));
    QCOMPARE(CardImageFixture::Fsck(joined), 0);
}

// Last: it moves this process into a mount namespace of its own.
void tst_WholeImageCheck::viewsOfTheEarlierVersion()
{
    const QString unavailable = EnterPrivateMountNamespace();
    if (!unavailable.isEmpty())
        QSKIP(qPrintable(unavailable));
    const QString card = Card(SpreadFiles(), QStringLiteral("earlier-card"), 2 << 20);
    QVERIFY(!card.isEmpty());
    QTemporaryDir home(QStringLiteral("/tmp/earlier-views.XXXXXX"));
    QVERIFY(home.isValid());
    const QString temporary = home.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(temporary));
    // The earlier version's views, mounted on the private folder itself
    // with no lock file: one whose check was killed (no longer connected),
    // one whose check still runs and does not answer.
    const QString endedFolder = temporary + QStringLiteral("/vorlix-image-check.%1.AAAAAA").arg(::getpid());
    const QString liveFolder = temporary + QStringLiteral("/vorlix-image-check.%1.BBBBBB").arg(::getpid());
    StallingMount ended(endedFolder, home.filePath(QStringLiteral("ended.stall")),
                        home.filePath(QStringLiteral("ended")));
    StallingMount live(liveFolder, home.filePath(QStringLiteral("live.stall")), home.filePath(QStringLiteral("live")));
    const QStringList asView{QStringLiteral("--stall"), QStringLiteral("all"), QStringLiteral("--type"),
                             QStringLiteral("vorlix-image"), QStringLiteral("--leave-mount")};
    for (StallingMount* view : {&ended, &live}) {
        const QString error = view->Start(asView);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    QCOMPARE(::kill(pid_t(ended.Pid()), SIGKILL), 0);
    QTRY_VERIFY(!ended.IsRunning());
    QVERIFY(live.Stall());
    const auto mounted = [](const QString& aFolder) {
        QFile mounts(QStringLiteral("/proc/self/mountinfo"));
        return mounts.open(QIODevice::ReadOnly) && mounts.readAll().contains(" " + QFile::encodeName(aFolder) + " ");
    };
    QVERIFY(mounted(endedFolder) && mounted(liveFolder));

    QProcess check;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    environment.insert(QStringLiteral("TMPDIR"), temporary);
    check.setProcessEnvironment(environment);
    check.start(kChecker, {QStringLiteral("-f"), QStringLiteral("-y"), QStringLiteral("-v"), card});
    QVERIFY(check.waitForStarted());
    const pid_t wrapper = pid_t(check.processId());
    const auto resume = qScopeGuard([wrapper] {
        for (pid_t pid : Descendants(wrapper))
            ::kill(pid, SIGCONT);
    });

    // The child that asked the live view is still waiting in it when the
    // system's checker starts; the system's checker is held there.
    const QString system = CardImageFixture::Tool(QStringLiteral("e2fsck"));
    pid_t checker = 0;
    pid_t asking = 0;
    QElapsedTimer clock;
    clock.start();
    while (!checker && clock.elapsed() < 60000 && check.state() == QProcess::Running) {
        for (pid_t child : Children(wrapper)) {
            if (Runs(child, system) && ::kill(child, SIGSTOP) == 0)
                checker = child;
        }
        ::usleep(1000);
    }
    QVERIFY2(checker, "the system's checker was not caught while it ran");
    for (pid_t child : Children(wrapper)) {
        if (child != checker && Runs(child, kChecker))
            asking = child;
    }
    QVERIFY2(asking, "no child of the checker waits on the live view");
    // It holds none of the checker's descriptors (the pipes to this test,
    // the card's parts): its standard ones are /dev/null, the rest is the
    // pipe it would answer on, which the checker has closed.
    const QMap<int, QString> ours = DescriptorTargets(wrapper);
    const QMap<int, QString> its = DescriptorTargets(asking);
    QVERIFY(ours.value(1).startsWith(QLatin1String("pipe:")));
    for (int fd : {0, 1, 2})
        QCOMPARE(its.value(fd), QStringLiteral("/dev/null"));
    QCOMPARE(its.size(), 4);
    for (auto it = its.cbegin(); it != its.cend(); ++it) {
        if (it.key() > 2)
            QVERIFY2(!ours.values().contains(it.value()), qPrintable(it.value()));
    }

    // The live view answers at last: the killed child ends and is reaped
    // while the checker still runs.
    live.Release();
    QTRY_VERIFY(!Children(wrapper).contains(asking));
    QVERIFY(StateOf(asking).isEmpty());
    for (pid_t child : Children(wrapper))
        QVERIFY(StateOf(child) != "Z");
    QCOMPARE(::kill(checker, SIGCONT), 0);
    QVERIFY(check.waitForFinished(120000));
    QVERIFY2(check.exitCode() == 0, check.readAllStandardError().constData());
    QVERIFY2(!mounted(endedFolder), "the killed check's view is still mounted");
    QVERIFY(!QFileInfo::exists(endedFolder));
    QVERIFY2(mounted(liveFolder), "the live check's view was unmounted");
    QVERIFY(QFileInfo::exists(liveFolder));
}

QTEST_GUILESS_MAIN(tst_WholeImageCheck)
#include "tst_WholeImageCheck.moc"
