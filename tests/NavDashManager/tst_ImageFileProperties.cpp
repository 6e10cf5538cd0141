// The part files of a card image and their locked flag, on real folders: what
// counts as a part, clearing and setting the flag (and leaving a part that
// already has the wanted state alone), the first failure stopping the walk,
// and the listing and sizes.
#include "FakeFileAttributes.h"
#include "HookedSingleton.h"
#include "ImageFileProperties.h"
#include "LogCapture.h"
#include "PlatformFactory.h"
#include "SingletonHook.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

namespace
{
// With aFollow the mode of a link's target is read, without it that of the link itself. The mask
// drops the file type and keeps the permission bits. A failed call gives mode_t(-1), which no
// masked mode can equal, so a path that has vanished differs from every mode noted earlier.
mode_t Mode(const QString& aPath, bool aFollow)
{
    struct stat st;
    const QByteArray path = QFile::encodeName(aPath);
    const int done = aFollow ? ::stat(path.constData(), &st) : ::lstat(path.constData(), &st);
    return done == 0 ? st.st_mode & 07777 : mode_t(-1);
}

// Runs in another working folder for the object's life.
class WorkingFolder
{
public:
    // The working folder belongs to the whole process. The old one is noted in the initializer
    // list, before the body changes it, and the destructor goes back to it even when a failed
    // check leaves the test early.
    explicit WorkingFolder(const QString& aPath)
        : iPrevious(QDir::currentPath())
    {
        QDir::setCurrent(aPath);
    }
    ~WorkingFolder() { QDir::setCurrent(iPrevious); }

private:
    const QString iPrevious;
};

// Creates or overwrites a file of aBytes bytes. A failed QVERIFY in here returns from this helper
// only: the test is marked as failed, but its caller runs on.
void Touch(const QString& aPath, int aBytes = 1, bool aLocked = false)
{
    QFile file(aPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(aBytes, 'x'));
    file.close();
    // Comes last, as a file without write permission could not be opened for writing by an
    // ordinary user.
    file.setPermissions(aLocked ? QFile::ReadOwner : QFile::ReadOwner | QFile::WriteOwner);
}
} // namespace

