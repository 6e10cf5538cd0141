// The login-item helper and the launcher as programs, in a made-up
// application folder with a stand-in main program that records its
// arguments: the command words and their exit codes, one autostart entry
// however often "enable" runs, and the entry's command starting the
// launcher, which starts the main program with "-startwithoutDA" ("start-ck"
// with "-startda").
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// The blanks in the bundle's name make every path below it one that has to be quoted, in the
// autostart entry as well as in a shell.
const QString kContents = QStringLiteral("/Applications/Vorlix Rovanta Dizidov.app/Contents");

// Creates the parent folders first. A short write counts as a failure, and the owner's execute bit
// is added to the permissions the file already has.
bool WriteFile(const QString& aPath, const QByteArray& aData, bool aExecutable = false)
{
    QDir().mkpath(QFileInfo(aPath).path());
    QFile file(aPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(aData) != aData.size())
        return false;
    file.close();
    return !aExecutable || file.setPermissions(file.permissions() | QFile::ExeOwner);
}

// Rebuilds the tree by cutting the source prefix off each path: with source "/a/b", the file
// "/a/b/c/d" keeps "/c/d" and lands below the target. QFile::copy does not overwrite, so the
// target has to be fresh.
bool CopyFolder(const QString& aSource, const QString& aTarget)
{
    QDir().mkpath(aTarget);
    QDirIterator it(aSource, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = aTarget + path.mid(aSource.size());
        if (it.fileInfo().isDir() ? !QDir().mkpath(target) : !QFile::copy(path, target))
            return false;
    }
    return true;
}
} // namespace

// The made-up application folder is built once in initTestCase() and then only read. What a test
// changes, the autostart folder and the recorded arguments, is cleared by init() before each test,
// so the tests do not depend on their order.
class tst_LoginHelperPrograms : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void commandWords();
    void loginItemStartsMainProgram();
    void startCk();

private:
    int Helper(const QString& aCommand);
    QStringList Entries() const;
    QByteArray Recorded();

    QTemporaryDir iDir;
    QString iHelper;
    QString iRecord;
    QProcessEnvironment iEnvironment;
};

void tst_LoginHelperPrograms::initTestCase()
{
    QVERIFY(iDir.isValid());
    const QString contents = iDir.path() + kContents;
    iHelper = contents + QStringLiteral("/Resources/VorlixCaretakerLoginMac");
    // Writing an empty file creates the Resources folder. The file has to go again, because
    // QFile::copy refuses an existing target.
    QVERIFY(WriteFile(iHelper, QByteArray()));
    QFile::remove(iHelper);
    QVERIFY(QFile::copy(QStringLiteral(RD_BUNDLE_DIR "/Contents/Resources/VorlixCaretakerLoginMac"), iHelper));
    QVERIFY(CopyFolder(QStringLiteral(RD_BUNDLE_DIR "/Contents/MacOS/VorlixRovantaDizidovHelper.app"),
                       contents + QStringLiteral("/MacOS/VorlixRovantaDizidovHelper.app")));
    // The main program: named by Info.plist, records its arguments.
    QVERIFY(WriteFile(contents + QStringLiteral("/Info.plist"),
                      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
                      "<string>RovantaDizidov</string></dict></plist>\n"));
    iRecord = iDir.filePath(QStringLiteral("arguments"));
    // The script writes to a ".part" file and renames it, so a test polling the record sees either
    // no file or the whole list, never half of it.
    QVERIFY(WriteFile(contents + QStringLiteral("/MacOS/RovantaDizidov"),
                      "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + iRecord.toUtf8() + ".part'\nmv '" + iRecord.toUtf8() + ".part' '"
                          + iRecord.toUtf8() + "'\n",
                      true));
    // Only the helper runs with this environment. It sends the login entries to the temporary
    // folder instead of the real user's autostart folder.
    iEnvironment = QProcessEnvironment::systemEnvironment();
    iEnvironment.insert(QStringLiteral("XDG_CONFIG_HOME"), iDir.filePath(QStringLiteral("config")));
}

