// The program's own folder, which holds the running instance's lock and
// socket, as an ordinary user (nobody) meets it on the test's X server: in
// the runtime folder (XDG_RUNTIME_DIR), or in the cache folder where no
// runtime folder is named, private to the user and gone when the program
// ends; and when another user took the name first (or a file or a symbolic
// link is there), a message says why the program does not start and it ends
// with 3, as a start from the desktop or by the updater does; a signal that
// ends the message (a logout) ends it with the signal's number, as it ends
// the running program. A later start whose request the running one does not
// take says so and ends with 4.
#include "ProgramInstallation.h"
#include "ProgramWindows.h"

#include <QLockFile>

#include <sys/stat.h>

namespace {

const uint kNobody = 65534;
const char kXdotool[] = "/usr/bin/xdotool";

QString Run(const QStringList& aArguments)
{
    return XTool("xdotool", aArguments);
}

} // namespace

class tst_ProgramInstanceFolder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void folderOfItsOwn_data();
    void folderOfItsOwn();
    void takenFolderIsSaid_data();
    void takenFolderIsSaid();
    void folderProblemEndsOnSignal_data();
    void folderProblemEndsOnSignal();
    void requestNotTakenIsSaid();
};

void tst_ProgramInstanceFolder::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("starting the program as another user needs root");
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/setpriv")) || !QFileInfo::exists(QLatin1String(kXdotool))
        || !QFileInfo::exists(QStringLiteral("/usr/bin/xprop")))
        QSKIP("setpriv (util-linux), xdotool or xprop (x11-utils) is missing (scripts/install-deps)");
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X server (run under xvfb-run)");
}

void tst_ProgramInstanceFolder::folderOfItsOwn_data()
{
    QTest::addColumn<bool>("runtime");
    QTest::addColumn<QString>("folder");
    QTest::newRow("in the runtime folder") << true << "run/RovantaDizidov";
    QTest::newRow("no runtime folder: in the cache folder") << false << "home/.cache/RovantaDizidov";
}

void tst_ProgramInstanceFolder::folderOfItsOwn()
{
    QFETCH(bool, runtime);
    QFETCH(QString, folder);
    // Without a runtime folder named, the session's one of the user comes
    // first, which this machine has not for nobody.
    if (!runtime && QFileInfo::exists(QStringLiteral("/run/user/%1").arg(kNobody)))
        QSKIP("this machine has a session's runtime folder for nobody (/run/user/65534)");
    Installation installation("1.2.3.4", "[App]\nVersion=1.2.3.4\n");
    if (!runtime)
        installation.RemoveEnvironment(QStringLiteral("XDG_RUNTIME_DIR"));
    QVERIFY(installation.RunAs(kNobody));
    const QString path = installation.Root() + QLatin1Char('/') + folder;
    QProcess* program = installation.Start({QStringLiteral("-startwithoutDA")});
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(path + QStringLiteral("/instance.socket")), 30000);
    struct stat info;
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &info), 0);
    QVERIFY(S_ISDIR(info.st_mode));
    QCOMPARE(info.st_uid, uid_t(kNobody));
    QCOMPARE(int(info.st_mode & 07777), 0700);
    // Nothing of the program's own goes to the temporary folder.
    const QStringList temporary
        = QDir(installation.Root() + QStringLiteral("/tmp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    QVERIFY2(temporary.filter(QStringLiteral("RovantaDizidov")).isEmpty(),
             qPrintable(temporary.join(QLatin1Char(' '))));

    // A second start reaches the first through it.
    QProcess* second = installation.Start({QStringLiteral("-startwithoutDA")});
    QVERIFY(second->waitForFinished(30000));
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(program->state(), QProcess::Running);

    ::kill(pid_t(program->processId()), SIGTERM);
    QVERIFY(program->waitForFinished(30000));
    QCOMPARE(program->exitCode(), int(SIGTERM));
    QVERIFY(!QFileInfo::exists(path));
}

void tst_ProgramInstanceFolder::takenFolderIsSaid_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("another user's folder") << "folder"
                                           << "belongs to another user";
    QTest::newRow("a file") << "file"
                            << "is not a folder";
    QTest::newRow("a symbolic link to a folder of the user") << "link"
                                                             << "is a symbolic link";
}

