// The application's self-update through its Debian package, end to end, in a
// private root (tests/peers/in-private-root) where /opt, /usr, the package
// database and the package sources are the test's own:
//
// - version N of the package (made from this build by packaging/make-deb,
//   stamped with another version) holds what the install rules name, and
//   lintian finds no tag in it (pedantic and information ones included),
//   nor an override that no longer matches; it is installed with dpkg;
// - the services (nginx over https with the tests' authority, which the
//   private root trusts) offer N+1 as a zip with its checksum file;
// - the program's update road (UpdateRoadClient: the core manager of the
//   installed application, run as an ordinary user with a private group and
//   the umask 002 of user private groups, so that the folders the program
//   makes are group-writable) downloads and validates it and starts the
//   installed updater from the user's "Updates" folder with the SHA-256 of
//   the package it checked, then quits;
// - the updater sleeps five seconds, waits for that program to end when it
//   still runs, then installs the update
//   through pkexec (a set-user-ID stand-in in which the test plays the
//   administrator) and the installed PackageInstaller, which gets that
//   SHA-256, with apt, then starts
//   the installed program again, as the user: it runs at N+1, and nothing of
//   the update stays in the "Updates" folder. The installer takes nothing
//   any group may write, and the user's home is group-writable (mode 0775)
//   as that umask makes it, its runtime folder in it too: the updater hands
//   over a copy of its own in a folder of the user's alone under /var/tmp,
//   which is gone afterwards. An update whose new dependency
//   a package source provides (a local repository, the private root's only
//   source) installs it too.
//
// The roads that must not install anything leave N installed, configured and
// starting, and the package database without anything half-done: the copy
// in the build folder, a checksum that differs, the administrator's prompt
// dismissed (pkexec's 126), the approval not given (pkexec's 127), a session
// without an authentication agent, a package the program did not prepare, a
// package for another architecture, another package, an update that needs a
// package no source has; where the updater ran, the user is told what failed
// and which version is installed, it starts N again, and the folder it
// opened holds the package as a ".deb". The updater shows its windows on the
// test's X server; its messages are closed with the Return key, as a user
// would. The program leaves no temporary folder behind when it ends. The
// processes the test counts and ends are the ones it started, whoever else
// runs the installed program.
#include "ChecksumFixture.h"
#include "NginxServer.h"
#include "TestCertificates.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <functional>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kPackageName = QStringLiteral("vorlix-rovanta-dizidov");
const QString kInstalled = QStringLiteral(RD_INSTALLED_CONTENTS);
const QString kVersion = QStringLiteral("7.0.0.1");
const QString kNext = QStringLiteral("7.0.0.2");
const QString kThird = QStringLiteral("7.0.0.3");
// The ordinary user, with a private group of the same number.
const uint kUser = 4250;
const QString kUserName = QStringLiteral("rd-update-user");
const QString kHome = QStringLiteral("/home/rd-update-user");
// The private root's one package source, and what it has.
const QString kRepository = QStringLiteral("/srv/rd-update-road-repository");
const QString kExtraPackage = QStringLiteral("rd-update-road-extra");
const QString kUserData = kHome + QStringLiteral("/.local/share/Vorlix/LODGE3");
const QString kPkexecFolder = QStringLiteral("/etc/rd-fake-pkexec");
const QString kOpenedRecord = kHome + QStringLiteral("/xdg-open.calls");

struct Ran
{
    int code = -1;
    QByteArray output;
};

// Runs a program to its end; its output with its error output, or (aOutputOnly)
// its output alone, the error output going to the test's.
Ran Run(const QString& aProgram, const QStringList& aArguments,
        const QProcessEnvironment& aEnvironment = QProcessEnvironment::systemEnvironment(), int aTimeoutMs = 300000,
        bool aOutputOnly = false)
{
    QProcess process;
    process.setProcessEnvironment(aEnvironment);
    process.setProcessChannelMode(aOutputOnly ? QProcess::ForwardedErrorChannel : QProcess::MergedChannels);
    process.start(aProgram, aArguments);
    Ran ran;
    if (process.waitForFinished(aTimeoutMs) && process.exitStatus() == QProcess::NormalExit)
        ran.code = process.exitCode();
    else
        process.kill();
    process.waitForFinished(5000);
    ran.output = process.readAll();
    return ran;
}

QByteArray ReadAll(const QString& aPath)
{
    QFile file(aPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The SHA-256 of a file, in lowercase hexadecimal digits.
QString Sha256(const QString& aPath)
{
    return QString::fromLatin1(QCryptographicHash::hash(ReadAll(aPath), QCryptographicHash::Sha256).toHex());
}

bool WriteFile(const QString& aPath, const QByteArray& aContent, QFile::Permissions aPermissions = QFile::Permissions())
{
    QDir().mkpath(QFileInfo(aPath).path());
    QFile file(aPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(aContent) != aContent.size())
        return false;
    file.close();
    return aPermissions == QFile::Permissions() || file.setPermissions(aPermissions);
}

// What dpkg knows of the package: "<status> <version>", empty when nothing.
QString Installed()
{
    const Ran ran = Run(QStringLiteral("/usr/bin/dpkg-query"),
                        {QStringLiteral("-W"), QStringLiteral("-f=${Status} ${Version}"), kPackageName});
    return ran.code == 0 ? QString::fromUtf8(ran.output) : QString();
}

QString InstalledLine(const QString& aVersion)
{
    return QStringLiteral("install ok installed ") + aVersion;
}

// Installed() and, after it, what dpkg finds changed among the package's
// files since it installed them (nothing, for a package that is whole) and
// what it finds half-done in its database (nothing, when every package is
// configured).
QString InstalledAndWhole()
{
    const Ran verify = Run(QStringLiteral("/usr/bin/dpkg"), {QStringLiteral("--verify"), kPackageName});
    const Ran audit = Run(QStringLiteral("/usr/bin/dpkg"), {QStringLiteral("--audit")});
    return Installed() + QString::fromUtf8(verify.output) + QString::fromUtf8(audit.output);
}

// The ordinary user's programs: their own home, the test's X server.
QProcessEnvironment UserEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR",
                             "QT_QPA_PLATFORM"})
        environment.remove(QLatin1String(name));
    // No session bus: none is started on demand either (it would outlive
    // the test).
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/run/rd-no-session-bus"));
    environment.insert(QStringLiteral("HOME"), kHome);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), kHome + QStringLiteral("/.runtime"));
    environment.insert(QStringLiteral("USER"), kUserName);
    environment.insert(QStringLiteral("XAUTHORITY"), kHome + QStringLiteral("/.Xauthority"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    return environment;
}

QStringList AsUser(const QString& aProgram, const QStringList& aArguments)
{
    return QStringList{QStringLiteral("--reuid=%1").arg(kUser), QStringLiteral("--regid=%1").arg(kUser),
                       QStringLiteral("--clear-groups"), QStringLiteral("--"), aProgram}
           + aArguments;
}

// Whether the process descends from this test process, which takes in the
// orphans of what it started (initTestCase makes it their subreaper): the
// updater and the program, which are started detached, too.
bool StartedByThisTest(qint64 aPid);

// The processes this test started, in this private root, whose program
// aMatches: never another user's, another test's or another run's, whatever
// program they run.
QList<qint64> Processes(const std::function<bool(const QString& aProgram)>& aMatches)
{
    QList<qint64> found;
    struct stat ours = {};
    if (::stat("/", &ours) != 0)
        return found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        const QString program = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
        struct stat root = {};
        if (aMatches(program) && ::stat(QStringLiteral("/proc/%1/root/").arg(pid).toLocal8Bit().constData(), &root) == 0
            && root.st_dev == ours.st_dev && root.st_ino == ours.st_ino && StartedByThisTest(pid))
            found << pid;
    }
    return found;
}

