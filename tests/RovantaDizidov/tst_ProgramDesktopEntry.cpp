// The program on a desktop without a tray (no StatusNotifier host on the
// private session bus, no XEmbed tray on the X server): the desktop entry's
// command and its actions, run as a GNOME desktop runs them from the
// launcher, reach every entry of the tray's menu in the running program
// (Open, the community-content entry, Settings, whose window holds Upload
// Logs, and Quit), and do what a user expects when the program does not run.
// Without a page to open (no feed yet, or only the default feed the
// application folder ships, whose menu entries have no links, as right
// after the installation), the program says so in a message. The entry is
// valid, and the program's windows carry the class it names and its icon
// (the settings window the maker's logo).
#include "ProgramInstallation.h"
#include "ProgramWindows.h"

#include <QRegularExpression>

namespace {

const QByteArray kIni = "[App]\nVersion=1.2.3.4\n";

QString Run(const QString& aProgram, const QStringList& aArguments, int* aExitCode = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(aProgram, aArguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    if (aExitCode)
        *aExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

// The program's visible windows wider and taller than a menu: its dialogs.
QStringList Dialogs(qint64 aPid)
{
    QStringList dialogs;
    for (const QString& window : VisibleWindowsOf(aPid)) {
        const QString geometry = Run(QStringLiteral("/usr/bin/xdotool"), {QStringLiteral("getwindowgeometry"), window});
        const QRegularExpressionMatch size
            = QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)")).match(geometry);
        if (size.hasMatch() && size.captured(1).toInt() > 400 && size.captured(2).toInt() > 300)
            dialogs << window;
    }
    return dialogs;
}

} // namespace

class tst_ProgramDesktopEntry : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void entryIsValid();
    void entriesReachTheRunningProgram_data();
    void entriesReachTheRunningProgram();
    void entriesWithoutARunningProgram();
};

void tst_ProgramDesktopEntry::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty())
        QSKIP("needs an X server and a private session bus (xvfb-run, dbus-run-session)");
    for (const char* tool : {"/usr/bin/xdotool", "/usr/bin/xprop", "/usr/bin/desktop-file-validate"}) {
        if (!QFileInfo::exists(QLatin1String(tool)))
            QSKIP("xdotool, x11-utils or desktop-file-utils is missing (scripts/install-deps)");
    }
}

void tst_ProgramDesktopEntry::entryIsValid()
{
    int code = -1;
    const QString said = Run(QStringLiteral("/usr/bin/desktop-file-validate"),
                             {QStringLiteral(RD_BINARY_DIR "/packaging/com.vorlix.RovantaDizidov.desktop")}, &code);
    QVERIFY2(code == 0 && said.isEmpty(), qPrintable(said));
    QCOMPARE(DesktopEntryValue(QStringLiteral("Actions")), QStringLiteral("CommunityContent;Settings;Quit;"));
    QVERIFY(!DesktopEntryValue(QStringLiteral("StartupWMClass")).isEmpty());
}

void tst_ProgramDesktopEntry::entriesReachTheRunningProgram_data()
{
    QTest::addColumn<QString>("action"); // empty: the entry's own command
    QTest::addColumn<bool>("defaultFeed"); // the shipped feed in the application folder
    QTest::addColumn<QString>("outcome");
    QTest::newRow("Open: the entry's command") << "" << false << "shown";
    QTest::newRow("Open, the default feed: no page known yet") << "" << true << "shown";
    QTest::newRow("Manage community content, not in the menu now") << "CommunityContent" << false << "shown";
    QTest::newRow("Manage community content, the default feed: no page known yet")
        << "CommunityContent" << true << "shown";
    QTest::newRow("Settings") << "Settings" << false << "settings";
    QTest::newRow("Quit") << "Quit" << false << "ended";
}