class tst_ImageFileProperties : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        iHook.reset(new SingletonHook);
        HookedSingleton::InstallHook(iHook.get());
        iLog.reset(new LogCapture);
    }

    // A part is a name that begins with "VORLIX." in this letter case, with anything after the
    // dot. "VORLIX" without a dot and "vorlix.001" are therefore none, while a folder named
    // "VORLIX.dir" is listed among the parts.
    void whatCountsAsAPart_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("parts");
        QTest::addColumn<bool>("answer");

        QTest::newRow("two parts") << QStringList{"VORLIX.000", "VORLIX.001"} << QStringList{}
                                   << QStringList{"VORLIX.000", "VORLIX.001"} << true;
        QTest::newRow("letters after the dot, a folder, other case")
            << QStringList{"VORLIX.000", "VORLIX.abc", "vorlix.001", "VORLIX"} << QStringList{"VORLIX.dir"}
            << QStringList{"VORLIX.000", "VORLIX.abc", "VORLIX.dir"} << true;
        // With nothing to change the answer is false, so a caller can tell a folder without parts
        // from one whose parts are all writable.
        QTest::newRow("no part") << QStringList{"other.000"} << QStringList{} << QStringList{} << false;
        QTest::newRow("empty folder") << QStringList{} << QStringList{} << QStringList{} << false;
    }

    void whatCountsAsAPart()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, folders);
        QFETCH(QStringList, parts);
        QFETCH(bool, answer);

        QTemporaryDir dir;
        // All files start locked. After the flag is cleared, those still locked are the ones that
        // were not taken for parts.
        for (const QString& name : files)
            Touch(dir.filePath(name), 1, true);
        for (const QString& name : folders)
            QVERIFY(QDir(dir.path()).mkdir(name));
        ImageFileProperties image(dir.filePath(QStringLiteral("VORLIX.000")));
        QCOMPARE(image.SetReadOnlyFlag(false), answer);
        for (const QString& name : files)
            QCOMPARE(ImageFileProperties::IsLocked(dir.filePath(name)), !parts.contains(name));
        QStringList listed;
        for (const QString& path : image.GetImageFiles())
            listed << QFileInfo(path).fileName();
        // Sorted because the listing promises no order, while the expected names are written in
        // order.
        listed.sort();
        // The listing depends on the image file itself: if VORLIX.000 is not there, it is empty.
        QCOMPARE(listed, files.contains(QStringLiteral("VORLIX.000")) ? parts : QStringList());
    }

    void lockUnlockAndLeaveAlone()
    {
        QTemporaryDir dir;
        Touch(dir.filePath(QStringLiteral("VORLIX.000")), 3, true);
        Touch(dir.filePath(QStringLiteral("VORLIX.001")), 5, true);
        ImageFileProperties image(dir.filePath(QStringLiteral("VORLIX.000")));
        iLog->Text();
        QVERIFY(image.SetReadOnlyFlag(false));
        // One line for each part that was changed. Reading the log here also empties it, so the
        // check after the second call sees only that call's lines.
        QCOMPARE(iLog->Text().count(QStringLiteral("|Information|ImageFileProperties::SetReadOnlyFlag|Path: ")), 2);
        // Both writable now: nothing is written the second time.
        QVERIFY(image.SetReadOnlyFlag(false));
        const QString log = iLog->Text();
        QVERIFY(!log.contains(QStringLiteral("|Path: ")));
        QCOMPARE(log.count(QStringLiteral("already has read only flag set as 0")), 2);
        QVERIFY(image.SetReadOnlyFlag(true));
        QVERIFY(ImageFileProperties::IsLocked(dir.filePath(QStringLiteral("VORLIX.001"))));
        // 3 and 5 bytes make 8: the size is the sum over the parts and can be taken while they are
        // locked.
        QCOMPARE(image.GetTotalFilesSize(), qint64(8));
    }

    void firstFailureStopsTheWalk()
    {
        QTemporaryDir dir;
        Touch(dir.filePath(QStringLiteral("VORLIX.000")), 1, true);
        Touch(dir.filePath(QStringLiteral("VORLIX.001")), 1, true);
        Touch(dir.filePath(QStringLiteral("VORLIX.002")), 1, true);
        // A part that cannot be unlocked, as on a write-protected card.
        auto attributes = std::make_shared<Platform::FakeFileAttributes>();
        // The other two parts can be changed as usual; only this one refuses.
        attributes->SetReadOnly(dir.filePath(QStringLiteral("VORLIX.001")));
        Platform::ScopedFactory<Platform::IFileAttributes> guard(attributes);
        // The order in which a folder lists its entries is up to the file system, so the test asks
        // for it, unsorted, and does not assume 000, 001, 002. The result has to be the order in
        // which the walk meets the parts.
        const QStringList order =
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                       QDir::Unsorted);
        ImageFileProperties image(dir.filePath(QStringLiteral("VORLIX.000")));
        iLog->Text();
        QVERIFY(!image.SetReadOnlyFlag(false));
        QVERIFY(iLog->Text().contains(QStringLiteral("|Warning|ImageFileProperties::SetReadOnlyFlag|Failed to reset "
                                                     "readonly flag")));
        const int failing = order.indexOf(QStringLiteral("VORLIX.001"));
        for (int i = 0; i < order.size(); ++i) {
            // Example: in the order 002, 001, 000 the failing index is 1. Part 002 at index 0 was
            // unlocked before the failure, and part 000 at index 2 must still be locked. The
            // failing part itself is left out.
            if (i == failing)
                continue;
            // Changed before the failure, untouched after it.
            QCOMPARE(ImageFileProperties::IsLocked(dir.filePath(order.at(i))), i > failing);
        }
    }

    // A card's entries named like parts that are links (to a user's file and
    // folder, to the program's working folder), a pipe, a folder: locking
    // and unlocking change the card's own parts and nothing outside the
    // card, and no entry makes the call wait.
    void nothingOutsideTheCardChanges()
    {
        QTemporaryDir dir;
        const QString card = dir.filePath(QStringLiteral("card"));
        const QString outside = dir.filePath(QStringLiteral("outside"));
        const QString working = dir.filePath(QStringLiteral("working"));
        for (const QString& folder : {card, outside + QStringLiteral("/folder"), working})
            QVERIFY(QDir().mkpath(folder));
        Touch(card + QStringLiteral("/VORLIX.000"), 3, true);
        Touch(card + QStringLiteral("/VORLIX.001"), 3, true);
        Touch(outside + QStringLiteral("/locked"), 1, true);
        Touch(outside + QStringLiteral("/writable"), 1, false);
        QVERIFY(QDir(card).mkdir(QStringLiteral("VORLIX.dir")));
        // Without write permission the pipe looks like a locked part, so unlocking has a reason to
        // act on it. Opening a pipe for reading blocks until a writer comes, and here none ever
        // does.
        QVERIFY(::mkfifo(QFile::encodeName(card + QStringLiteral("/VORLIX.fifo")).constData(), 0444) == 0);
        // One target is locked and one writable, so that clearing as well as setting the flag
        // would show if it went through a link. "VORLIX.gone" points to nothing, and the link into
        // /proc leads to whatever folder the process works in.
        const QMap<QString, QString> links{{QStringLiteral("VORLIX.locked"), outside + QStringLiteral("/locked")},
                                           {QStringLiteral("VORLIX.writable"), outside + QStringLiteral("/writable")},
                                           {QStringLiteral("VORLIX.folder"), outside + QStringLiteral("/folder")},
                                           {QStringLiteral("VORLIX.cwd"), QStringLiteral("/proc/self/cwd")},
                                           {QStringLiteral("VORLIX.gone"), outside + QStringLiteral("/gone")}};
        for (auto it = links.cbegin(); it != links.cend(); ++it)
            QVERIFY(QFile::link(it.value(), card + QLatin1Char('/') + it.key()));
        // Makes "VORLIX.cwd" lead to the folder "working", whose mode is watched. The object is
        // declared after the temporary folder and so is destroyed first: the process has left the
        // folder by the time it is removed.
        const WorkingFolder inWorking(working);

        // Everything but the two parts, as it is now (links as links, their
        // targets as the targets).
        const QStringList untouched{outside + QStringLiteral("/locked"), outside + QStringLiteral("/writable"),
                                    outside + QStringLiteral("/folder"), working, card + QStringLiteral("/VORLIX.dir"),
                                    card + QStringLiteral("/VORLIX.fifo")};
        // Taken after the whole set-up and before the first call, following links, so it holds the
        // modes of the real targets.
        QMap<QString, mode_t> before;
        for (const QString& path : untouched)
            before.insert(path, Mode(path, true));

        ImageFileProperties image(card + QStringLiteral("/VORLIX.000"));
        // The parts start locked, so each of the three passes changes them: unlock, lock, unlock
        // again.
        for (const bool locked : {false, true, false}) {
            // True is expected although the card holds links, a pipe and a folder: an entry that
            // is left alone does not count as a failure.
            QVERIFY(image.SetReadOnlyFlag(locked));
            for (const QString& part : {QStringLiteral("/VORLIX.000"), QStringLiteral("/VORLIX.001")})
                QCOMPARE(ImageFileProperties::IsLocked(card + part), locked);
            for (const QString& path : untouched)
                QVERIFY2(Mode(path, true) == before.value(path), qPrintable(path));
        }
        QVERIFY(ImageFileProperties::IsLocked(outside + QStringLiteral("/locked")));
        QVERIFY(!ImageFileProperties::IsLocked(outside + QStringLiteral("/writable")));
    }

    // Changing the flag works on the folder's parts and does not need VORLIX.000 itself. The
    // listing and the size do: with only VORLIX.001 there, they give no files and 0 bytes,
    // although that part holds 4.
    void missingImageFileWithParts()
    {
        QTemporaryDir dir;
        Touch(dir.filePath(QStringLiteral("VORLIX.001")), 4, true);
        ImageFileProperties image(dir.filePath(QStringLiteral("VORLIX.000")));
        QVERIFY(image.SetReadOnlyFlag(false));
        QVERIFY(image.GetImageFiles().isEmpty());
        QCOMPARE(image.GetTotalFilesSize(), qint64(0));
        // A folder that does not exist answers false, as one without parts does.
        QVERIFY(!ImageFileProperties(dir.filePath(QStringLiteral("none/VORLIX.000"))).SetReadOnlyFlag(true));
    }

private:
    // Declared before iLog and so destroyed after it; HookedSingleton is handed the bare pointer
    // only.
    std::unique_ptr<SingletonHook> iHook;
    std::unique_ptr<LogCapture> iLog;
};

QTEST_GUILESS_MAIN(tst_ImageFileProperties)
#include "tst_ImageFileProperties.moc"
