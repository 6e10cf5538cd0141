// The updater against another local user who changes the package on its way
// to root, in a private root (tests/peers/in-private-root): the updater
// program of this build, run as an ordinary user from an installed
// application folder on the test's X server (its messages closed with the
// Return key, as a user would), hands the package to the package installer
// of this build through a set-user-ID pkexec stand-in
// (tests/peers/fake_pkexec.c) that approves. The other user (nobody) gets at the package as far as the
// caller's mistakes or the machine let it:
//   - an access control list entry lets it write the package file (its
//     folders only searchable by it);
//   - the package is 0666 in a folder of mode 0711;
//   - it kept a descriptor open for writing from when an access control
//     list let it, and writes through it after the updater started;
//   - it reads the path of the updater's copy from the command line of the
//     root process that got it, and writes its package there at once;
//   - an administrator's overlay mounted with metacopy=on shows the caller
//     as the package's owner (0600) while the data stays in a lower layer
//     that the other user writes;
//   - an administrator's overlay mounted with metacopy=off over such an
//     overlay with metacopy=on;
//   - an administrator's overlay mounted with metacopy=off over the other
//     user's folder shown through FUSE as the caller's (bindfs
//     --force-user).
// Its package carries a maintainer script that notes when it runs as root.
// With the SHA-256 of the package the program checked (RD_PACKAGE_SHA256,
// as the program starts the updater), nothing the other user wrote is
// installed: the checked bytes are, or nothing is, and pkexec is never asked
// when the copy's bytes differ. Started by hand (no hash), the package is
// refused before it is copied, unless nobody else could change it (a
// package on an overlay, whatever lies below it, is refused); a package
// opened for writing while it is copied is refused too. The caller's home
// is a memory file system (the private root is an overlay); /var/tmp lies on
// the private root's overlay, which the updater passes over for its copy
// when started by hand (for /tmp, a memory file system), not with the hash.
#include "PrivateRootFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

using namespace PrivateRootFiles;