// A record left by an earlier test could satisfy the next comparison before the main program has
// even started, so it is removed here.
void tst_LoginHelperPrograms::init()
{
    QDir(iDir.filePath(QStringLiteral("config"))).removeRecursively();
    QFile::remove(iRecord);
}

// Gives -1 when the helper does not start, crashes or runs longer than 30 seconds. A normal exit
// code is never negative, so the two cannot be confused.
int tst_LoginHelperPrograms::Helper(const QString& aCommand)
{
    QProcess helper;
    helper.setProcessEnvironment(iEnvironment);
    helper.start(iHelper, {aCommand});
    if (!helper.waitForFinished(30000) || helper.exitStatus() != QProcess::NormalExit)
        return -1;
    return helper.exitCode();
}

QStringList tst_LoginHelperPrograms::Entries() const
{
    // Lists files of every kind, not just "*.desktop", so a stray file would fail the tests too. A
    // missing folder gives an empty list.
    return QDir(iDir.filePath(QStringLiteral("config/autostart"))).entryList(QDir::Files);
}

// Empty until the record exists, which lets QTRY_COMPARE keep asking.
QByteArray tst_LoginHelperPrograms::Recorded()
{
    QFile file(iRecord);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void tst_LoginHelperPrograms::commandWords()
{
    QCOMPARE(Helper(QStringLiteral("startupItem")), 0);
    QCOMPARE(Helper(QStringLiteral("enable")), 0);
    QCOMPARE(Helper(QStringLiteral("enable")), 0);
    QCOMPARE(Entries(), QStringList(QStringLiteral("VorlixRovantaDizidovHelper.desktop")));
    QCOMPARE(Helper(QStringLiteral("startupItem")), 100);
    QCOMPARE(Helper(QStringLiteral("startupItem-qdeck")), 0);
    // The words are case-sensitive: "Disable" leaves the entry in place, and "StartupItem" gives 0
    // where "startupItem" gives 100.
    QCOMPARE(Helper(QStringLiteral("Disable")), 0);
    QCOMPARE(Helper(QStringLiteral("StartupItem")), 0);
    QCOMPARE(Entries().size(), 1);
    QCOMPARE(Helper(QStringLiteral("disable")), 0);
    QCOMPARE(Entries(), QStringList());
    QCOMPARE(Helper(QStringLiteral("startupItem")), 0);
}

void tst_LoginHelperPrograms::loginItemStartsMainProgram()
{
    QCOMPARE(Helper(QStringLiteral("enable")), 0);
    QFile entry(iDir.filePath(QStringLiteral("config/autostart/VorlixRovantaDizidovHelper.desktop")));
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    // Session settings list the entry by the application's name and icon.
    QVERIFY2(text.contains(QStringLiteral("\nName=Rovanta Dizidov\nIcon=com.vorlix.RovantaDizidov\nComment=")),
             qPrintable(text));
    // Captures the path between the quotes in one piece, blanks included; an unquoted Exec line
    // does not match and fails the test.
    const QRegularExpressionMatch exec = QRegularExpression(QStringLiteral("\nExec=\"([^\"]+)\"\n")).match(text);
    QVERIFY(exec.hasMatch());
    // The session runs the entry's program: the launcher.
    QProcess launcher;
    launcher.start(exec.captured(1), QStringList());
    QVERIFY(launcher.waitForFinished(30000));
    QCOMPARE(launcher.exitCode(), 0);
    // The launcher may end before the main program has written its record, hence the polling.
    QTRY_COMPARE(Recorded(), QByteArray("-startwithoutDA\n"));
}

void tst_LoginHelperPrograms::startCk()
{
    QCOMPARE(Helper(QStringLiteral("start-ck")), 0);
    QTRY_COMPARE(Recorded(), QByteArray("-startda\n"));
}

QTEST_GUILESS_MAIN(tst_LoginHelperPrograms)
#include "tst_LoginHelperPrograms.moc"
