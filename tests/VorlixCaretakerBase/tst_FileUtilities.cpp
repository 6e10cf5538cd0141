// File times, locked state, permissions, free space and the system version.

#include "DiskSpace.h"
#include "FakeFileAttributes.h"
#include "FileInfoMac.h"
#include "FileUtilities.h"
#include "LogCapture.h"
#include "PlatformFactory.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace
{
// The path is returned even if the file could not be opened, so a failure here shows up in the
// caller's own checks. The file holds one byte.
QString MakeFile(const QTemporaryDir& dir, const QString& name)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("x");
    return path;
}

// Gives the permission bits alone: the mask drops the file type, so a regular file with st_mode
// 0100644 yields 0644. A failed stat yields 0, which looks the same as a file with no permissions.
mode_t Mode(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}
}

class tst_FileUtilities : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and each data row. The folder itself is shared
    // by all of them, so every test picks file names of its own.
    void init() { QVERIFY(iDir.isValid()); }

    void freeDiskSpace()
    {
        QVERIFY(DiskSpace::GetFreeDiskSpace(iDir.path()) > 0);
        // A path that does not exist and an empty path give -1, which a caller can tell from a
        // full disk (0).
        QCOMPARE(DiskSpace::GetFreeDiskSpace(iDir.filePath(QStringLiteral("missing/deeper"))), qint64(-1));
        QCOMPARE(DiskSpace::GetFreeDiskSpace(QString()), qint64(-1));

        // The fake is declared before the ScopedFactory and so is destroyed after it; the
        // installed factory never refers to a dead object.
        Platform::FakeFileAttributes fake;
        fake.SetFreeBytes(12345);
        Platform::ScopedFactory<Platform::IFileAttributes> installed(fake);
        QCOMPARE(DiskSpace::GetFreeDiskSpace(iDir.path()), qint64(12345));
        // The missing path still gives -1 although the fake has 12345 bytes to report.
        QCOMPARE(DiskSpace::GetFreeDiskSpace(iDir.filePath(QStringLiteral("missing"))), qint64(-1));
    }

    void times_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("valid");
        QTest::newRow("creation") << 0 << true;
        QTest::newRow("modification") << 1 << true;
        QTest::newRow("content modification") << 2 << true;
        QTest::newRow("no such time") << 5 << false;
    }

    void times()
    {
        QFETCH(int, type);
        QFETCH(bool, valid);
        const QString path = MakeFile(iDir, QStringLiteral("times-%1").arg(type));
        // The 125 milliseconds are part of the check: a time cut to whole seconds on its way to
        // the file and back would fail the comparison below.
        const QDateTime when = QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58, 125));
        const FileTimeType kind = FileTimeType(type);
        const bool set = FileUtilities::SetTime(path, when, kind, true);
        // Only a refused creation time leads to a skip. For the modification rows a false result
        // is a real failure, and for type 5 it is the expected one.
        if (type == FileCreationTime && !set && valid)
            QSKIP("this file system keeps no extended attributes");
        QCOMPARE(set, valid);
        QCOMPARE(FileUtilities::GetTime(path, kind, true), valid ? when : QDateTime());
    }

    void timesOfAMissingFile()
    {
        const QString path = iDir.filePath(QStringLiteral("missing"));
        for (int type : {0, 1}) {
            QVERIFY(!FileUtilities::SetTime(path, QDateTime::currentDateTime(), FileTimeType(type), false));
            QVERIFY(!FileUtilities::GetTime(path, FileTimeType(type), false).isValid());
        }
        QVERIFY(!FileUtilities::SetReadOnlyFlag(path, false));
        // A failed call must not leave a new file behind.
        QVERIFY(!QFileInfo::exists(path));
    }

    // Without a recorded time the creation time is the file's birth.
    void creationTimeOfANewFile()
    {
        // Two seconds of slack on either side allow for file times that are coarser than the clock
        // read here.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-2);
        const QString path = MakeFile(iDir, QStringLiteral("new"));
        const QDateTime created = FileUtilities::GetTime(path, FileCreationTime, false);
        if (!created.isValid())
            QSKIP("this file system records no birth time");
        QVERIFY(created >= before && created <= QDateTime::currentDateTime().addSecs(2));
    }

    void readOnlyFlag()
    {
        const QString path = MakeFile(iDir, QStringLiteral("locked"));
        // This is mode 0624. Locking clears the write bits of owner and group, giving 0404;
        // unlocking gives write back to the owner alone, giving 0604, so the group's write bit is
        // not restored.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::WriteGroup | QFile::ReadOther));
        QVERIFY(FileUtilities::SetReadOnlyFlag(path, true));
        QCOMPARE(Mode(path), mode_t(0404));
        QVERIFY(FileUtilities::SetReadOnlyFlag(path, false));
        QCOMPARE(Mode(path), mode_t(0604));
    }

    void readOnlyFlagFailure()
    {
        LogCapture capture;
        capture.Text();
        const QString path = MakeFile(iDir, QStringLiteral("refused"));
        Platform::FakeFileAttributes fake;
        fake.SetFailing(true);
        {
            Platform::ScopedFactory<Platform::IFileAttributes> installed(fake);
            QVERIFY(!FileUtilities::SetReadOnlyFlag(path, false));
        }
        // The last entry is dropped unchecked. What remains must be exactly these two lines in
        // this order: the call with its arguments, then the warning.
        QStringList lines = capture.Lines();
        lines.removeLast();
        QCOMPARE(lines, QStringList({"|20|Debug|FileUtilities::SetReadOnlyFlag|Path: " + path + ", flag: 0",
                                     "|30|Warning|FileUtilities::SetReadOnlyFlag|Failed to reset readonly flag value 0"}));
    }

    // A file its owner can both read and write is left alone, execute bits included. Otherwise the
    // mode becomes exactly 0644 instead of gaining the missing bits: 0500 loses its execute bit,
    // and 0277 is reset because the owner cannot read it.
    void resetReadonlyFlags_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::addColumn<bool>("changed");
        QTest::newRow("rwxr-xr-x kept") << 0755 << 0755 << false;
        QTest::newRow("r--r--r--") << 0444 << 0644 << true;
        QTest::newRow("-w-rwxrwx") << 0277 << 0644 << true;
        QTest::newRow("r-x------") << 0500 << 0644 << true;
    }

    void resetReadonlyFlags()
    {
        QFETCH(int, before);
        QFETCH(int, after);
        QFETCH(bool, changed);
        LogCapture capture;
        capture.Text();
        const QString path = MakeFile(iDir, QStringLiteral("perm-%1").arg(before, 0, 8));
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(before)), 0);
        // Taken before the call, which may change it. The log holds Qt's permission flags as a
        // decimal number, and their bits are laid out differently from those of mode_t.
        const int qtPermissions = int(QFileInfo(path).permissions());
        FileUtilities::ResetReadonlyFlags(path);
        QCOMPARE(int(Mode(path)), after);
        QVERIFY(QFileInfo(path).isWritable());
        const QStringList lines = capture.Lines();
        QVERIFY(lines.contains("|25|Trace|ResetReadonlyFlags|permissions " + QString::number(qtPermissions)));
        QCOMPARE(lines.contains("|25|Trace|ResetReadonlyFlags|Setting file " + path + " read/write "), changed);
    }

    // Both numbers are needed for a result: "12" gives 0 and 0, not 12 and 0. Whatever follows the
    // minor number is ignored, as in "6.1.0-18-amd64".
    void osVersion_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::newRow("macOS style") << "10.13.6" << 10 << 13;
        QTest::newRow("kernel") << "6.1.0-18-amd64" << 6 << 1;
        QTest::newRow("empty") << "" << 0 << 0;
        QTest::newRow("no minor") << "12" << 0 << 0;
        QTest::newRow("text") << "unknown" << 0 << 0;
    }

    void osVersion()
    {
        QFETCH(QString, text);
        QFETCH(int, major);
        QFETCH(int, minor);
        QCOMPARE(FileInfoMac::ParseVersion(text), qMakePair(major, minor));
        QVERIFY(FileInfoMac::GetOSVersion().first > 0);
    }

private:
    // Removed with its contents when the test object is destroyed.
    QTemporaryDir iDir;
};

QTEST_GUILESS_MAIN(tst_FileUtilities)
#include "tst_FileUtilities.moc"