namespace {
const QString kPackage = QStringLiteral("vorlix-rovanta-dizidov");
const QString kInstalled = QStringLiteral(RD_INSTALLED_CONTENTS);
const QString kUpdater = kInstalled + QStringLiteral("/MacOS/RovantaDizidovUpdater.app/Contents/MacOS/RovantaDizidovUpdater");
const QString kInstaller = kInstalled + QStringLiteral("/MacOS/PackageInstaller");
// The caller, with a private group of the same number, and the other user.
const uint kUser = 4263;
const QString kUserName = QStringLiteral("rd-other-users-caller");
const QString kHome = QStringLiteral("/home/rd-other-users-caller");
const uint kOther = 65534;
const QString kUserData = kHome + QStringLiteral("/.local/share/Vorlix/LODGE3");
const QString kUpdates = kUserData + QStringLiteral("/Updates");
const QString kPkexecFolder = QStringLiteral("/etc/rd-fake-pkexec");
// The test's own folder of root's: what the packages and the hook before
// the installer leave there.
const QString kTests = QStringLiteral("/etc/rd-other-users-test");
const QString kScriptRan = kTests + QStringLiteral("/other-users-script-ran");
const QString kHook = kTests + QStringLiteral("/before-installer");
const QString kAttack = kTests + QStringLiteral("/attack");
const QString kInstalledFile = QStringLiteral("/usr/share/rd-other-users-test/installed.txt");
// The other user's package, where it may read it; the layers of the overlay.
const QString kOthersFolder = QStringLiteral("/srv/rd-other-users");
const QString kLayers = QStringLiteral("/srv/rd-other-users-layers");
// Where the updater puts its copy: with the hash in /var/tmp, on the private
// root's overlay (metacopy=off); by hand in /tmp, a memory file system.
QString StagingPrefix(bool aChecked)
{
    return aChecked ? QStringLiteral("/var/tmp/rovanta-dizidov-update.") : QStringLiteral("/tmp/rovanta-dizidov-update.");
}

bool Own(const QString& aPath, uint aOwner, mode_t aMode)
{
    const QByteArray path = QFile::encodeName(aPath);
    return ::chown(path.constData(), aOwner, aOwner == kOther ? 65534 : aOwner) == 0 && ::chmod(path.constData(), aMode) == 0;
}

bool MakeFolder(const QString& aPath, uint aOwner, mode_t aMode)
{
    return QDir().mkpath(aPath) && Own(aPath, aOwner, aMode);
}

QString DpkgStatus()
{
    return PrivateRootFiles::DpkgStatus(kPackage);
}

// aArguments run as the user aUser (no other groups).
QStringList As(uint aUser, const QStringList& aArguments)
{
    return QStringList{QStringLiteral("--reuid=%1").arg(aUser), QStringLiteral("--regid=%1").arg(aUser),
                       QStringLiteral("--clear-groups"), QStringLiteral("--")}
           + aArguments;
}

QStringList PkexecCalls()
{
    return QString::fromUtf8(ReadAll(kPkexecFolder + QStringLiteral("/calls"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString UpdaterLog()
{
    return QString::fromUtf8(ReadAll(kUserData + QStringLiteral("/Logs/RVL Updater.log")));
}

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
                                                     QStringLiteral("Return")});
    }
}

// The updater started as the user on a package, with the SHA-256 the
// program checked in its environment when there is one; ended by its
// process id, at the latest when this goes.
class Updater
{
public:
    // aQuitting: the program that hands the update over, which the updater
    // waits for after its first sleep (0: none).
    Updater(const QString& aPackage, const QByteArray& aSha256, qint64 aQuitting = 0)
        : iLogged(UpdaterLog().size())
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
        environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        environment.insert(QStringLiteral("HOME"), kHome);
        environment.insert(QStringLiteral("USER"), kUserName);
        environment.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("DISPLAY"));
        environment.insert(QStringLiteral("XAUTHORITY"), kHome + QStringLiteral("/.Xauthority"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/run/rd-no-session-bus"));
        if (!aSha256.isEmpty())
            environment.insert(QStringLiteral("RD_PACKAGE_SHA256"), QString::fromLatin1(aSha256));
        if (aQuitting > 0)
            environment.insert(QStringLiteral("RD_QUITTING_PROGRAM_PID"), QString::number(aQuitting));
        iProcess.setProcessEnvironment(environment);
        iProcess.setProcessChannelMode(QProcess::ForwardedChannels);
        iProcess.start(QStringLiteral("/usr/bin/setpriv"), As(kUser, {kUpdater, aPackage}));
        iProcess.waitForStarted();
    }
    ~Updater()
    {
        if (iProcess.state() != QProcess::NotRunning) {
            ::kill(pid_t(iProcess.processId()), SIGKILL);
            iProcess.waitForFinished(30000);
        }
    }

    qint64 Pid() const { return iProcess.state() == QProcess::Running ? iProcess.processId() : 0; }
    // What it logged since it started.
    QString Log() const { return UpdaterLog().mid(iLogged); }
    // Waits for its end, closing its message with the Return key as a user
    // would. What it told the user (from its "message to user" line on),
    // empty when it told nothing; "did not end" when it did not.
    QString Finish()
    {
        QElapsedTimer clock;
        clock.start();
        while (iProcess.state() != QProcess::NotRunning && clock.elapsed() < 240000) {
            PressReturn(iProcess.processId());
            iProcess.waitForFinished(200);
        }
        if (iProcess.state() != QProcess::NotRunning)
            return QStringLiteral("did not end; its log:\n") + Log().right(3000);
        const QString log = Log();
        const int at = log.indexOf(QLatin1String("message to user "));
        return at < 0 ? QString() : log.mid(at);
    }

private:
    int iLogged;
    QProcess iProcess;
};

// The other user writing its package into aTarget through a path: its exit
// code and error output.
Ran OtherWrites(const QString& aTarget)
{
    return Run(QStringLiteral("/usr/bin/setpriv"),
               As(kOther, {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("cat \"$1\" > \"$0\""), aTarget,
                           kOthersFolder + QStringLiteral("/other.deb")}));
}
} // namespace

class tst_UpdaterOtherUsers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void nothingAnotherUserWroteIsInstalled_data();
    void nothingAnotherUserWroteIsInstalled();
    void changedWhileItIsCopied_data();
    void changedWhileItIsCopied();