void tst_ProgramInstanceFolder::takenFolderIsSaid()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    Installation installation("1.2.3.4", "[App]\nVersion=1.2.3.4\n");
    installation.SetEnvironment(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QVERIFY(installation.RunAs(kNobody));
    // Taken by root before the user's start.
    const QString path = installation.InstanceFolder();
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == QLatin1String("file")) {
        WriteFile(path, QByteArray());
    } else {
        const QString own = installation.Root() + QStringLiteral("/home/own");
        QVERIFY(QDir().mkdir(own));
        QCOMPARE(::chown(QFile::encodeName(own).constData(), kNobody, kNobody), 0);
        QVERIFY(QFile::link(own, path));
    }

    QProcess* program = installation.Start(QStringList(), true);
    QStringList windows;
    QTRY_VERIFY_WITH_TIMEOUT(
        !(windows = VisibleWindowsOf(program->processId())).isEmpty() || program->state() == QProcess::NotRunning, 30000);
    // One window, the message, waiting for the user; the launcher's class
    // and icon (the desktop ties it to the menu entry that started it).
    QCOMPARE(windows.size(), 1);
    QCOMPARE(Run({QStringLiteral("getwindowname"), windows.first()}), QStringLiteral("Rovanta Dizidov"));
    QCOMPARE(WindowClass(windows.first()), DesktopEntryValue(QStringLiteral("StartupWMClass")));
    QCOMPARE(WindowIcon(windows.first(), 64), MenuEntryIcon(64));
    QCOMPARE(program->state(), QProcess::Running);
    Run({QStringLiteral("windowfocus"), QStringLiteral("--sync"), windows.first(), QStringLiteral("key"),
         QStringLiteral("Return")});
    QVERIFY(program->waitForFinished(30000));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 3);
    const QString console = QString::fromLocal8Bit(program->readAllStandardError());
    QVERIFY2(console.contains(QStringLiteral("CreateTempFolder: RovantaDizidov: %1 %2").arg(path, reason)),
             qPrintable(console));
    // What was there stays as it was.
    QCOMPARE(QFileInfo(path).isSymLink(), kind == QLatin1String("link"));
    QCOMPARE(QFileInfo(path).ownerId(), kind == QLatin1String("link") ? kNobody : 0u);
}

// A logout's signal ends the program while its message waits for the user,
// with the signal's number (as the running program ends on it), and the
// console says so.
void tst_ProgramInstanceFolder::folderProblemEndsOnSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void tst_ProgramInstanceFolder::folderProblemEndsOnSignal()
{
    QFETCH(int, signal);
    Installation installation("1.2.3.4", "[App]\nVersion=1.2.3.4\n");
    installation.SetEnvironment(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QVERIFY(installation.RunAs(kNobody));
    // A file where the folder should be; the message on the screen.
    WriteFile(installation.InstanceFolder(), QByteArray());
    QProcess* program = installation.Start(QStringList(), true);
    QTRY_VERIFY_WITH_TIMEOUT(
        !VisibleWindowsOf(program->processId()).isEmpty() || program->state() == QProcess::NotRunning, 30000);
    QCOMPARE(program->state(), QProcess::Running);

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(::kill(pid_t(program->processId()), signal), 0);
    QVERIFY(program->waitForFinished(5000));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), signal);
    qInfo("ended %lld ms after the signal", clock.elapsed());
    QVERIFY(QString::fromLocal8Bit(program->readAllStandardError()).contains(QStringLiteral("main: ended by signal %1").arg(signal)));
}

// The lock is held by a live process that never listens (a start that
// hangs): a later start with a request says that it was not taken and ends
// with 4, not with the 0 of a request taken.
void tst_ProgramInstanceFolder::requestNotTakenIsSaid()
{
    Installation installation("1.2.3.4", "[App]\nVersion=1.2.3.4\n");
    QVERIFY(QDir().mkdir(installation.InstanceFolder()));
    QVERIFY(QFile::setPermissions(installation.InstanceFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QLockFile holder(installation.InstanceFolder() + QStringLiteral("/instance.lock"));
    QVERIFY(holder.tryLock(0));
    QProcess* program = installation.Start({QStringLiteral("--settings")}, true);
    QVERIFY(program->waitForFinished(30000));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 4);
    const QString console = QString::fromLocal8Bit(program->readAllStandardError());
    QVERIFY2(console.contains(QStringLiteral("main: the running instance did not take the request \"settings\"")),
             qPrintable(console));
}

QTEST_GUILESS_MAIN(tst_ProgramInstanceFolder)
#include "tst_ProgramInstanceFolder.moc"
