// The program's own folder (in the user's runtime folder, never a shared
// name under /tmp) and the version read from the application folder's
// Info.plist.
#include "FolderUtilities.h"

#include "FakeApplicationShell.h"
#include "PlatformFactory.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// Drives CreateTempFolder through the process environment and VersionFromInfoFile through small
// files written for the purpose. The folder tests point XDG_RUNTIME_DIR at a fresh temporary
// folder before the call, then compare the returned path, the reason and the console lines with
// what is on disk. The version test is table-driven: Qt Test runs versionFromInfo once for each
// row of versionFromInfo_data. In both halves failure shows as an empty result, not as an
// exception.
class tst_FolderUtilities : public QObject
{
    Q_OBJECT

private slots:
    void tempFolderIsPrivateAndRepeatable();
    void unusableFolderIsSaid();
    void versionFromInfo_data();
    void versionFromInfo();
};

void tst_FolderUtilities::tempFolderIsPrivateAndRepeatable()
{
    QTemporaryDir runtime;
    // A separate, empty folder for TMPDIR, so that the listing at the end shows whether anything
    // was created there.
    QTemporaryDir temp;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    const QString path = FolderUtilities::CreateTempFolder("RovantaDizidov");
    // In the runtime folder, whatever the temporary folder is.
    QCOMPARE(path, runtime.filePath(QStringLiteral("RovantaDizidov")));
    struct stat info;
    QCOMPARE(::stat(path.toLocal8Bit().constData(), &info), 0);
    // st_mode also carries the file type, so the mask keeps just the nine permission bits. 0700
    // leaves group and others without access.
    QCOMPARE(info.st_mode & 0777, mode_t(0700));
    // Twice: the same folder, nothing changes.
    QCOMPARE(FolderUtilities::CreateTempFolder("RovantaDizidov"), path);
    QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    qunsetenv("TMPDIR");
    qunsetenv("XDG_RUNTIME_DIR");
}

void tst_FolderUtilities::unusableFolderIsSaid()
{
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QFile taken(runtime.filePath(QStringLiteral("RovantaDizidov")));
    // Opening for writing creates the file, and this plain file now occupies the name the folder
    // would need.
    QVERIFY(taken.open(QIODevice::WriteOnly));
    taken.close();
    auto shell = std::make_shared<Platform::FakeApplicationShell>();
    // The fake shell has to be in place before the first call, because the expected console lines
    // are read from it.
    Platform::ScopedFactory<Platform::ApplicationShell> guard(shell);
    // The caller gets the reason, the console a line.
    QString reason;
    QCOMPARE(FolderUtilities::CreateTempFolder("RovantaDizidov", &reason), QString());
    QCOMPARE(reason, taken.fileName() + QStringLiteral(" is not a folder"));
    QCOMPARE(shell->consoleLines, QStringList(QStringLiteral("CreateTempFolder: RovantaDizidov: ") + reason));
    // The file in the way must survive: it is neither deleted nor replaced by a folder.
    QVERIFY(QFileInfo(taken.fileName()).isFile());
    qunsetenv("XDG_RUNTIME_DIR");

    // A name that is no plain path component makes nothing.
    QCOMPARE(FolderUtilities::CreateTempFolder("../elsewhere"), QString());
    // The list is cumulative: one line from the call above and one from this one.
    QCOMPARE(shell->consoleLines.size(), 2);
    QVERIFY(shell->consoleLines.last().startsWith(QLatin1String("CreateTempFolder: ../elsewhere")));
}

void tst_FolderUtilities::versionFromInfo_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("version");

    // Opens the plist and its outer dictionary; each row that uses it has to close both itself,
    // unless it is meant to be broken.
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    QTest::newRow("the build's file")
        << head + "<key>CFBundleExecutable</key><string>RovantaDizidov</string>\n"
                  "<key>CFBundleShortVersionString</key><string>1.2.3.4</string>\n"
                  "<key>LSUIElement</key><true/>\n</dict>\n</plist>\n"
        << QByteArray("1.2.3.4");
    // Only a key directly in the outer dictionary counts, so 9.9 must not be returned.
    QTest::newRow("key in a nested dictionary only")
        << head + "<key>Other</key><dict><key>CFBundleShortVersionString</key><string>9.9</string></dict>\n"
                  "</dict></plist>"
        << QByteArray();
    QTest::newRow("value of another kind") << head + "<key>CFBundleShortVersionString</key><true/></dict></plist>"
                                           << QByteArray();
    QTest::newRow("no such key") << head + "<key>CFBundleVersion</key><string>1.0</string></dict></plist>"
                                 << QByteArray();
    QTest::newRow("empty file") << QByteArray() << QByteArray();
    // The explicit length is needed because the data begins with a zero byte: without it the array
    // would end there and repeat the empty file row.
    QTest::newRow("not XML") << QByteArray("\x00\x01garbage", 9) << QByteArray();
    // The text 1.2 is already readable here, but a value whose element never closes must not pass
    // as a version.
    QTest::newRow("cut short") << head + "<key>CFBundleShortVersionString</key><string>1.2" << QByteArray();
}

void tst_FolderUtilities::versionFromInfo()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, version);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Info.plist"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    QCOMPARE(FolderUtilities::VersionFromInfoFile(path), version);
    // A path that does not exist gives the same empty answer as a file without the key.
    QCOMPARE(FolderUtilities::VersionFromInfoFile(folder.filePath(QStringLiteral("absent.plist"))), QByteArray());
    // A folder in the file's place.
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("dir.plist")));
    QCOMPARE(FolderUtilities::VersionFromInfoFile(folder.filePath(QStringLiteral("dir.plist"))), QByteArray());
}

QTEST_GUILESS_MAIN(tst_FolderUtilities)
#include "tst_FolderUtilities.moc"