void tst_ProgramDesktopEntry::entriesReachTheRunningProgram()
{
    QFETCH(QString, action);
    QFETCH(bool, defaultFeed);
    QFETCH(QString, outcome);
    Installation installation("1.2.3.4", kIni);
    installation.SetEnvironment(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    installation.AddPreferences({{QStringLiteral("Environment/LogLevel"), 63}});
    if (defaultFeed) {
        QFile shipped(QStringLiteral(RD_BUNDLE_DIR "/Contents/Resources/Configuration.xml"));
        QVERIFY(shipped.open(QIODevice::ReadOnly));
        WriteFile(installation.ResourcesFolder() + QStringLiteral("/Configuration.xml"), shipped.readAll());
    }
    QProcess* program = installation.Start({QStringLiteral("-startwithoutDA")});
    QVERIFY(installation.WaitUntilRunning());
    // Started, with its tray icon that no tray shows, as a user finds it.
    QTRY_VERIFY_WITH_TIMEOUT(installation.LogText().contains("|MainWindow::onStartDetectionAndLocalServer|"), 90000);
    QCOMPARE(Dialogs(program->processId()), QStringList());

    // The launcher's start hands the entry over and ends.
    const qint64 launched = installation.Launch(action);
    QVERIFY(launched > 0);
    QCOMPARE(installation.WaitForLaunched(launched), 0);

    if (outcome == QLatin1String("ended")) {
        QVERIFY(program->waitForFinished(30000));
        QCOMPARE(program->exitStatus(), QProcess::NormalExit);
        QCOMPARE(program->exitCode(), 0);
        QVERIFY(!QFileInfo::exists(installation.InstanceFolder()));
        return;
    }
    if (outcome == QLatin1String("settings")) {
        // The settings window (its Logs page has Upload Logs), with the
        // class the desktop entry names (the dock ties it to the launcher)
        // and its own icon, the maker's logo.
        QStringList dialogs;
        QTRY_VERIFY_WITH_TIMEOUT(!(dialogs = Dialogs(program->processId())).isEmpty(), 30000);
        QCOMPARE(dialogs.size(), 1);
        QCOMPARE(WindowClass(dialogs.first()), DesktopEntryValue(QStringLiteral("StartupWMClass")));
        QVERIFY(!MakersLogoIcon(32).isNull());
        QCOMPARE(WindowIcon(dialogs.first(), 32), MakersLogoIcon(32));
        QTRY_VERIFY_WITH_TIMEOUT(installation.LogText().contains("|MainWindow::onEditPreferences|Enter."), 90000);
    } else {
        // Without a feed (no page to open yet) a message says so, as one of
        // the program's windows.
        QStringList windows;
        QTRY_VERIFY_WITH_TIMEOUT(!(windows = VisibleWindowsOf(program->processId())).isEmpty(), 30000);
        QCOMPARE(windows.size(), 1);
        QCOMPARE(XTool("xdotool", {QStringLiteral("getwindowname"), windows.first()}), QStringLiteral("Rovanta Dizidov"));
        QCOMPARE(WindowClass(windows.first()), DesktopEntryValue(QStringLiteral("StartupWMClass")));
        QCOMPARE(WindowIcon(windows.first(), 64), MenuEntryIcon(64));
        // The log hands its lines on after at most about 35 s of quiet, and
        // not all at once: wait for the last of the lines looked at.
        QTRY_VERIFY_WITH_TIMEOUT(installation.LogText().contains("no page to show yet: the program says so"), 90000);
        QVERIFY(installation.LogText().contains("|MainWindow::ShowExistingApp|Enter."));
        // The default feed was read (its menu entries are the tray's).
        QCOMPARE(installation.LogText().contains("Failed to read backup resource file"), !defaultFeed);
        QCOMPARE(
            installation.LogText().contains("the community-content entry is not in the menu now; the program is shown"),
            !action.isEmpty());
    }
    QCOMPARE(program->state(), QProcess::Running);

    // Quit, from the launcher too.
    const qint64 quit = installation.Launch(QStringLiteral("Quit"));
    QCOMPARE(installation.WaitForLaunched(quit), 0);
    QVERIFY(program->waitForFinished(30000));
    QCOMPARE(program->exitCode(), 0);
}

// Quit starts nothing where nothing runs; Settings starts the program
// without its page and opens the settings window.
void tst_ProgramDesktopEntry::entriesWithoutARunningProgram()
{
    Installation installation("1.2.3.4", kIni);
    installation.SetEnvironment(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    installation.AddPreferences({{QStringLiteral("Environment/LogLevel"), 63}});
    const qint64 quit = installation.Launch(QStringLiteral("Quit"));
    QVERIFY(quit > 0);
    QCOMPARE(installation.WaitForLaunched(quit), 0);
    QVERIFY(!QFileInfo::exists(installation.InstanceFolder()));
    QVERIFY(!installation.LogText().contains("|main|creating main window"));

    const qint64 settings = installation.Launch(QStringLiteral("Settings"));
    QVERIFY(settings > 0);
    QStringList dialogs;
    QTRY_VERIFY_WITH_TIMEOUT(!(dialogs = Dialogs(settings)).isEmpty(), 60000);
    QCOMPARE(dialogs.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(installation.LogText().contains("|MainWindow::onEditPreferences|Enter."), 90000);
    // Without its page: the lines before are in the log now.
    QVERIFY(installation.LogText().contains("|main|allowing the DA to launch when a device is connected"));
    const qint64 stop = installation.Launch(QStringLiteral("Quit"));
    QCOMPARE(installation.WaitForLaunched(stop), 0);
    QCOMPARE(installation.WaitForLaunched(settings), 0);
}

QTEST_GUILESS_MAIN(tst_ProgramDesktopEntry)
#include "tst_ProgramDesktopEntry.moc"