// The updaters the client started: programs of the user's "Updates" folder.
QList<qint64> UpdaterProcesses()
{
    return Processes([](const QString& aProgram) {
        return aProgram.startsWith(kUserData + QStringLiteral("/Updates/"))
            && aProgram.endsWith(QLatin1String("/RovantaDizidovUpdater"));
    });
}

// The parent process id of a process; -1 when it is gone.
qint64 ParentProcess(qint64 aPid);

// The installed program's processes. A child the program has forked and not
// yet turned into another program (QProcess between fork and exec) still
// shows the program's file: processes whose parent is the program do not
// count.
QList<qint64> ProgramProcesses()
{
    const QList<qint64> all =
        Processes([](const QString& aProgram) { return aProgram == kInstalled + QStringLiteral("/MacOS/RovantaDizidov"); });
    QList<qint64> programs;
    for (const qint64 pid : all) {
        if (!all.contains(ParentProcess(pid)))
            programs << pid;
    }
    return programs;
}

// The real user id of a process; -1 when it is gone.
qint64 ProcessUser(qint64 aPid)
{
    for (const QByteArray& line : ReadAll(QStringLiteral("/proc/%1/status").arg(aPid)).split('\n')) {
        if (line.startsWith("Uid:"))
            return line.mid(4).simplified().split(' ').value(0).toLongLong();
    }
    return -1;
}

qint64 ParentProcess(qint64 aPid)
{
    for (const QByteArray& line : ReadAll(QStringLiteral("/proc/%1/status").arg(aPid)).split('\n')) {
        if (line.startsWith("PPid:"))
            return line.mid(5).trimmed().toLongLong();
    }
    return -1;
}

bool StartedByThisTest(qint64 aPid)
{
    const qint64 self = ::getpid();
    qint64 pid = aPid;
    // Bounded: a chain that changes while it is read ends the walk.
    for (int depth = 0; depth < 256 && pid > 1; ++depth) {
        pid = ParentProcess(pid);
        if (pid == self)
            return true;
    }
    return false;
}

// How long the updater's last run in aLog waited before it asked for the
// administrator's approval: from its "delaying start of install" line to
// the line that ends its wait for the program (its "delay finished" line
// when it had no program to wait for); -1 when they are not there.
qint64 UpdaterWait(const QString& aLog)
{
    const int start = aLog.lastIndexOf(QLatin1String("|delaying start of install to allow RVL to stop"));
    int end = aLog.indexOf(QLatin1String("|delay finished"), start);
    if (start < 0 || end < 0)
        return -1;
    for (const char* waitEnd : {"|the program has ended (", "|the program has not ended after ", "|no program of this user runs"}) {
        const int at = aLog.indexOf(QLatin1String(waitEnd), end);
        if (at >= 0) {
            end = at;
            break;
        }
    }
    const auto stamp = [&aLog](int aAt) {
        const int line = aLog.lastIndexOf(QLatin1Char('\n'), aAt) + 1;
        return QDateTime::fromString(aLog.mid(line, 23), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    };
    return stamp(start).msecsTo(stamp(end));
}

// The program's own folder in the user's runtime folder, which it removes
// when it ends.
const QString kProgramTemp = kHome + QStringLiteral("/.runtime/RovantaDizidov");
// Presses Return in every window of the process on the test's X server, each
// given the keyboard first (there is no window manager): the default button
// of a message (the progress dialog takes no key).
void PressReturn(qint64 aPid)
{
    const Ran windows = Run(QStringLiteral("/usr/bin/xdotool"),
                            {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(aPid)});
    for (const QByteArray& window : windows.output.split('\n')) {
        if (!window.trimmed().isEmpty())
            Run(QStringLiteral("/usr/bin/xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                                                     QString::fromLatin1(window.trimmed()), QStringLiteral("key"),
                                                     QStringLiteral("Return")},
                QProcessEnvironment::systemEnvironment(), 10000);
    }
}
} // namespace

class tst_UpdateRoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void packageContents();
    void packageToolFindsNothing();
    void copyInTheBuildFolderSaysSo();
    void updaterInstallsNothing_data();
    void updaterInstallsNothing();
    void packageNotPreparedByTheProgram();
    void versionNStillStarts();
    void updateToNextVersion();
    void updateThatNeedsAPackageFromTheSources();