private:
    bool Build(const QString& aTarget, const QByteArray& aVersion, const QByteArray& aContent, bool aScript);
    // A new private folder of the updates folder with the checked package in
    // it, as the program prepares it (the folder aMode); the package's path.
    QString PreparedPackage(mode_t aMode);

    QTemporaryDir iDir;
    QString iChecked;      // the package the program checked
    QByteArray iSha256;    // its SHA-256
    QStringList iMounts;   // the overlays mounted for the case, in their order
    bool iLayers = false;  // the layers' memory file system is mounted
    std::unique_ptr<QProcess> iView; // bindfs, showing the other user's folder
    int iCase = 0;
};

bool tst_UpdaterOtherUsers::Build(const QString& aTarget, const QByteArray& aVersion, const QByteArray& aContent,
                                  bool aScript)
{
    const QString root = iDir.filePath(QStringLiteral("package-root"));
    QDir(root).removeRecursively();
    if (!WriteFile(root + QStringLiteral("/DEBIAN/control"),
                   "Package: " + kPackage.toUtf8() + "\nVersion: " + aVersion
                       + "\nArchitecture: all\nMaintainer: Rovanta Dizidov tests <tests@localhost>\n"
                         "Description: package of the updater's tests\n Purged by the test that installs it.\n")
        || !WriteFile(root + kInstalledFile, aContent))
        return false;
    if (aScript
        && !WriteFile(root + QStringLiteral("/DEBIAN/postinst"),
                      "#!/bin/sh\nmkdir -p " + kTests.toUtf8() + " && echo \"$(id -u)\" > " + kScriptRan.toUtf8() + "\n",
                      0755))
        return false;
    const Ran built = Run(QStringLiteral("/usr/bin/dpkg-deb"),
                          {QStringLiteral("--root-owner-group"), QStringLiteral("--build"), root, aTarget});
    if (built.code != 0)
        qWarning("%s", built.output.constData());
    return built.code == 0;
}

