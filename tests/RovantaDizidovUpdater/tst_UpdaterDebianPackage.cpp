// One real Debian package, built here with dpkg-deb under the application's
// package name, installed by the updater's window through the machine's
// administrator runner and the application's package installer, in a
// private root without package sources (tests/peers/in-private-root; as root
// the runner runs the installer directly), from the updater's own copy,
// which is gone afterwards. The updater is run as by hand (no checksum): its
// copy goes to /tmp, past /var/tmp on the private root's overlay. A damaged package, and a package of another
// name, fail with the installer's sentences in the message, which names
// the user's package, never the installer's program or its private copy,
// and holds no line of the package tools. An update whose unpack dpkg is
// cut off in (its preinst kills dpkg) says so, what the package manager
// holds now and that updating again finishes it, which the next run does;
// apt's own lines go to the log, never into the message.
// The test package is purged afterwards, also when the test fails.
#include "MainWindow.h"

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cerrno>
#include <sys/mount.h>
#include <unistd.h>

namespace {
const QString kPackage = QStringLiteral("vorlix-rovanta-dizidov");
const QString kInstalledFile = QStringLiteral("/usr/share/rd-updater-selftest/installed.txt");

QString Run(const QString& aProgram, const QStringList& aArguments, int* aExitCode = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(aProgram, aArguments);
    process.waitForFinished(120000);
    if (aExitCode)
        *aExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromLocal8Bit(process.readAll());
}

QString Status(const QString& aPackage = kPackage)
{
    int exitCode = 0;
    const QString status =
        Run(QStringLiteral("/usr/bin/dpkg-query"), {QStringLiteral("-W"), QStringLiteral("-f=${Status} ${Version}"), aPackage}, &exitCode);
    return exitCode == 0 ? status : QString();
}

// Purges the test package when dpkg knows it: before the test (a run that
// was killed) and when the guard goes.
struct PackageGuard
{
    PackageGuard() { Purge(); }
    ~PackageGuard() { Purge(); }
    static void Purge()
    {
        // Also a package a cut-off unpack left half-installed.
        if (!Status().isEmpty())
            Run(QStringLiteral("/usr/bin/dpkg"),
                {QStringLiteral("--purge"), QStringLiteral("--force-remove-reinstreq"), kPackage});
    }
};

// Whether a message holds a line of the package tools: apt's "E:", "W:",
// "N:", debconf's or dpkg's lines.
bool HoldsToolLine(const QString& aMessage)
{
    static const QRegularExpression kTool(QStringLiteral("^\\s*([EWN]: |debconf: |dpkg(-deb)?: )"),
                                          QRegularExpression::MultilineOption);
    return kTool.match(aMessage).hasMatch();
}
} // namespace

class tst_UpdaterDebianPackage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void install_data();
    void install();
    void anUpdateCutOffInItsUnpack();

private:
    // The package aName in the prepared folder, of version aVersion, with
    // aPreinst as its preinst when set.
    QString Build(const QString& aName, const QString& aPackageName, const QString& aVersion = QStringLiteral("1.0"),
                  const QByteArray& aPreinst = QByteArray());
    // The updater's window run over aPackage: the message it showed (empty:
    // none) and the installer's log lines (aLog).
    QString RunWindow(const QString& aPackage, QStringList& aLog);

    QTemporaryDir iDir;
    // The administrator's own folder for the updates folder: the installer
    // takes packages only from folders nobody else may write (not /tmp),
    // and, without a checksum, on no overlay (as the private root is): a
    // memory file system is mounted there.
    QTemporaryDir iRootsFolder{QStringLiteral("/root/rd-updater-test-XXXXXX")};
    bool iMounted = false;
    QString iUpdates;
    QString iPrivate;
};