private:
    // A package of this build, made into aFolder of the work folder (one
    // folder per package of the same name and version); its path.
    QString MakePackage(const QStringList& aOptions, const QString& aFolder = QStringLiteral("packages"));
    // Offers aPackage as version aVersion: the zip on the services with the
    // checksum file of aChecksumOf (the zip itself when empty).
    void Offer(const QString& aPackage, const QString& aVersion, const QString& aChecksumOf = QString());
    // Runs the program's update road for an application folder; its line.
    QString RunClient(const QString& aContents);
    // Waits until the started updater ends, closing its messages with the
    // Return key; what it told the user (the log from its "message to user"
    // line on; empty when it told nothing).
    QString FinishUpdater();
    void ProgramStartsAt(const QString& aVersion);
    // The program the updater started again once its run was over: it runs
    // as the user at aVersion past its version check (its Log.txt from
    // aLogged on says so); then ended with SIGTERM, it leaves no temporary
    // folder.
    void ProgramRestartedAt(const QString& aVersion, int aLogged);
    QString ProgramLogPath() const { return kUserData + QStringLiteral("/Logs/Log.txt"); }
    QStringList PkexecCalls() const;
    QString UpdaterLog() const { return QString::fromUtf8(ReadAll(kUserData + QStringLiteral("/Logs/RVL Updater.log"))); }

    QTemporaryDir iWork;
    TestCertificates iCertificates;
    NginxServer iServices;
    QString iPackageN;
    QString iPackageNext;
    QString iPackageForeign;
    QString iPackageOther;
    QString iForeign;      // an architecture not this computer's
    QString iPackageNeedy; // N+1, needing a package no source has
    QString iPackageThird; // N+2, needing a package of the sources
    int iServed = 0;
};

QString tst_UpdateRoad::MakePackage(const QStringList& aOptions, const QString& aFolder)
{
    const Ran ran = Run(QStringLiteral(RD_SOURCE_DIR "/packaging/make-deb"),
                        aOptions + QStringList{QStringLiteral("--compression"), QStringLiteral("gzip"),
                                               QStringLiteral(RD_BINARY_DIR), iWork.filePath(aFolder)});
    if (ran.code != 0) {
        qWarning("%s", ran.output.constData());
        return QString();
    }
    return QString::fromUtf8(ran.output).trimmed().split(QLatin1Char('\n')).last();
}