void tst_UpdaterOtherUsers::initTestCase()
{
    if (!qEnvironmentVariableIsEmpty("RD_PRIVATE_ROOT_SKIP"))
        QSKIP(qPrintable(QStringLiteral("no private root: ") + qEnvironmentVariable("RD_PRIVATE_ROOT_SKIP")));
    if (qgetenv("RD_PRIVATE_ROOT") != "1")
        QSKIP("installs packages: runs only in a private root (tests/peers/in-private-root)");
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X server (xvfb-run)");
    for (const char* tool : {"/usr/bin/dpkg-deb", "/usr/bin/apt-get", "/usr/bin/setpriv", "/usr/bin/setfacl",
                             "/usr/bin/xdotool", "/usr/bin/xauth"})
        QVERIFY2(QFileInfo(QLatin1String(tool)).isExecutable(), tool);
    QVERIFY(iDir.isValid());

    // No package sources: apt fetches nothing from anywhere.
    QFile::remove(QStringLiteral("/etc/apt/sources.list"));
    QVERIFY(QDir(QStringLiteral("/etc/apt/sources.list.d")).removeRecursively());
    QVERIFY(QDir(QStringLiteral("/var/lib/apt/lists")).removeRecursively());
    QVERIFY(QDir().mkpath(QStringLiteral("/var/lib/apt/lists/partial")));

    // The checked package, and the other user's, whose maintainer script
    // notes that it ran.
    QVERIFY(MakeFolder(kOthersFolder, 0, 0755));
    iChecked = iDir.filePath(QStringLiteral("checked.deb"));
    QVERIFY(Build(iChecked, "1.0", "checked\n", false));
    QVERIFY(Build(kOthersFolder + QStringLiteral("/other.deb"), "1.1", "the other user's\n", true));
    iSha256 = QCryptographicHash::hash(ReadAll(iChecked), QCryptographicHash::Sha256).toHex();

    // The installed application: the updater of this build, and the package
    // installer of this build behind a program that first runs the test's
    // hook (when there is one) with its own process id, as root.
    QDir(kInstalled).removeRecursively();
    QVERIFY(QDir().mkpath(kInstalled + QStringLiteral("/MacOS")));
    const Ran copied = Run(QStringLiteral("/bin/cp"), {QStringLiteral("-r"), QStringLiteral(RD_BUNDLE_DIR "/Contents/MacOS/RovantaDizidovUpdater.app"),
                                                       kInstalled + QStringLiteral("/MacOS/")});
    QVERIFY2(copied.code == 0, copied.output.constData());
    QVERIFY(QFileInfo(kUpdater).isExecutable());
    QVERIFY(WriteFile(kInstaller,
                      "#!/bin/sh\n[ -x " + kHook.toUtf8() + " ] && " + kHook.toUtf8() + " $$\nexec '" RD_BUNDLE_DIR
                      "/Contents/MacOS/PackageInstaller' \"$@\"\n",
                      0755));
    QVERIFY(WriteFile(QStringLiteral("/usr/share/polkit-1/actions/rd-other-users-test.policy"),
                      "<policyconfig><action id=\"rd.other.users.test\"><annotate "
                      "key=\"org.freedesktop.policykit.exec.path\">"
                          + kInstaller.toUtf8() + "</annotate></action></policyconfig>\n"));
    // pkexec is the administrator who approves; opening a folder does
    // nothing.
    QVERIFY(QDir().mkpath(kPkexecFolder));
    QVERIFY(WriteFile(kPkexecFolder + QStringLiteral("/answer"), "allow\n"));
    QFile::remove(QStringLiteral("/usr/bin/pkexec"));
    QVERIFY(QFile::copy(QStringLiteral(RD_FAKE_PKEXEC), QStringLiteral("/usr/bin/pkexec")));
    QVERIFY(Own(QStringLiteral("/usr/bin/pkexec"), 0, 04755));
    QFile::remove(QStringLiteral("/usr/bin/xdg-open"));
    QVERIFY(WriteFile(QStringLiteral("/usr/bin/xdg-open"), "#!/bin/sh\nexit 0\n", 0755));

    // The caller: a home others may pass through but not list, its program's
    // folders, and its settings (every log line).
    QVERIFY(WriteFile(QStringLiteral("/etc/passwd"),
                      ReadAll(QStringLiteral("/etc/passwd"))
                          + QStringLiteral("%1:x:%2:%2::%3:/bin/sh\n").arg(kUserName).arg(kUser).arg(kHome).toUtf8()));
    QVERIFY(WriteFile(QStringLiteral("/etc/group"),
                      ReadAll(QStringLiteral("/etc/group")) + QStringLiteral("%1:x:%2:\n").arg(kUserName).arg(kUser).toUtf8()));
    // On a memory file system: the private root is an overlay, on which a
    // package handed over by hand is refused.
    QDir(kHome).removeRecursively();
    QVERIFY(QDir().mkpath(kHome));
    QVERIFY2(::mount("rd-other-users-home", QFile::encodeName(kHome).constData(), "tmpfs", 0, "mode=0711") == 0,
             qPrintable(qt_error_string(errno)));
    QVERIFY(WriteFile(kUserData + QStringLiteral("/prefs.ini"), "[Environment]\nLogLevel=255\n"));
    const Ran key = Run(QStringLiteral("/bin/sh"),
                        {QStringLiteral("-c"), QStringLiteral("xauth nlist \"$DISPLAY\" | xauth -f %1/.Xauthority nmerge -").arg(kHome)});
    QVERIFY2(key.code == 0, key.output.constData());
    QCOMPARE(Run(QStringLiteral("/bin/chown"), {QStringLiteral("-R"), QStringLiteral("%1:%1").arg(kUser), kHome}).code, 0);
    QVERIFY(Own(kHome, kUser, 0711));
    QVERIFY(MakeFolder(kUpdates, kUser, 0711));
}

void tst_UpdaterOtherUsers::init()
{
    QVERIFY(WriteFile(kPkexecFolder + QStringLiteral("/calls"), QByteArray()));
    QFile::remove(kScriptRan);
    QFile::remove(kAttack);
    QVERIFY(DpkgStatus().isEmpty());
}

void tst_UpdaterOtherUsers::cleanup()
{
    QFile::remove(kHook);
    while (!iMounts.isEmpty())
        ::umount2(QFile::encodeName(iMounts.takeLast()).constData(), MNT_DETACH);
    if (iView && iView->state() != QProcess::NotRunning) {
        iView->terminate();
        if (!iView->waitForFinished(10000)) {
            iView->kill();
            iView->waitForFinished(10000);
        }
    }
    iView.reset();
    if (iLayers)
        ::umount2(QFile::encodeName(kLayers).constData(), MNT_DETACH);
    iLayers = false;
    if (!DpkgStatus().isEmpty())
        Run(QStringLiteral("/usr/bin/dpkg"), {QStringLiteral("--purge"), kPackage});
}

