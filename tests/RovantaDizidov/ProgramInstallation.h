#pragma once
// A made-up copy of the application folder for tests that run the real
// program: the program and its report tools' runner, the five plug-in files, Info.plist and
// application.ini with the given versions, and HOME, XDG, runtime and
// temporary folders of its own; the build's desktop entry pointed at it.
// Every program started is stopped by its process id.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>


inline void WriteFile(const QString& aPath, const QByteArray& aContent)
{
    QDir().mkpath(QFileInfo(aPath).path());
    QFile file(aPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(aContent);
}

// Points the environment at the folders of a user of its own below aRoot, as
// the program finds them: HOME "<aRoot>/home" with its configuration, data
// and cache folders, the runtime folder XDG_RUNTIME_DIR "<aRoot>/run" (the
// caller makes it, 0700) and TMPDIR "<aRoot>/tmp".
inline void UseUserFoldersBelow(QProcessEnvironment& aEnvironment, const QString& aRoot)
{
    const QString home = aRoot + QStringLiteral("/home");
    aEnvironment.insert(QStringLiteral("HOME"), home);
    aEnvironment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    aEnvironment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    aEnvironment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    aEnvironment.insert(QStringLiteral("XDG_RUNTIME_DIR"), aRoot + QStringLiteral("/run"));
    aEnvironment.insert(QStringLiteral("TMPDIR"), aRoot + QStringLiteral("/tmp"));
}

// A copy of the application folder: the program, the five plug-in files,
// Info.plist and application.ini with the given versions.
class Installation
{
public:
    Installation(const QByteArray& aBundleVersion, const QByteArray& aIniContent)
    {
        const QString contents = iRoot.filePath(QStringLiteral("Vorlix Rovanta Dizidov.app/Contents"));
        QDir().mkpath(contents + QStringLiteral("/MacOS"));
        iProgram = contents + QStringLiteral("/MacOS/RovantaDizidov");
        QFile::copy(QStringLiteral(RD_PROGRAM), iProgram);
        // The helper the report tools run through lies beside the program.
        QFile::copy(QFileInfo(QStringLiteral(RD_PROGRAM)).path() + QStringLiteral("/ReportToolRunner"),
                    contents + QStringLiteral("/MacOS/ReportToolRunner"));
        for (const char* name : {"NavLinkManager", "NavDashManager", "NavLinkV5Manager", "NavLinkV6Manager", "WebViewShell"})
            WriteFile(contents + QStringLiteral("/PlugIns/lib%1.so").arg(QLatin1String(name)), "placeholder");
        WriteFile(contents + QStringLiteral("/Info.plist"),
                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key><string>"
                      + aBundleVersion + "</string></dict></plist>");
        WriteFile(contents + QStringLiteral("/Resources/application.ini"), aIniContent);
        QDir().mkpath(iRoot.filePath(QStringLiteral("home")));
        QDir().mkpath(iRoot.filePath(QStringLiteral("tmp")));
        QDir().mkpath(iRoot.filePath(QStringLiteral("run")));
        QFile::setPermissions(iRoot.filePath(QStringLiteral("run")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The internet test asks a closed port on this machine, never a public
        // site.
        WriteFile(PrefsPath(), "[Environment]\nInternetTestUrl=http://127.0.0.1:9/\n");
    }

    // The application folder's resources folder (application.ini, the
    // default feed).
    QString ResourcesFolder() const
    {
        return iRoot.filePath(QStringLiteral("Vorlix Rovanta Dizidov.app/Contents/Resources"));
    }

    // The user's prefs.ini.
    QString PrefsPath() const { return iRoot.filePath(QStringLiteral("home/.local/share/Vorlix/LODGE3/prefs.ini")); }

    // What the programs wrote to Log.txt so far.
    QByteArray LogText() const
    {
        QFile log(QFileInfo(PrefsPath()).path() + QStringLiteral("/Logs/Log.txt"));
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }

    // Values put into prefs.ini before a start, as Qt's INI writer (the
    // window's, in earlier versions) writes them.
    void AddPreferences(const QVariantMap& aValues)
    {
        QSettings settings(PrefsPath(), QSettings::IniFormat);
        for (auto it = aValues.cbegin(); it != aValues.cend(); ++it)
            settings.setValue(it.key(), it.value());
    }

    // A value of prefs.ini as a fresh reader finds it now (through a copy:
    // QSettings keeps what it parsed per file name).
    QVariant Preference(const QString& aKey)
    {
        const QString copy = iRoot.filePath(QStringLiteral("prefs-copy-%1.ini").arg(++iCopies));
        QFile::copy(PrefsPath(), copy);
        return QSettings(copy, QSettings::IniFormat).value(aKey);
    }

    // A variable for the programs started from now on; RemoveEnvironment
    // takes one away.
    void SetEnvironment(const QString& aName, const QString& aValue) { iEnvironment.insert(aName, aValue); }
    void RemoveEnvironment(const QString& aName) { iRemoved << aName; }

    // The programs started from now on run as aUser (through setpriv, which
    // becomes the program: the process id stays), who gets the whole
    // installation and a copy of the X server's key. Needs root.
    bool RunAs(uint aUser)
    {
        const QString xauthority = qEnvironmentVariable("XAUTHORITY");
        if (!xauthority.isEmpty()) {
            const QString copy = iRoot.filePath(QStringLiteral("home/.Xauthority"));
            if (!QFile::copy(xauthority, copy))
                return false;
            SetEnvironment(QStringLiteral("XAUTHORITY"), copy);
        }
        QProcess chown;
        chown.start(QStringLiteral("/bin/chown"),
                    {QStringLiteral("-R"), QStringLiteral("%1:%1").arg(aUser), iRoot.path()});
        if (!chown.waitForFinished(30000) || chown.exitCode() != 0)
            return false;
        iUser = int(aUser);
        return true;
    }

    // The folder below the installation's root where the users' folders are.
    QString Root() const { return iRoot.path(); }

    // The copy of the program (in the application folder's MacOS folder).
    QString Program() const { return iProgram; }

    // The environment the programs start in.
    QProcessEnvironment Environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        UseUserFoldersBelow(environment, iRoot.path());
        for (const QString& key : iEnvironment.keys())
            environment.insert(key, iEnvironment.value(key));
        for (const QString& key : iRemoved)
            environment.remove(key);
        if (!environment.contains(QStringLiteral("QT_QPA_PLATFORM")))
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return environment;
    }

    // The build's desktop entry with every command pointed at this copy of
    // the program, in the user's applications folder; its path.
    QString DesktopEntry()
    {
        QFile built(QStringLiteral(RD_BINARY_DIR "/packaging/com.vorlix.RovantaDizidov.desktop"));
        if (!built.open(QIODevice::ReadOnly))
            return QString();
        QByteArray entry = built.readAll();
        const QByteArray main = "\nExec=\"";
        const int start = entry.indexOf(main);
        if (start < 0)
            return QString();
        const int end = entry.indexOf('"', start + main.size());
        const QByteArray installed = entry.mid(start + main.size(), end - start - main.size());
        entry.replace(installed, QFile::encodeName(iProgram));
        const QString path
            = iRoot.filePath(QStringLiteral("home/.local/share/applications/com.vorlix.RovantaDizidov.desktop"));
        WriteFile(path, entry);
        return path;
    }

    // Runs the desktop entry's command, or its action aAction, as a GNOME
    // desktop does (tests/peers/launch_desktop_entry.py, GLib's launcher),
    // in the programs' environment; the started process's id, or -1. The
    // process is this test's to wait for (WaitForLaunched): the test
    // adopts what its children leave behind.
    qint64 Launch(const QString& aAction = QString())
    {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        const QString entry = DesktopEntry();
        if (entry.isEmpty())
            return -1;
        QProcess launcher;
        launcher.setProcessEnvironment(Environment());
        launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments{QStringLiteral(RD_SOURCE_DIR "/tests/peers/launch_desktop_entry.py"), entry};
        if (!aAction.isEmpty())
            arguments << aAction;
        launcher.start(QStringLiteral("/usr/bin/python3"), arguments);
        if (!launcher.waitForFinished(30000) || launcher.exitCode() != 0)
            return -1;
        const QByteArray answer = launcher.readAllStandardOutput().trimmed();
        if (!answer.startsWith("PID "))
            return -1;
        const qint64 pid = answer.mid(4).toLongLong();
        iLaunched << pid;
        return pid;
    }

    // The exit code of a process Launch() started, once it has ended; -1
    // when it did not end in time or was ended by a signal.
    int WaitForLaunched(qint64 aPid, int aTimeoutMs = 30000)
    {
        QElapsedTimer clock;
        clock.start();
        do {
            int status = 0;
            if (::waitpid(pid_t(aPid), &status, WNOHANG) == pid_t(aPid)) {
                iLaunched.removeAll(aPid);
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            QTest::qWait(20);
        } while (clock.elapsed() < aTimeoutMs);
        return -1;
    }

    // aCaptureConsole: the program's standard error is kept for the caller
    // (readAllStandardError) instead of going to the test's.
    QProcess* Start(const QStringList& aArguments = QStringList(), bool aCaptureConsole = false)
    {
        auto* process = new QProcess;
        process->setProcessChannelMode(aCaptureConsole ? QProcess::SeparateChannels : QProcess::ForwardedErrorChannel);
        Run(process, aArguments);
        return process;
    }

    // As Start, with the program's standard error written into the file
    // aConsole (a named pipe the test holds, for instance).
    QProcess* StartWithConsoleTo(const QString& aConsole, const QStringList& aArguments = QStringList())
    {
        auto* process = new QProcess;
        process->setStandardErrorFile(aConsole, QIODevice::Append);
        Run(process, aArguments);
        return process;
    }

    // The program's own folder in the runtime folder, which holds its
    // instance lock and socket.
    QString InstanceFolder() const { return iRoot.filePath(QStringLiteral("run/RovantaDizidov")); }

    // The program is up once its instance socket exists.
    bool WaitUntilRunning() const
    {
        const QString socket = InstanceFolder() + QStringLiteral("/instance.socket");
        QElapsedTimer clock;
        clock.start();
        while (!QFileInfo::exists(socket) && clock.elapsed() < 30000)
            QTest::qWait(50);
        return QFileInfo::exists(socket);
    }

    ~Installation()
    {
        for (qint64 pid : iLaunched) {
            ::kill(pid_t(pid), SIGKILL);
            ::waitpid(pid_t(pid), nullptr, 0);
        }
        for (QProcess* process : iProcesses) {
            if (process->state() != QProcess::NotRunning) {
                ::kill(pid_t(process->processId()), SIGKILL);
                process->waitForFinished(5000);
            }
            delete process;
        }
    }

private:
    // Starts the program in the programs' environment, as the user of
    // RunAs where one was given.
    void Run(QProcess* process, const QStringList& aArguments)
    {
        process->setProcessEnvironment(Environment());
        if (iUser >= 0) {
            process->start(QStringLiteral("/usr/bin/setpriv"),
                           QStringList{QStringLiteral("--reuid=%1").arg(iUser), QStringLiteral("--regid=%1").arg(iUser),
                                       QStringLiteral("--clear-groups"), iProgram}
                               + aArguments);
        } else {
            process->start(iProgram, aArguments);
        }
        iProcesses << process;
    }

    QTemporaryDir iRoot;
    int iCopies = 0;
    QString iProgram;
    QList<QProcess*> iProcesses;
    QProcessEnvironment iEnvironment;
    QStringList iRemoved;
    int iUser = -1;
    QList<qint64> iLaunched;
};

// Values of every kind the program keeps in prefs.ini, among them the
// window's geometry (bytes with NUL bytes and bytes above 0x7F), which every
// exit path must leave whole.
inline QVariantMap PreferencesOfEveryKind()
{
    static const char kGeometry[] = "\x01\xd9\xd0\xcb\x00\x03\x00\x00\x00\x00\x01\x2c\x00\x00\x00\xa0\x00\x00"
                                    "\x05\x8b\x00\x00\x03\xff\x00\x00\x00\x00\x00\x00\x00\x00\x07\x80";
    return QVariantMap{
        {QStringLiteral("WindowMetrics/WebviewRestoreGeometry"), QByteArray(kGeometry, sizeof kGeometry - 1)},
        {QStringLiteral("AssociatedDevices/MUIDs"), QStringList{QStringLiteral("AB12"), QStringLiteral("CD34")}},
        {QStringLiteral("Authentication/Username"), QString::fromUtf8("Jürgen \"J\" = ü; C:\\x")},
        {QStringLiteral("Cache/AutoDownloadsStart"), QStringLiteral("16:30")},
    };
}

// Each value of PreferencesOfEveryKind is whole in the installation's
// prefs.ini.
inline void VerifyPreferencesOfEveryKind(Installation& aInstallation)
{
    const QVariantMap values = PreferencesOfEveryKind();
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const QVariant stored = aInstallation.Preference(it.key());
        QVERIFY2(stored == it.value(), qPrintable(QStringLiteral("%1 is now \"%2\"")
                                                      .arg(it.key(), QString::fromLatin1(stored.toByteArray().toPercentEncoding()))));
    }
}