void tst_UpdateRoad::initTestCase()
{
    if (!qEnvironmentVariableIsEmpty("RD_PRIVATE_ROOT_SKIP"))
        QSKIP(qPrintable(QStringLiteral("no private root: ") + qEnvironmentVariable("RD_PRIVATE_ROOT_SKIP")));
    if (qgetenv("RD_PRIVATE_ROOT") != "1")
        QSKIP("installs packages: runs only in a private root (tests/peers/in-private-root)");
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X server (xvfb-run)");
    for (const char* tool : {"/usr/bin/dpkg-deb", "/usr/bin/dpkg-shlibdeps", "/usr/bin/dpkg-scanpackages",
                             "/usr/bin/apt-get", "/usr/bin/xdotool", "/usr/bin/xauth", "/usr/bin/setpriv", "/usr/bin/zip"})
        QVERIFY2(QFileInfo(QLatin1String(tool)).isExecutable(), tool);
    QVERIFY(iWork.isValid());
    // What the test starts stays below it, detached or not: the processes
    // it looks for and ends are its own (StartedByThisTest).
    QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
    // Everything the test and the user's programs make from here on is made
    // as under user private groups: folders 0775, files 0664.
    ::umask(002);

    // Packages of two versions and two faulty ones, from this one build.
    iForeign = Run(QStringLiteral("/usr/bin/dpkg"), {QStringLiteral("--print-architecture")}).output.trimmed()
                                    == "arm64"
                   ? QStringLiteral("amd64")
                   : QStringLiteral("arm64");
    QElapsedTimer clock;
    clock.start();
    iPackageN = MakePackage({QStringLiteral("--version"), kVersion});
    const qint64 makeMs = clock.elapsed();
    QVERIFY(!iPackageN.isEmpty());
    const QStringList sameDepends{QStringLiteral("--depends-of"), iPackageN, QStringLiteral("--version"), kNext};
    iPackageNext = MakePackage(sameDepends);
    iPackageForeign = MakePackage(sameDepends + QStringList{QStringLiteral("--architecture"), iForeign});
    iPackageOther = MakePackage(sameDepends + QStringList{QStringLiteral("--name"), QStringLiteral("rd-other-package")});
    iPackageNeedy = MakePackage(sameDepends + QStringList{QStringLiteral("--add-depends"), QStringLiteral("rd-update-road-missing")},
                                QStringLiteral("needy"));
    iPackageThird = MakePackage({QStringLiteral("--depends-of"), iPackageN, QStringLiteral("--version"), kThird,
                                 QStringLiteral("--add-depends"), kExtraPackage + QStringLiteral(" (>= 1.0)")});
    QVERIFY(!iPackageNext.isEmpty() && !iPackageForeign.isEmpty() && !iPackageOther.isEmpty() && !iPackageNeedy.isEmpty()
            && !iPackageThird.isEmpty());
    qInfo("one package made in %lld ms, %lld bytes (gzip)", makeMs, QFileInfo(iPackageN).size());

    // The ordinary user, with the program's settings (every log line, the
    // internet test on the services) and a key to the X server.
    QVERIFY2(iCertificates.create(), qPrintable(iCertificates.errorText()));
    QVERIFY(NginxServer::isAvailable());
    iServices.enableTls(iCertificates.serverCertificate(), iCertificates.serverKey());
    QVERIFY(iServices.addFile(QStringLiteral("ok"), "ok"));
    QVERIFY2(iServices.start(), qPrintable(iServices.errorText()));
    QVERIFY(WriteFile(kUserData + QStringLiteral("/prefs.ini"),
                      "[Environment]\nLogLevel=255\nInternetTestUrl=" + iServices.url(QStringLiteral("/ok")).toEncoded() + "\n"));
    const Ran key = Run(QStringLiteral("/bin/sh"),
                        {QStringLiteral("-c"), QStringLiteral("xauth nlist \"$DISPLAY\" | xauth -f %1/.Xauthority nmerge -").arg(kHome)});
    QVERIFY2(key.code == 0, key.output.constData());
    QVERIFY(WriteFile(kOpenedRecord, QByteArray()));
    QVERIFY(QDir().mkpath(kHome + QStringLiteral("/.runtime")));
    QVERIFY(QFile::setPermissions(kHome + QStringLiteral("/.runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QCOMPARE(Run(QStringLiteral("/bin/chown"), {QStringLiteral("-R"), QStringLiteral("%1:%1").arg(kUser), kHome}).code, 0);

    // The private root's machine: the user with a private group; one
    // package source, a local repository with the package an update needs
    // (nothing is fetched from anywhere else); it trusts the tests'
    // authority, pkexec is the administrator the test plays, and xdg-open
    // records what it opens.
    QVERIFY(WriteFile(QStringLiteral("/etc/passwd"),
                      ReadAll(QStringLiteral("/etc/passwd"))
                          + QStringLiteral("%1:x:%2:%2::%3:/bin/sh\n").arg(kUserName).arg(kUser).arg(kHome).toUtf8()));
    QVERIFY(WriteFile(QStringLiteral("/etc/group"),
                      ReadAll(QStringLiteral("/etc/group")) + QStringLiteral("%1:x:%2:\n").arg(kUserName).arg(kUser).toUtf8()));
    QFile::remove(QStringLiteral("/etc/apt/sources.list"));
    QVERIFY(QDir(QStringLiteral("/etc/apt/sources.list.d")).removeRecursively());
    QVERIFY(QDir(QStringLiteral("/var/lib/apt/lists")).removeRecursively());
    QVERIFY(WriteFile(kRepository + QStringLiteral("/build/DEBIAN/control"),
                      "Package: " + kExtraPackage.toUtf8()
                          + "\nVersion: 1.0\nArchitecture: all\nMaintainer: Rovanta Dizidov tests <tests@localhost>\n"
                            "Description: a package an update of the tests needs\n From the private root's own source.\n"));
    QVERIFY(WriteFile(kRepository + QStringLiteral("/build/usr/share/doc/") + kExtraPackage + QStringLiteral("/note"), "extra\n"));
    const Ran extra = Run(QStringLiteral("/usr/bin/dpkg-deb"), {QStringLiteral("--root-owner-group"), QStringLiteral("--build"),
                                                             kRepository + QStringLiteral("/build"),
                                                             kRepository + QStringLiteral("/extra.deb")});
    QVERIFY2(extra.code == 0, extra.output.constData());
    QVERIFY(QDir(kRepository + QStringLiteral("/build")).removeRecursively());
    const Ran index = Run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("cd %1 && dpkg-scanpackages . > Packages")
                                                                               .arg(kRepository)});
    QVERIFY2(index.code == 0, index.output.constData());
    QVERIFY(WriteFile(QStringLiteral("/etc/apt/sources.list.d/rd-update-road.list"),
                      "deb [trusted=yes] file:" + kRepository.toUtf8() + " ./\n"));
    const Ran update = Run(QStringLiteral("/usr/bin/apt-get"), {QStringLiteral("update"), QStringLiteral("--quiet")});
    QVERIFY2(update.code == 0, update.output.constData());
    QVERIFY(WriteFile(QStringLiteral("/usr/local/share/ca-certificates/rd-test-authority.crt"),
                      ReadAll(iCertificates.caCertificate())));
    const Ran trusted = Run(QStringLiteral("/usr/sbin/update-ca-certificates"), {});
    QVERIFY2(trusted.code == 0, trusted.output.constData());
    QVERIFY(QDir().mkpath(kPkexecFolder));
    QFile::remove(QStringLiteral("/usr/bin/pkexec"));
    QVERIFY(QFile::copy(QStringLiteral(RD_FAKE_PKEXEC), QStringLiteral("/usr/bin/pkexec")));
    QCOMPARE(::chown("/usr/bin/pkexec", 0, 0), 0);
    QCOMPARE(::chmod("/usr/bin/pkexec", 04755), 0);
    QFile::remove(QStringLiteral("/usr/bin/xdg-open"));
    QVERIFY(WriteFile(QStringLiteral("/usr/bin/xdg-open"),
                      "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + kOpenedRecord.toUtf8() + "'\n",
                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));

    // Version N, installed as an administrator would (after any copy the
    // machine has).
    Run(QStringLiteral("/usr/bin/dpkg"), {QStringLiteral("--purge"), kPackageName});
    QCOMPARE(Installed(), QString());
    clock.restart();
    const Ran installed = Run(QStringLiteral("/usr/bin/dpkg"), {QStringLiteral("--install"), iPackageN});
    QVERIFY2(installed.code == 0, installed.output.constData());
    qInfo("version N installed with dpkg in %lld ms", clock.elapsed());
    QCOMPARE(Installed(), InstalledLine(kVersion));
}

void tst_UpdateRoad::init()
{
    QVERIFY(WriteFile(kPkexecFolder + QStringLiteral("/answer"), "allow\n"));
    QVERIFY(WriteFile(kPkexecFolder + QStringLiteral("/calls"), QByteArray()));
    QVERIFY(WriteFile(kOpenedRecord, QByteArray()));
}

void tst_UpdateRoad::cleanup()
{
    // What a failed case left running, by process id.
    for (const qint64 pid : UpdaterProcesses() + ProgramProcesses())
        ::kill(pid_t(pid), SIGKILL);
}

QStringList tst_UpdateRoad::PkexecCalls() const
{
    return QString::fromUtf8(ReadAll(kPkexecFolder + QStringLiteral("/calls"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void tst_UpdateRoad::Offer(const QString& aPackage, const QString& aVersion, const QString& aChecksumOf)
{
    // Each offer under a name of its own: the cache keeps what it validated.
    const QString base = QStringLiteral("RovantaDizidov-%1-%2").arg(aVersion).arg(++iServed);
    const QString folder = iWork.filePath(QStringLiteral("offer-%1").arg(iServed));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::copy(aPackage, folder + QLatin1Char('/') + base + QStringLiteral(".pkg")));
    const QString zip = folder + QLatin1Char('/') + base + QStringLiteral(".zip");
    const Ran zipped = Run(QStringLiteral("/usr/bin/zip"), {QStringLiteral("-j"), QStringLiteral("-q"), zip,
                                                            folder + QLatin1Char('/') + base + QStringLiteral(".pkg")});
    QVERIFY2(zipped.code == 0, zipped.output.constData());
    const QString path = QStringLiteral("updates/") + base + QStringLiteral(".zip");
    QVERIFY(iServices.addFile(path, ReadAll(zip)));
    QVERIFY(iServices.addFile(path + QStringLiteral(".md5x"),
                              ChecksumFixture::MakeMd5x(aChecksumOf.isEmpty() ? zip : aChecksumOf, 1 << 20)));
    const QString description =
        QStringLiteral("<updates><update os=\"MacOSX\" detail=\"intel\" mindeploy=\"1.0\" version=\"%1\" url=\"%2\" "
                       "critical=\"true\"/></updates>")
            .arg(aVersion, iServices.url(QLatin1Char('/') + path).toString().toHtmlEscaped());
    QVERIFY(iServices.addFile(QStringLiteral("ck/latestclient"), description.toUtf8()));
}

QString tst_UpdateRoad::RunClient(const QString& aContents)
{
    QElapsedTimer clock;
    clock.start();
    const Ran ran = Run(QStringLiteral("/usr/bin/setpriv"),
                        AsUser(QStringLiteral(RD_UPDATE_ROAD_CLIENT),
                               {QStringLiteral("-platform"), QStringLiteral("offscreen"),
                                iServices.url(QStringLiteral("/ck/latestclient")).toString(), aContents}),
                        UserEnvironment(), 120000, true);
    qInfo("the program's side took %lld ms", clock.elapsed());
    if (ran.code != 0)
        return QStringLiteral("client failed: ") + QString::fromUtf8(ran.output);
    const QStringList lines = QString::fromUtf8(ran.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last();
}

QString tst_UpdateRoad::FinishUpdater()
{
    const int logged = UpdaterLog().size();
    QElapsedTimer clock;
    clock.start();
    while (!UpdaterProcesses().isEmpty() && clock.elapsed() < 120000) {
        // Return presses the default button of a message as soon as it is
        // on screen (the log is written later; the progress dialog takes no
        // key).
        for (const qint64 pid : UpdaterProcesses())
            PressReturn(pid);
        QTest::qWait(200);
    }
    qInfo("the updater took %lld ms", clock.elapsed());
    if (!UpdaterProcesses().isEmpty())
        return QStringLiteral("the updater did not end; its log:\n") + UpdaterLog().mid(logged).right(3000);
    const QString log = UpdaterLog().mid(logged);
    const int at = log.indexOf(QLatin1String("message to user "));
    return at < 0 ? QString() : log.mid(at);
}

void tst_UpdateRoad::ProgramStartsAt(const QString& aVersion)
{
    const QString logPath = kUserData + QStringLiteral("/Logs/Log.txt");
    const int logged = ReadAll(logPath).size();
    QProcessEnvironment environment = UserEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral("/usr/bin/setpriv"),
                  AsUser(kInstalled + QStringLiteral("/MacOS/RovantaDizidov"), {QStringLiteral("-startwithoutDA")}));
    QVERIFY(program.waitForStarted());
    const QByteArray started = "|main|Version from bundle " + aVersion.toUtf8();
    QTRY_VERIFY_WITH_TIMEOUT(ReadAll(logPath).mid(logged).contains(started) || program.state() == QProcess::NotRunning, 60000);
    // Past the version check: it would have ended the program with 1.
    QTRY_VERIFY_WITH_TIMEOUT(ReadAll(logPath).mid(logged).contains("|main|creating main window")
                                 || program.state() == QProcess::NotRunning,
                             60000);
    QVERIFY2(program.state() == QProcess::Running, ReadAll(logPath).mid(logged).right(2000).constData());
    QVERIFY(ReadAll(logPath).mid(logged).contains(started));
    QVERIFY(QFileInfo(kProgramTemp).isDir());
    // Ended from outside, it ends in order, with the signal's number, and
    // takes its temporary folder with it.
    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), int(SIGTERM));
    QVERIFY(!QFileInfo::exists(kProgramTemp));
}

void tst_UpdateRoad::ProgramRestartedAt(const QString& aVersion, int aLogged)
{
    QTRY_COMPARE_WITH_TIMEOUT(ProgramProcesses().size(), 1, 60000);
    const qint64 pid = ProgramProcesses().first();
    QCOMPARE(ProcessUser(pid), qint64(kUser));
    const QByteArray started = "|main|Version from bundle " + aVersion.toUtf8();
    QTRY_VERIFY2_WITH_TIMEOUT(ReadAll(ProgramLogPath()).mid(aLogged).contains("|main|creating main window")
                                  || ProgramProcesses().isEmpty(),
                              ReadAll(ProgramLogPath()).mid(aLogged).right(2000).constData(), 60000);
    QVERIFY2(ReadAll(ProgramLogPath()).mid(aLogged).contains(started), ReadAll(ProgramLogPath()).mid(aLogged).right(2000).constData());
    // A report tool the program starts detached passes through a second
    // fork whose child, orphaned before its exec, still shows the program's
    // file for a moment: a second program is one that stays.
    QTRY_COMPARE_WITH_TIMEOUT(ProgramProcesses(), QList<qint64>{pid}, 10000);
    ::kill(pid_t(pid), SIGTERM);
    QTRY_VERIFY_WITH_TIMEOUT(ProgramProcesses().isEmpty(), 60000);
    QTRY_VERIFY(!QFileInfo::exists(kProgramTemp));
}

void tst_UpdateRoad::packageContents()
{
    const Ran listing = Run(QStringLiteral("/usr/bin/dpkg-deb"), {QStringLiteral("--contents"), iPackageN});
    QCOMPARE(listing.code, 0);
    const QString bundle = QStringLiteral(" ./opt/Vorlix/Applications/Vorlix Rovanta Dizidov.app/Contents/");
    for (const QString& entry :
         {bundle + QStringLiteral("MacOS/RovantaDizidov"), bundle + QStringLiteral("MacOS/PackageInstaller"),
          bundle + QStringLiteral("MacOS/VorlixNetworkReporter"), bundle + QStringLiteral("MacOS/e2fsck"),
          bundle + QStringLiteral("MacOS/RovantaDizidovUpdater.app/Contents/MacOS/RovantaDizidovUpdater"),
          bundle + QStringLiteral("MacOS/RovantaDizidovUpdater.app/Contents/Frameworks/libVorlixCaretakerBase.so"),
          bundle + QStringLiteral("MacOS/VorlixRovantaDizidovHelper.app/Contents/MacOS/VorlixRovantaDizidovHelper"),
          bundle + QStringLiteral("Resources/VorlixCaretakerLoginMac"), bundle + QStringLiteral("PlugIns/libWebViewShell.so"),
          bundle + QStringLiteral("PlugIns/libNavDashManager.so"), bundle + QStringLiteral("Frameworks/libVorlixCaretakerCore.so"),
          bundle + QStringLiteral("Info.plist"), bundle + QStringLiteral("Resources/application.ini"),
          QStringLiteral(" ./usr/share/applications/com.vorlix.RovantaDizidov.desktop"),
          QStringLiteral(" ./usr/share/icons/hicolor/48x48/apps/com.vorlix.RovantaDizidov.png"),
          QStringLiteral(" ./usr/share/icons/hicolor/scalable/apps/com.vorlix.RovantaDizidov.svg"),
          QStringLiteral(" ./usr/share/polkit-1/actions/com.vorlix.rovantadizidov.policy")})
        QVERIFY2(listing.output.contains(entry.toUtf8() + '\n'), qPrintable(entry));
    // Nothing of the tests or benchmarks, and everything the build puts
    // into its application folder.
    QVERIFY(!listing.output.contains("tst_"));
    QVERIFY(!listing.output.contains("bench"));
    QSet<QString> packaged;
    for (const QByteArray& line : listing.output.split('\n')) {
        QString path = QString::fromUtf8(line.mid(line.indexOf(" ./") + 3));
        packaged << path.left(path.indexOf(QLatin1String(" -> ")));
    }
    QStringList missing;
    const QDir built(QStringLiteral(RD_BUNDLE_DIR));
    QDirIterator entries(built.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString relative = built.relativeFilePath(entries.next());
        if (!packaged.contains(kInstalled.mid(1).section(QLatin1Char('/'), 0, -2) + QLatin1Char('/') + relative))
            missing << relative;
    }
    QCOMPARE(missing, QStringList());

    const Ran depends = Run(QStringLiteral("/usr/bin/dpkg-deb"), {QStringLiteral("--field"), iPackageN, QStringLiteral("Depends")});
    for (const char* program : {"e2fsprogs", "fuse3", "pkexec", "xdg-utils", "libqt5core5a"})
        QVERIFY2(depends.output.contains(program), depends.output.constData());
    // NetworkManager serves the devices on USB alone: a machine whose
    // network is managed otherwise installs the package without it.
    QVERIFY2(!depends.output.contains("network-manager"), depends.output.constData());
    const Ran recommends =
        Run(QStringLiteral("/usr/bin/dpkg-deb"), {QStringLiteral("--field"), iPackageN, QStringLiteral("Recommends")});
    QCOMPARE(recommends.output.trimmed(), QByteArray("network-manager, pciutils"));

    // Installed: root's, nobody else may write; the programs through pkexec
    // have actions naming their installed paths; the desktop entry starts
    // the installed program; the stamped version is the program's.
    const Ran files = Run(QStringLiteral("/usr/bin/find"),
                          {QStringLiteral("/opt/Vorlix"), QStringLiteral("("), QStringLiteral("!"), QStringLiteral("-user"),
                           QStringLiteral("root"), QStringLiteral("-o"), QStringLiteral("-perm"), QStringLiteral("/022"),
                           QStringLiteral(")"), QStringLiteral("-print")});
    QCOMPARE(files.code, 0);
    QCOMPARE(files.output, QByteArray());
    const QByteArray policy = ReadAll(QStringLiteral("/usr/share/polkit-1/actions/com.vorlix.rovantadizidov.policy"));
    for (const char* program : {"PackageInstaller", "VorlixNetworkReporter"})
        QVERIFY(policy.contains("<annotate key=\"org.freedesktop.policykit.exec.path\">" + kInstalled.toUtf8() + "/MacOS/"
                                + program + "</annotate>"));
    QVERIFY(ReadAll(QStringLiteral("/usr/share/applications/com.vorlix.RovantaDizidov.desktop"))
                .contains("\nExec=\"" + kInstalled.toUtf8() + "/MacOS/RovantaDizidov\"\n"));
    if (QFileInfo(QStringLiteral("/usr/bin/desktop-file-validate")).isExecutable()) {
        const Ran valid = Run(QStringLiteral("/usr/bin/desktop-file-validate"),
                              {QStringLiteral("/usr/share/applications/com.vorlix.RovantaDizidov.desktop")});
        QVERIFY2(valid.code == 0 && valid.output.isEmpty(), valid.output.constData());
    }
    QVERIFY(ReadAll(kInstalled + QStringLiteral("/Info.plist")).contains("<string>" + kVersion.toUtf8() + "</string>"));
    QVERIFY(ReadAll(kInstalled + QStringLiteral("/Resources/application.ini")).contains("Version=" + kVersion.toUtf8()));
}

void tst_UpdateRoad::packageToolFindsNothing()
{
    // lintian, pedantic and with its information tags, finds nothing: no
    // error, warning, information or pedantic tag, and every override of
    // the package (packaging/lintian-overrides) still silences what it
    // names: which of them hold follows from the C library calls each file
    // happens to make.
    QVERIFY2(QFileInfo(QStringLiteral("/usr/bin/lintian")).isExecutable(), "lintian is missing (scripts/install-deps)");
    QElapsedTimer clock;
    clock.start();
    const Ran lint = Run(QStringLiteral("/usr/bin/lintian"),
                         {QStringLiteral("--no-cfg"), QStringLiteral("--pedantic"), QStringLiteral("--display-info"),
                          QStringLiteral("--fail-on"), QStringLiteral("error,warning"), iPackageN},
                         QProcessEnvironment::systemEnvironment(), 300000, true);
    qInfo("lintian took %lld ms", clock.elapsed());
    QStringList found;
    for (const QByteArray& line : lint.output.split('\n')) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // A sanitizer's build leaves _FORTIFY_SOURCE out: which file calls a
        // fortified function is the optimised build's to judge.
        if (line.contains(" hardening-no-fortify-functions "))
            continue;
#endif
        if (line.startsWith("E: ") || line.startsWith("W: ") || line.startsWith("I: ") || line.startsWith("P: ")
            || line.contains(" unused-override ") || line.contains(" mismatched-override "))
            found << QString::fromUtf8(line);
    }
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    QVERIFY2(lint.code == 0, lint.output.constData());
}

void tst_UpdateRoad::copyInTheBuildFolderSaysSo()
{
    // Started from the build folder, the program says so before it would
    // quit; nothing is copied or started.
    Offer(iPackageNext, kNext);
    const QString outcome = RunClient(QStringLiteral(RD_BUNDLE_DIR "/Contents"));
    QVERIFY2(outcome.startsWith(QLatin1String("refused This copy of Rovanta Dizidov runs from " RD_BUNDLE_DIR)),
             qPrintable(outcome));
    QVERIFY(outcome.contains(QStringLiteral("updates install into the installed application")));
    QVERIFY(!QFileInfo::exists(kUserData + QStringLiteral("/Updates")) || UpdaterProcesses().isEmpty());
    QCOMPARE(PkexecCalls(), QStringList());
    QCOMPARE(InstalledAndWhole(), InstalledLine(kVersion));
}

void tst_UpdateRoad::updaterInstallsNothing_data()
{
    // The answer pkexec gives, the package offered (with the checksum file of
    // another one, when "checksumOf" is set), and what the user is told: by
    // the program (the download page) or by the updater (every part in its
    // message, whose lines the log joins).
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("checksumOf");
    QTest::addColumn<QString>("client");
    QTest::addColumn<QStringList>("message");
    const QString unchanged = QStringLiteral("The installed version of Rovanta Dizidov is unchanged.");
    QTest::newRow("an MD5 that differs") << "allow" << iPackageNext << iPackageForeign << "page " << QStringList();
    QTest::newRow("the administrator dismisses the prompt")
        << "dismiss" << iPackageNext << QString() << "exit"
        << QStringList{QStringLiteral("message to user Installation failed with error: User cancelled Authorization "
                                      "Rovanta Dizidov will open the installer folder")};
    QTest::newRow("the administrator's approval is not given")
        << "deny" << iPackageNext << QString() << "exit"
        << QStringList{QStringLiteral("Installation failed with error: An administrator's approval was not given, so the "
                                      "update was not installed. ")
                       + unchanged};
    QTest::newRow("a session without an authentication agent")
        << "no agent" << iPackageNext << QString() << "exit"
        << QStringList{QStringLiteral("No password prompt could be shown, because this session has no authentication agent")
                       + QStringLiteral(" (the program that asks for an administrator's password), so the update was not "
                                        "installed. ")
                       + unchanged};
    QTest::newRow("a package for another architecture")
        << "allow" << iPackageForeign << QString() << "exit"
        << QStringList{QStringLiteral("the package is built for the architecture \"%1\"").arg(iForeign)};
    QTest::newRow("another package") << "allow" << iPackageOther << QString() << "exit"
                                     << QStringList{QStringLiteral("the package is not an update of Rovanta Dizidov")};
    QTest::newRow("an update that needs a package no source has")
        << "allow" << iPackageNeedy << QString() << "exit"
        << QStringList{QStringLiteral("version %1 of Rovanta Dizidov was not installed: the package manager cannot install "
                                      "it with the packages it needs from this computer's package sources, and nothing "
                                      "was changed.")
                           .arg(kNext),
                       QStringLiteral("It needs rd-update-road-missing"),
                       QStringLiteral("Version %1 of Rovanta Dizidov is installed now.").arg(kVersion)};
}

void tst_UpdateRoad::updaterInstallsNothing()
{
    QFETCH(QString, answer);
    QFETCH(QString, package);
    QFETCH(QString, checksumOf);
    QFETCH(QString, client);
    QFETCH(QStringList, message);
    QVERIFY(WriteFile(kPkexecFolder + QStringLiteral("/answer"), answer.toUtf8()));
    Offer(package, kNext, checksumOf);
    const QString outcome = RunClient(kInstalled);
    QVERIFY2(outcome.startsWith(client), qPrintable(outcome));
    const int logged = ReadAll(ProgramLogPath()).size();
    if (message.isEmpty()) {
        // Not handed on: no updater, no administrator.
        QVERIFY(UpdaterProcesses().isEmpty());
        QCOMPARE(PkexecCalls(), QStringList());
    } else {
        const QString shown = FinishUpdater();
        for (const QString& part : message)
            QVERIFY2(shown.contains(part), qPrintable(shown));
        // Sentences only: no line of apt's or dpkg's.
        const QString told = shown.section(QLatin1Char('\n'), 0, 0);
        for (const char* tool : {" E: ", " W: ", " N: ", "debconf: ", "dpkg: ", "Depends: "})
            QVERIFY2(!told.contains(QLatin1String(tool)), qPrintable(told));
        QVERIFY(shown.contains(QLatin1String(" Rovanta Dizidov will open the installer folder")));
        // pkexec was asked, without its own textual agent, for the installed
        // package installer with the SHA-256 of the package offered (the
        // program checked it, the updater's copy has it) and the package the
        // program prepared, whose folder then opened.
        const QStringList calls = PkexecCalls();
        QCOMPARE(calls.size(), 1);
        QStringList call = calls.first().split(QLatin1Char('|'));
        QCOMPARE(call.size(), 6);
        QCOMPARE(call.at(0), QString::number(kUser));
        QCOMPARE(call.at(1), QStringLiteral("--disable-internal-agent"));
        QCOMPARE(call.at(2), kInstalled + QStringLiteral("/MacOS/PackageInstaller"));
        QCOMPARE(call.takeAt(3), QStringLiteral("--watch-input"));
        QCOMPARE(call.takeAt(3), QStringLiteral("--sha256=") + Sha256(package));
        // The updater's copy, gone once the installer has ended.
        QVERIFY2(call.at(3).startsWith(QStringLiteral("/var/tmp/rovanta-dizidov-update.")), qPrintable(call.at(3)));
        QVERIFY(!QFileInfo::exists(QFileInfo(call.at(3)).path()));
        // The folder opened holds the user's package, by the name a Debian
        // package goes by.
        const QString opened = QString::fromUtf8(ReadAll(kOpenedRecord)).trimmed();
        QVERIFY2(opened.startsWith(kUserData + QStringLiteral("/Updates/")), qPrintable(opened));
        QVERIFY2(call.at(3).endsWith(QLatin1String(".deb")), qPrintable(call.at(3)));
        QVERIFY(QFileInfo(opened + QLatin1Char('/') + QFileInfo(call.at(3)).fileName()).isFile());
        // The program is back, still at N.
        ProgramRestartedAt(kVersion, logged);
    }
    QCOMPARE(InstalledAndWhole(), InstalledLine(kVersion));
}

void tst_UpdateRoad::packageNotPreparedByTheProgram()
{
    // The installed updater, given a package from elsewhere, hands nothing
    // to the administrator.
    const QString downloads = kHome + QStringLiteral("/Downloads");
    QVERIFY(QDir().mkpath(downloads));
    const QString package = downloads + QLatin1Char('/') + QFileInfo(iPackageNext).fileName();
    QVERIFY(QFile::copy(iPackageNext, package));
    QCOMPARE(Run(QStringLiteral("/bin/chown"), {QStringLiteral("-R"), QStringLiteral("%1:%1").arg(kUser), downloads}).code, 0);
    const int logged = UpdaterLog().size();
    const int programLogged = ReadAll(ProgramLogPath()).size();
    QProcess updater;
    updater.setProcessEnvironment(UserEnvironment());
    updater.start(QStringLiteral("/usr/bin/setpriv"),
                  AsUser(kInstalled + QStringLiteral("/MacOS/RovantaDizidovUpdater.app/Contents/MacOS/RovantaDizidovUpdater"),
                         {package}));
    QVERIFY(updater.waitForStarted());
    // Its message closed as the user would.
    QElapsedTimer clock;
    clock.start();
    while (updater.state() != QProcess::NotRunning && clock.elapsed() < 60000) {
        PressReturn(updater.processId());
        updater.waitForFinished(200);
    }
    QCOMPARE(updater.state(), QProcess::NotRunning);
    QCOMPARE(updater.exitCode(), 0);
    const QString shown = UpdaterLog().mid(logged);
    QVERIFY2(shown.contains(QStringLiteral("message to user ")), qPrintable(shown));
    QVERIFY2(shown.contains(package + QStringLiteral(" is not an update prepared by the application")), qPrintable(shown));
    QCOMPARE(PkexecCalls(), QStringList());
    QCOMPARE(QString::fromUtf8(ReadAll(kOpenedRecord)).trimmed(), downloads);
    ProgramRestartedAt(kVersion, programLogged);
    QCOMPARE(InstalledAndWhole(), InstalledLine(kVersion));
}

void tst_UpdateRoad::versionNStillStarts()
{
    ProgramStartsAt(kVersion);
}

void tst_UpdateRoad::updateToNextVersion()
{
    Offer(iPackageNext, kNext);
    QCOMPARE(RunClient(kInstalled), QStringLiteral("exit"));
    const int logged = ReadAll(ProgramLogPath()).size();
    QElapsedTimer clock;
    clock.start();
    const int updaterLogged = UpdaterLog().size();
    QCOMPARE(FinishUpdater(), QString());
    qInfo("the updater's run took %lld ms, %lld ms of them waiting for the program to end", clock.elapsed(),
          UpdaterWait(UpdaterLog().mid(updaterLogged)));
    // A user of umask 002: the installer took the updater's copy in a folder
    // of the user's alone under /var/tmp (the home, and the runtime folder in
    // it, its group may write), gone now.
    QVERIFY(QFileInfo(kHome).permissions() & QFile::WriteGroup);
    const QStringList calls = PkexecCalls();
    QCOMPARE(calls.size(), 1);
    QVERIFY2(calls.first().startsWith(QStringLiteral("%1|--disable-internal-agent|%2/MacOS/PackageInstaller|"
                                                     "--watch-input|--sha256=%3|/var/tmp/rovanta-dizidov-update.")
                                          .arg(kUser)
                                          .arg(kInstalled, Sha256(iPackageNext))),
             qPrintable(calls.first()));
    QVERIFY(!QFileInfo::exists(QFileInfo(calls.first().section(QLatin1Char('|'), 5)).path()));
    QCOMPARE(InstalledAndWhole(), InstalledLine(kNext));
    QVERIFY(ReadAll(kOpenedRecord).isEmpty());
    // The updater's texts are gone from the program's settings store.
    QCOMPARE(QSettings(kHome + QStringLiteral("/.config/Vorlix/Rovanta Dizidov.conf"), QSettings::IniFormat).allKeys(),
             QStringList());
    // The program is back at N+1, and nothing of the update (the zip, the
    // package, the updater's copy) stays in the "Updates" folder.
    ProgramRestartedAt(kNext, logged);
    QCOMPARE(QDir(kUserData + QStringLiteral("/Updates")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
    ProgramStartsAt(kNext);
}

void tst_UpdateRoad::updateThatNeedsAPackageFromTheSources()
{
    // N+2 needs a package that N+1 did not: apt installs it from the
    // package sources with the update.
    QCOMPARE(Installed(), InstalledLine(kNext));
    QVERIFY(Run(QStringLiteral("/usr/bin/dpkg-query"), {QStringLiteral("-W"), kExtraPackage}).code != 0);
    Offer(iPackageThird, kThird);
    QCOMPARE(RunClient(kInstalled), QStringLiteral("exit"));
    const int logged = ReadAll(ProgramLogPath()).size();
    QCOMPARE(FinishUpdater(), QString());
    QCOMPARE(InstalledAndWhole(), InstalledLine(kThird));
    const Ran extra = Run(QStringLiteral("/usr/bin/dpkg-query"),
                          {QStringLiteral("-W"), QStringLiteral("-f=${Status} ${Version}"), kExtraPackage});
    QCOMPARE(extra.output, QByteArray("install ok installed 1.0"));
    ProgramRestartedAt(kThird, logged);
}

QTEST_GUILESS_MAIN(tst_UpdateRoad)
#include "tst_UpdateRoad.moc"