QString tst_UpdaterOtherUsers::PreparedPackage(mode_t aMode)
{
    const QString folder = kUpdates + QStringLiteral("/Case %1.Xq7Tz").arg(++iCase);
    const QString package = folder + QStringLiteral("/Update.deb");
    if (!MakeFolder(folder, kUser, aMode) || !QFile::copy(iChecked, package) || !Own(package, kUser, 0600))
        return QString();
    return package;
}

void tst_UpdaterOtherUsers::nothingAnotherUserWroteIsInstalled_data()
{
    // How the other user gets at the package, whether the updater has the
    // SHA-256 of the checked package, and what the user is told (%1: the
    // package, %2: its folder; empty: the checked bytes are installed).
    QTest::addColumn<QString>("road");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QString>("message");
    const QString notChecked = QStringLiteral("The package at %1 is not the package the program downloaded and checked, so "
                                              "nothing was installed. The installed version of Rovanta Dizidov is unchanged.");
    const QString overlay = QStringLiteral("%1 is refused: the folder %2 is on a file system of the type overlay (from "
                                           "rd-other-users-overlay), whose owners, modes and access control lists are "
                                           "the answers of its layers");
    const struct
    {
        const char* tag;
        const char* road;
        QString byHand;
    } roads[] = {
        {"an access control list entry lets it write the file", "acl",
         QStringLiteral("%1 is refused: it is writable by other users (its access control list lets the user nobody write)")},
        {"the file is 0666 in a folder of mode 0711", "0666", QStringLiteral("%1 is refused: it is writable by other users")},
        {"it kept a descriptor open for writing", "descriptor",
         QStringLiteral("%1 is refused: another program holds it open for writing")},
        {"it reads the copy's path from the installer's command line", "command line", QString()},
        {"an overlay with metacopy=on shows the caller as owner", "metacopy",
         QStringLiteral("%1 is refused: the folder %2 is on an overlay file system that copies a file's owner and mode "
                        "up without its data (metacopy)")},
        {"an overlay with metacopy=off over an overlay with metacopy=on", "stacked", overlay},
        {"an overlay with metacopy=off over its FUSE view that shows the caller as owner", "fuse view", overlay},
    };
    for (const auto& road : roads) {
        const bool installs = road.byHand.isEmpty();
        QTest::addRow("%s, with the checked hash", road.tag) << road.road << true << (installs ? QString() : notChecked);
        QTest::addRow("%s, by hand", road.tag) << road.road << false << road.byHand;
    }
}