void tst_UpdaterDebianPackage::initTestCase()
{
    if (!qEnvironmentVariableIsEmpty("RD_PRIVATE_ROOT_SKIP"))
        QSKIP(qPrintable(QStringLiteral("no private root: ") + qEnvironmentVariable("RD_PRIVATE_ROOT_SKIP")));
    if (qgetenv("RD_PRIVATE_ROOT") != "1")
        QSKIP("installs a package: runs only in a private root (tests/peers/in-private-root)");
    if (!QFileInfo(QStringLiteral("/usr/bin/dpkg-deb")).isExecutable() || !QFileInfo(QStringLiteral("/usr/bin/dpkg")).isExecutable())
        QSKIP("dpkg is not installed here");
    QVERIFY(iDir.isValid());
    QVERIFY(iRootsFolder.isValid());
    // No package sources: apt fetches nothing from anywhere.
    QFile::remove(QStringLiteral("/etc/apt/sources.list"));
    QVERIFY(QDir(QStringLiteral("/etc/apt/sources.list.d")).removeRecursively());
    QVERIFY(QDir(QStringLiteral("/var/lib/apt/lists")).removeRecursively());
    qputenv("XDG_CONFIG_HOME", iDir.filePath(QStringLiteral("config")).toUtf8());
    QVERIFY2(::mount("rd-updater-test", QFile::encodeName(iRootsFolder.path()).constData(), "tmpfs", 0, "mode=0700") == 0,
             qPrintable(qt_error_string(errno)));
    iMounted = true;
    iUpdates = iRootsFolder.filePath(QStringLiteral("Updates"));
    iPrivate = iUpdates + QStringLiteral("/Rovanta Update.Qw3rTy");
    QVERIFY(QDir().mkpath(iPrivate));
    QVERIFY(QFile::setPermissions(iPrivate, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

void tst_UpdaterDebianPackage::cleanupTestCase()
{
    if (iMounted)
        ::umount2(QFile::encodeName(iRootsFolder.path()).constData(), MNT_DETACH);
}

QString tst_UpdaterDebianPackage::Build(const QString& aName, const QString& aPackageName, const QString& aVersion,
                                        const QByteArray& aPreinst)
{
    const QString root = iDir.filePath(QStringLiteral("package-root"));
    QDir(root).removeRecursively();
    QDir().mkpath(root + QStringLiteral("/DEBIAN"));
    QDir().mkpath(root + QFileInfo(kInstalledFile).path());
    QFile control(root + QStringLiteral("/DEBIAN/control"));
    control.open(QIODevice::WriteOnly);
    control.write("Package: " + aPackageName.toUtf8() + "\nVersion: " + aVersion.toUtf8() + "\nArchitecture: all\n"
                  "Maintainer: Rovanta Dizidov tests <tests@localhost>\n"
                  "Description: package of the updater's tests\n Removed by the test that installs it.\n");
    control.close();
    if (!aPreinst.isEmpty()) {
        QFile preinst(root + QStringLiteral("/DEBIAN/preinst"));
        preinst.open(QIODevice::WriteOnly);
        preinst.write("#!/bin/sh\n" + aPreinst);
        preinst.close();
        // 0755: dpkg-deb takes nothing else.
        preinst.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                               | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    }
    QFile file(root + kInstalledFile);
    file.open(QIODevice::WriteOnly);
    file.write("installed by the updater\n");
    file.close();
    const QString package = iPrivate + QLatin1Char('/') + aName;
    int exitCode = -1;
    const QString output =
        Run(QStringLiteral("/usr/bin/dpkg-deb"), {QStringLiteral("--root-owner-group"), QStringLiteral("--build"), root, package}, &exitCode);
    return exitCode == 0 ? package : QString();
}

void tst_UpdaterDebianPackage::install_data()
{
    QTest::addColumn<bool>("damaged");
    QTest::addColumn<QString>("packageName");
    QTest::addColumn<QString>("error"); // empty: installed
    QTest::newRow("package") << false << kPackage << QString();
    QTest::newRow("damaged package") << true << kPackage << "is damaged: the package manager cannot read it, and "
                                                            "nothing was installed.";
    QTest::newRow("another package") << false << "rd-updater-selftest"
                                     << "the package is not an update of Rovanta Dizidov: it installs \"rd-updater-selftest\"";
}

void tst_UpdaterDebianPackage::install()
{
    QFETCH(bool, damaged);
    QFETCH(QString, packageName);
    QFETCH(QString, error);
    PackageGuard guard;
    QVERIFY(Status().isEmpty());
    const QString package = Build(QStringLiteral("Rovanta Dizidov 1.0.pkg"), packageName);
    QVERIFY(!package.isEmpty());
    if (damaged) {
        QFile file(package);
        QVERIFY(file.resize(file.size() / 2));
    }

    QStringList log;
    const QString message = RunWindow(package, log);
    if (message.contains(QLatin1String("lock")))
        QSKIP(qPrintable(QStringLiteral("the package database is busy: ") + message));
    if (error.isEmpty()) {
        QCOMPARE(message, QString());
        QVERIFY2(Status().startsWith(QLatin1String("install ok installed 1.0")), qPrintable(Status()));
        QVERIFY(QFile::exists(kInstalledFile));
        // The installed package goes with its folder.
        QVERIFY(!QFileInfo::exists(iPrivate));
        QVERIFY(QDir().mkpath(iPrivate));
        QVERIFY(QFile::setPermissions(iPrivate, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    } else {
        QVERIFY2(message.startsWith(QLatin1String("Installation failed with error: ")), qPrintable(message));
        QVERIFY2(message.contains(error), qPrintable(message));
        QVERIFY2(!HoldsToolLine(message), qPrintable(message));
        // No path of the installer's or of a copy (the installer's name, under
        // which its lines are in the system log, may show).
        QVERIFY2(!message.contains(QLatin1String("/PackageInstaller")) && !message.contains(QLatin1String("package.deb"))
                     && !message.contains(QLatin1String("rovanta-dizidov-update.")),
                 qPrintable(message));
        if (damaged)
            QVERIFY2(message.contains(package), qPrintable(message));
        QVERIFY(message.endsWith(QLatin1String("\r\n Rovanta Dizidov will open the installer folder")));
        QCOMPARE(Status(), QString());
        QCOMPARE(Status(packageName), QString());
        QVERIFY(!QFile::exists(kInstalledFile));
        // The user's package stays where it was.
        QVERIFY(QFile::exists(package));
        QVERIFY(QFile::remove(package));
    }
}

QString tst_UpdaterDebianPackage::RunWindow(const QString& aPackage, QStringList& aLog)
{
    MainWindow::Factory factory; // the machine's runner, without time limit
    factory.installer.installerProgram = QStringLiteral(RD_BUNDLE_DIR "/Contents/MacOS/PackageInstaller");
    factory.installer.updatesFolder = iUpdates;
    factory.installer.log = [&aLog](const QString& aLine) { aLog << aLine; };
    factory.openFolder = [](const QString&) {};
    factory.timings.startDelayMs = 0;
    int started = 0;
    factory.startApplication = [&started] { ++started; };
    QList<int> exits;
    factory.exitEventLoop = [&exits](int aCode) { exits << aCode; };
    MainWindow window(aPackage, factory);
    QString message;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, this, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            message = box->text();
            box->accept();
        }
    });
    watcher.start(10);
    QTimer::singleShot(0, &window, &MainWindow::onStart);
    const bool ended = QTest::qWaitFor([&exits] { return !exits.isEmpty(); }, 300000);
    watcher.stop();
    if (!ended)
        return QStringLiteral("the updater's run did not end");
    // The updater's copy for the installer is gone.
    for (const QString& folder : {QStringLiteral("/var/tmp"), QStringLiteral("/tmp")}) {
        const QStringList left
            = QDir(folder).entryList({QStringLiteral("rovanta-dizidov-update.*")}, QDir::AllEntries | QDir::Hidden);
        if (!left.isEmpty())
            return QStringLiteral("the updater's copy stays: ") + left.join(QLatin1Char(' '));
    }
    // The installed application is started again either way.
    if (started != 1)
        return QStringLiteral("the application was started %1 times").arg(started);
    return message;
}

void tst_UpdaterDebianPackage::anUpdateCutOffInItsUnpack()
{
    PackageGuard guard;
    // Version 1.0 installed, then 1.1, whose preinst kills dpkg (its
    // parent) once, as a power cut or an out-of-memory kill ends it.
    const QString cut = iDir.filePath(QStringLiteral("cut-dpkg"));
    const QString first = Build(QStringLiteral("first.deb"), kPackage);
    QVERIFY(!first.isEmpty());
    int exitCode = -1;
    const QString installed = Run(QStringLiteral("/usr/bin/dpkg"), {QStringLiteral("--install"), first}, &exitCode);
    QVERIFY2(exitCode == 0, qPrintable(installed));
    QVERIFY(QFile::remove(first));
    const QString package = Build(QStringLiteral("Rovanta Dizidov 1.1.pkg"), kPackage, QStringLiteral("1.1"),
                                  "if [ -e '" + cut.toUtf8() + "' ]; then rm -f '" + cut.toUtf8()
                                      + "'; kill -KILL $PPID; fi\n");
    QVERIFY(!package.isEmpty());
    QVERIFY(QFile(cut).open(QIODevice::WriteOnly));

    QStringList log;
    const QString message = RunWindow(package, log);
    if (message.contains(QLatin1String("lock")))
        QSKIP(qPrintable(QStringLiteral("the package database is busy: ") + message));
    QVERIFY2(!QFileInfo::exists(cut), "dpkg was not cut off");
    QCOMPARE(Status(), QStringLiteral("install reinstreq half-installed 1.0"));
    // What happened, what the package manager holds, what to do; no line of
    // the tools, which are in the log.
    for (const char* part : {"Installation failed with error: the package manager failed to install version 1.1 of "
                             "Rovanta Dizidov: it was cut off while it unpacked the update.\n",
                             "\nVersion 1.0 of Rovanta Dizidov is not ready: the package manager has it as "
                             "\"half-installed\", and it must be reinstalled.\n",
                             "\nUpdating Rovanta Dizidov again finishes the installation.\n"})
        QVERIFY2(message.contains(QLatin1String(part)), qPrintable(message));
    QVERIFY2(!HoldsToolLine(message), qPrintable(message));
    const QString logged = log.join(QLatin1Char('\n'));
    QVERIFY2(logged.contains(QStringLiteral("|the package manager says: E: Sub-process /usr/bin/dpkg exited unexpectedly")),
             qPrintable(logged));

    // The next update finishes it.
    log.clear();
    QCOMPARE(RunWindow(package, log), QString());
    QCOMPARE(Status(), QStringLiteral("install ok installed 1.1"));
    // The installed package went with its folder.
    QVERIFY(!QFileInfo::exists(iPrivate));
    QVERIFY(QDir().mkpath(iPrivate));
    QVERIFY(QFile::setPermissions(iPrivate, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

QTEST_MAIN(tst_UpdaterDebianPackage)
#include "tst_UpdaterDebianPackage.moc"