void tst_UpdaterOtherUsers::nothingAnotherUserWroteIsInstalled()
{
    QFETCH(QString, road);
    QFETCH(bool, checked);
    QFETCH(QString, message);
    const QString package = PreparedPackage(road == QLatin1String("command line") ? 0700 : 0711);
    QVERIFY(!package.isEmpty());
    const QString folder = QFileInfo(package).path();
    QString target = package; // where the other user writes after the updater started
    std::unique_ptr<QProcess> holder;
    QByteArray said; // what the holder said
    if (road == QLatin1String("acl")) {
        QCOMPARE(Run(QStringLiteral("/usr/bin/setfacl"), {QStringLiteral("-m"), QStringLiteral("u:nobody:rw-"), package}).code, 0);
    } else if (road == QLatin1String("0666")) {
        QVERIFY(Own(package, kUser, 0666));
    } else if (road == QLatin1String("descriptor")) {
        // Opened while an access control list let it, kept when the list is
        // gone.
        QCOMPARE(Run(QStringLiteral("/usr/bin/setfacl"), {QStringLiteral("-m"), QStringLiteral("u:nobody:rw-"), package}).code, 0);
        holder = std::make_unique<QProcess>();
        holder->start(QStringLiteral("/usr/bin/setpriv"),
                      As(kOther, {QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                  QStringLiteral("exec 3<>\"$0\" && echo open && read go && cat \"$1\" >&3 && echo written "
                                                 "&& read end"),
                                  package, kOthersFolder + QStringLiteral("/other.deb")}));
        QVERIFY(holder->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT((said += holder->readAllStandardOutput()).contains("open") || holder->state() == QProcess::NotRunning,
                                 30000);
        QCOMPARE(holder->state(), QProcess::Running);
        QCOMPARE(Run(QStringLiteral("/usr/bin/setfacl"), {QStringLiteral("-b"), package}).code, 0);
        QVERIFY(Own(package, kUser, 0600));
        QVERIFY(OtherWrites(package).code != 0);
    } else if (road == QLatin1String("command line")) {
        // The other user, as soon as the installer runs as root with the
        // copy's path, reads it there and writes its package into it.
        QVERIFY(WriteFile(kHook,
                          "#!/bin/sh\n/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups -- /bin/sh -c "
                          "'path=$(tr \"\\000\" \"\\n\" < /proc/$0/cmdline | tail -n 1) && echo \"$path\" && cat \"$1\" > "
                          "\"$path\"' \"$1\" "
                              + kOthersFolder.toUtf8() + "/other.deb > " + kAttack.toUtf8() + " 2>&1\necho \"exit $?\" >> "
                              + kAttack.toUtf8() + "\n",
                          0700));
    } else if (road == QLatin1String("metacopy") || road == QLatin1String("stacked") || road == QLatin1String("fuse view")) {
        // The layers on a memory file system of their own (an overlay over
        // an overlay over the private root would stack too deep), the other
        // user's folder and package among them.
        QVERIFY(QDir().mkpath(kLayers));
        if (::mount("rd-other-users-layers", QFile::encodeName(kLayers).constData(), "tmpfs", 0, "mode=0755") != 0)
            QSKIP(qPrintable(QStringLiteral("no memory file system for the layers: ") + qt_error_string(errno)));
        iLayers = true;
        for (const char* layer : {"upper", "work", "top-upper", "top-work", "view"})
            QVERIFY(MakeFolder(kLayers + QLatin1Char('/') + QLatin1String(layer), 0, 0755));
        const QString others = kLayers + QStringLiteral("/lower");
        QVERIFY(MakeFolder(others, kOther, 0755));
        target = others + QStringLiteral("/Update.deb");
        QVERIFY(QFile::copy(package, target) && QFile::remove(package));
        QVERIFY(Own(target, kOther, 0644));
        const auto mountOverlay = [this](const QString& aLower, const QString& aUpper, const QString& aWork,
                                         const QString& aAt, const QByteArray& aMetacopy) {
            const QByteArray options = "lowerdir=" + QFile::encodeName(aLower) + ",upperdir=" + QFile::encodeName(aUpper)
                + ",workdir=" + QFile::encodeName(aWork) + ",metacopy=" + aMetacopy;
            if (::mount("rd-other-users-overlay", QFile::encodeName(aAt).constData(), "overlay", 0, options.constData()) != 0)
                return qt_error_string(errno);
            iMounts << aAt;
            return QString();
        };
        // The overlay's lower layer at the package's folder: the other
        // user's folder through an overlay with metacopy=on, or through FUSE.
        QString lower = kLayers + QStringLiteral("/view");
        if (road == QLatin1String("fuse view")) {
            if (!QFileInfo(QStringLiteral("/usr/bin/bindfs")).isExecutable() || !QFileInfo::exists(QStringLiteral("/dev/fuse")))
                QSKIP("bindfs or /dev/fuse is missing here (bindfs: scripts/install-deps)");
            iView = std::make_unique<QProcess>();
            iView->start(QStringLiteral("/usr/bin/bindfs"),
                         {QStringLiteral("-f"), QStringLiteral("--force-user=") + kUserName,
                          QStringLiteral("--force-group=") + kUserName, QStringLiteral("--perms=go-w"), others, lower});
            QVERIFY(iView->waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(lower + QStringLiteral("/Update.deb")).ownerId() == kUser
                                         || iView->state() == QProcess::NotRunning,
                                     30000);
            if (iView->state() == QProcess::NotRunning)
                QSKIP(qPrintable(QStringLiteral("bindfs cannot mount here: ") + QString::fromLocal8Bit(iView->readAll())));
            iMounts << lower;
        } else {
            // Its owner and mode copied up alone when the administrator made
            // the package the caller's; alone, at the package's folder.
            if (road == QLatin1String("metacopy"))
                lower = folder;
            QVERIFY(Own(kLayers + QStringLiteral("/upper"), kUser, 0700));
            const QString failed =
                mountOverlay(others, kLayers + QStringLiteral("/upper"), kLayers + QStringLiteral("/work"), lower, "on");
            if (!failed.isEmpty())
                QSKIP(qPrintable(QStringLiteral("no overlay with metacopy=on can be mounted here: ") + failed));
            QVERIFY(Own(lower + QStringLiteral("/Update.deb"), kUser, 0600));
            if (::getxattr(QFile::encodeName(kLayers + QStringLiteral("/upper/Update.deb")).constData(),
                           "trusted.overlay.metacopy", nullptr, 0)
                < 0)
                QSKIP("the overlay copied the package's data up with its owner (metacopy is not in effect here)");
        }
        if (road != QLatin1String("metacopy")) {
            // The administrator's overlay without metacopy at the package's
            // folder, whose own layer is the caller's.
            QVERIFY(Own(kLayers + QStringLiteral("/top-upper"), kUser, 0711));
            const QString failed = mountOverlay(lower, kLayers + QStringLiteral("/top-upper"),
                                                kLayers + QStringLiteral("/top-work"), folder, "off");
            if (!failed.isEmpty())
                QSKIP(qPrintable(QStringLiteral("no overlay can be mounted over that lower layer here: ") + failed));
        }
        QCOMPARE(QFileInfo(package).ownerId(), kUser);
        QCOMPARE(QFileInfo(folder).ownerId(), kUser);
    }

    // The other user writes once the updater has started, before it takes
    // the package: the program that hands the update over is still quitting
    // until then, and the updater waits for its end after its first sleep,
    // however loaded the machine is.
    QProcess quitting;
    quitting.start(QStringLiteral("/usr/bin/setpriv"), As(kUser, {QStringLiteral("/bin/sleep"), QStringLiteral("120")}));
    QVERIFY(quitting.waitForStarted());
    const auto endQuitting = [&quitting] {
        if (quitting.state() != QProcess::NotRunning) {
            quitting.kill();
            quitting.waitForFinished(5000);
        }
    };
    const auto ended = qScopeGuard(endQuitting);
    Updater updater(package, checked ? iSha256 : QByteArray(), quitting.processId());
    QVERIFY(updater.Pid() > 0);
    if (holder) {
        holder->write("go\n");
        QTRY_VERIFY_WITH_TIMEOUT((said += holder->readAllStandardOutput()).contains("written") || holder->state() == QProcess::NotRunning,
                                 30000);
        QCOMPARE(holder->state(), QProcess::Running);
    } else if (road != QLatin1String("command line")) {
        const Ran wrote = OtherWrites(target);
        QVERIFY2(wrote.code == 0, wrote.output.constData());
    }
    // The package the updater finds is not the one the program checked.
    if (road != QLatin1String("command line"))
        QVERIFY(ReadAll(package) != ReadAll(iChecked));
    endQuitting();
    const QString shown = updater.Finish();
    if (holder) {
        holder->closeWriteChannel();
        QVERIFY(holder->waitForFinished(30000));
    }

    // No maintainer script of the other user's ran, whatever happened.
    QVERIFY2(!QFileInfo::exists(kScriptRan), ReadAll(kScriptRan).constData());
    if (!message.isEmpty()) {
        // Refused before the administrator was asked.
        QVERIFY2(shown.contains(QString(message).replace(QLatin1String("%2"), folder).replace(QLatin1String("%1"), package)),
                 qPrintable(shown));
        QCOMPARE(PkexecCalls(), QStringList());
        QCOMPARE(DpkgStatus(), QString());
        return;
    }
    // The checked bytes are installed: the other user could not write the
    // copy (its folder is the caller's alone), whose path it read in time.
    const QByteArray attack = ReadAll(kAttack);
    QVERIFY2(attack.startsWith(StagingPrefix(checked).toUtf8()) && attack.contains("Permission denied")
                 && !attack.endsWith("exit 0\n"),
             attack.constData());
    QCOMPARE(shown, QString());
    const QStringList calls = PkexecCalls();
    QCOMPARE(calls.size(), 1);
    QStringList expected{QString::number(kUser), QStringLiteral("--disable-internal-agent"), kInstaller,
                         QStringLiteral("--watch-input")};
    if (checked)
        expected << QStringLiteral("--sha256=") + QString::fromLatin1(iSha256);
    const QStringList call = calls.first().split(QLatin1Char('|'));
    QCOMPARE(call.mid(0, call.size() - 1), expected);
    QVERIFY2(call.last().startsWith(StagingPrefix(checked)) && call.last().endsWith(QLatin1String("/Update.deb")),
             qPrintable(call.last()));
    QVERIFY(!QFileInfo::exists(QFileInfo(call.last()).path()));
    QCOMPARE(DpkgStatus(), QStringLiteral("install ok installed 1.0"));
    QCOMPARE(ReadAll(kInstalledFile), QByteArray("checked\n"));
}

void tst_UpdaterOtherUsers::changedWhileItIsCopied_data()
{
    // How the package is changed while the updater copies it, and what the
    // user is told after "<package> is refused: ".
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("opened for writing, which breaks the lease")
        << int(O_WRONLY) << "another program opened it for writing while it was copied";
    QTest::newRow("truncated by a read-only open, which breaks no lease")
        << int(O_RDONLY | O_TRUNC) << "it changed while it was copied";
}

void tst_UpdaterOtherUsers::changedWhileItIsCopied()
{
    // Started by hand on a package nobody else may write, which a program
    // of the administrator's changes while the updater copies it (large,
    // sparse: its copy takes a while; the updater held still once its copy
    // is seen, while the test opens the package; an open for writing waits
    // for the updater to let go of its lease).
    QFETCH(int, flags);
    QFETCH(QString, refusal);
    const QString package = PreparedPackage(0700);
    QVERIFY(!package.isEmpty());
    const qint64 size = qint64(256) << 20;
    QVERIFY(QFile::resize(package, size));
    // By hand, its copy goes into /tmp.
    const QString staging = QFileInfo(StagingPrefix(false)).path();
    QStringList before;
    for (const QFileInfo& entry : QDir(staging).entryInfoList({QStringLiteral("rovanta-dizidov-update.*")}, QDir::Dirs))
        before << entry.fileName();
    Updater updater(package, QByteArray());
    QVERIFY(updater.Pid() > 0);
    QString copy;
    QElapsedTimer clock;
    clock.start();
    // Looked for every millisecond: the copy takes about a second.
    while (copy.isEmpty() && clock.elapsed() < 60000) {
        for (const QFileInfo& entry :
             QDir(staging).entryInfoList({QStringLiteral("rovanta-dizidov-update.*")}, QDir::Dirs)) {
            const QFileInfo file(entry.filePath() + QStringLiteral("/Update.deb"));
            if (!before.contains(entry.fileName()) && entry.ownerId() == kUser && file.size() > 0) {
                ::kill(pid_t(updater.Pid()), SIGSTOP);
                copy = file.filePath();
                break;
            }
        }
        if (copy.isEmpty())
            ::usleep(1000);
    }
    QVERIFY2(!copy.isEmpty(), "no copy was seen");
    QVERIFY2(QFileInfo(copy).size() < size, "the copy was done before the updater was held");
    std::atomic<pid_t> opener{0};
    std::atomic<bool> opened{false};
    std::thread opening([&] {
        opener = pid_t(::gettid());
        const int fd = ::open(QFile::encodeName(package).constData(), flags | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
        opened = true;
    });
    if (flags & O_WRONLY) {
        // Waits in the open until the lease is let go.
        const auto sleeps = [](pid_t aThread) {
            const QByteArray line = ReadAll(QStringLiteral("/proc/self/task/%1/stat").arg(aThread));
            return line.mid(line.lastIndexOf(')') + 2, 1) == "S";
        };
        QTRY_VERIFY(opener.load() != 0 && sleeps(opener.load()));
        QVERIFY(!opened);
    } else {
        QTRY_VERIFY(opened);
        QCOMPARE(QFileInfo(package).size(), 0);
    }
    ::kill(pid_t(updater.Pid()), SIGCONT);
    const QString shown = updater.Finish();
    opening.join();
    QVERIFY2(shown.contains(package + QStringLiteral(" is refused: ") + refusal), qPrintable(shown));
    QCOMPARE(PkexecCalls(), QStringList());
    QVERIFY(!QFileInfo::exists(QFileInfo(copy).path()));
}

QTEST_GUILESS_MAIN(tst_UpdaterOtherUsers)
#include "tst_UpdaterOtherUsers.moc"
