// The login-item helper on a folder of autostart entries, with a fake
// console user, process identity and application start: the command table
// (exact words), exit codes and entries, matching by the exact URL, the
// URL forms by system version, the synchronisation, and the switch to the
// console user (groups before the user, both checked).
#include "LoginHelperFakes.h"
#include "LoginHelperProgram.h"
#include "XdgLoginItems.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Already percent-encoded and with a leading "/", because Url() appends it unchanged to the
// encoded applications folder. The final "/" belongs to the expected URL.
const QString kLauncherUrlPath =
    QStringLiteral("/Vorlix%20Rovanta%20Dizidov.app/Contents/MacOS/VorlixRovantaDizidovHelper.app/");

// Wires the program under test to a temporary folder and the fakes. Members are initialised in the
// order of declaration, and that order matters: apps and autostart need dir, and login needs the
// log, the fakes and apps, which by then holds the constructor's folder name and not the default.
struct Helper
{
    QTemporaryDir dir;
    QString apps = dir.filePath(QStringLiteral("Applications"));
    QString autostart = dir.filePath(QStringLiteral("config/autostart"));
    QStringList lines;
    SystemLog log{"test", [this](const QString& aLine) { lines << aLine; }};
    FakeConsoleUser console;
    FakeProcessIdentity identity;
    FakeApplicationLaunch launch;
    QPair<int, int> version{6, 1};
    QList<unsigned> openedAs; // the effective user each time the list opened
    MyVorlixLogin login{MyVorlixLogin::Context{log, console, identity, launch,
                                               [this]() -> std::unique_ptr<LoginItems> {
                                                   // Noted at the moment the list is opened, so a test
                                                   // can tell whether the user switch had already taken
                                                   // effect. If the list is not opened, openedAs stays
                                                   // empty.
                                                   openedAs << identity.euid;
                                                   return std::make_unique<XdgLoginItems>(
                                                       autostart, LoginHelperProgram::EntryLabels());
                                               },
                                               apps, [this] { return version; }}};

    // aAppsName: the applications folder's name inside the test's folder.
    explicit Helper(const QString& aAppsName = QStringLiteral("Applications"))
        : apps(dir.filePath(aAppsName))
    {
        // Creates the applications folder, without which getURL yields no URL. The launcher's own
        // bundle and QDeckToolbox.app are not created, so the commands have to work from paths
        // alone.
        QDir().mkpath(apps + QStringLiteral("/Vorlix Rovanta Dizidov.app/Contents/MacOS"));
    }

    // Runs one command as the program would and returns its exit code. Only lines starts afresh on
    // each run. The identity calls, launches, console questions and openedAs add up over the life
    // of the Helper.
    int Run(const QStringList& aArguments)
    {
        lines.clear();
        return LoginHelperProgram::Run(aArguments, login, log);
    }
    QStringList Entries() const
    {
        // Gives an empty list when the autostart folder does not exist yet, so "no entries" needs
        // no special case. Sorting by name makes the result comparable with a fixed list.
        return QDir(autostart).entryList({QStringLiteral("*.desktop")}, QDir::Files, QDir::Name);
    }
    // Only the applications folder is encoded here. aPath must come encoded already, with "%20"
    // for a blank.
    QString Url(const QString& aPath) const { return QUrl::fromLocalFile(apps).toString(QUrl::FullyEncoded) + aPath; }
    void WriteEntry(const QString& aName, const QByteArray& aContent)
    {
        // The constructor leaves the autostart folder out, so that "enable" is also tested with no
        // folder there. An entry written by hand has to create it first.
        QDir().mkpath(autostart);
        QFile file(autostart + QLatin1Char('/') + aName);
        file.open(QIODevice::WriteOnly);
        file.write(aContent);
    }
};
} // namespace

// Tests that run commands build a new Helper for each row, so entries, log lines and recorded
// calls never pass from one row to the next. The others call XdgLoginItems or MyVorlixLogin
// directly.
class tst_LoginHelper : public QObject
{
    Q_OBJECT

private slots:
    void commands_data();
    void commands();
    void enableTwiceDisableTwice();
    void exactMatchOnly_data();
    void exactMatchOnly();
    void execValues_data();
    void execValues();
    void pathsCannotInjectLines_data();
    void pathsCannotInjectLines();
    void entryNamesItsProgram_data();
    void entryNamesItsProgram();
    void labelsKeepToTheFormat_data();
    void labelsKeepToTheFormat();
    void urlForms_data();
    void urlForms();
    void synchronisation_data();
    void synchronisation();
    void consoleUserSwitch_data();
    void consoleUserSwitch();
    void launchFailureIsLogged();
    void versionFromRelease_data();
    void versionFromRelease();
};

void tst_LoginHelper::commands_data()
{
    QTest::addColumn<QStringList>("before");     // commands run first
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("line");           // the second log line; empty: none
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("launches");   // URL path and arguments
    const QStringList none;
    const QStringList launcher(QStringLiteral("VorlixRovantaDizidovHelper.desktop"));
    const QStringList toolbox(QStringLiteral("QDeckToolbox.desktop"));
    QTest::newRow("enable") << none << QStringList{"enable"} << 0 << "VorlixCaretakerLoginMac: enable." << launcher << none;
    QTest::newRow("disable") << QStringList{"enable"} << QStringList{"disable"} << 0 << "VorlixCaretakerLoginMac: disable." << none << none;
    QTest::newRow("installer-enable") << none << QStringList{"installer-enable"} << 0
                                      << "VorlixCaretakerLoginMac: installer-enable." << launcher << none;
    QTest::newRow("enable-qdeck") << none << QStringList{"enable-qdeck"} << 0 << "VorlixCaretakerLoginMac: enable." << toolbox << none;
    QTest::newRow("installer-enable-qdeck") << none << QStringList{"installer-enable-qdeck"} << 0
                                            << "VorlixCaretakerLoginMac: installer-enable." << toolbox << none;
    // Both items exist beforehand and only the toolbox may go, so the launcher's entry is what
    // remains.
    QTest::newRow("disable-qdeck") << QStringList{"enable-qdeck", "enable"} << QStringList{"disable-qdeck"} << 0
                                   << "VorlixCaretakerLoginMac: disable." << launcher << none;
    QTest::newRow("startupItem, none") << none << QStringList{"startupItem"} << 0 << "VorlixCaretakerLoginMac: startupItem." << none << none;
    // The exit code carries the answer: 100 when the item is present, 0 when it is not. A toolbox
    // entry does not count for the plain "startupItem", as the next row shows.
    QTest::newRow("startupItem after enable") << QStringList{"enable"} << QStringList{"startupItem"} << 100
                                              << "VorlixCaretakerLoginMac: startupItem." << launcher << none;
    QTest::newRow("startupItem after enable-qdeck") << QStringList{"enable-qdeck"} << QStringList{"startupItem"} << 0
                                                    << "VorlixCaretakerLoginMac: startupItem." << toolbox << none;
    QTest::newRow("startupItem-qdeck") << QStringList{"enable-qdeck"} << QStringList{"startupItem-qdeck"} << 100
                                       << "VorlixCaretakerLoginMac: startupItem." << toolbox << none;
    QTest::newRow("start-ck") << none << QStringList{"start-ck"} << 0 << "VorlixCaretakerLoginMac: starting ck." << none
                              << QStringList{"/Vorlix%20Rovanta%20Dizidov.app/ -startda"};
    // The fake records the URL, a blank and the arguments joined by "|". One argument gives "...
    // -startda", and no arguments leave the blank at the end, as in "/QDeckToolbox.app/ ".
    QTest::newRow("start-qdeck") << none << QStringList{"start-qdeck"} << 0 << "VorlixCaretakerLoginMac: starting ." << none
                                 << QStringList{"/QDeckToolbox.app/ "};
    // From here on the words are not in the command table. Such a call exits with 0, logs nothing
    // after the "main." line and leaves the entries as they were, which the "startupitem" row
    // shows with an entry already present.
    QTest::newRow("capital letter") << none << QStringList{"Enable"} << 0 << QString() << none << none;
    QTest::newRow("startupitem") << QStringList{"enable"} << QStringList{"startupitem"} << 0 << QString() << launcher << none;
    QTest::newRow("trailing blank") << none << QStringList{"enable "} << 0 << QString() << none << none;
    QTest::newRow("other word") << none << QStringList{"status"} << 0 << QString() << none << none;
    QTest::newRow("no word") << none << QStringList() << 0 << QString() << none << none;
    // Each word alone would be valid, but the program acts only on exactly one argument.
    QTest::newRow("two words") << none << QStringList{"enable", "enable"} << 0 << QString() << none << none;
}

void tst_LoginHelper::commands()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, line);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, launches);
    Helper helper;
    // With the fake's default of 0 the installer commands would ask for the console user and
    // switch to it, and the check for zero questions below would fail.
    helper.identity.euid = 1000; // the installer commands switch nothing
    for (const QString& command : before)
        QCOMPARE(helper.Run({command}), 0);
    QCOMPARE(helper.Run(arguments), exitCode);
    QCOMPARE(helper.lines.value(0), QStringLiteral("VorlixCaretakerLoginMac: main."));
    // value() returns an empty string past the end of the list, so a row with an empty line
    // expects that no second line was logged.
    QCOMPARE(helper.lines.value(1), line);
    QCOMPARE(helper.Entries(), entries);
    // The rows hold only the part below the applications folder, because the temporary folder is
    // not known until the Helper exists.
    QStringList expected;
    for (const QString& launch : launches)
        expected << helper.Url(launch);
    QCOMPARE(helper.launch.launches, expected);
    QCOMPARE(helper.console.questions, 0);
    // The plain query logs one more line that ends in the exit code, for example "is startup item
    // 100" after "enable".
    if (arguments == QStringList{"startupItem"})
        QCOMPARE(helper.lines.last(), QStringLiteral("VorlixCaretakerLoginMac: Vorlix Rovanta Dizidov.app/Contents/MacOS/"
                                                     "VorlixRovantaDizidovHelper.app is startup item %1").arg(exitCode));
}

void tst_LoginHelper::enableTwiceDisableTwice()
{
    Helper helper;
    QCOMPARE(helper.Run({QStringLiteral("enable")}), 0);
    // Run() clears the log first, so the lines checked next come from this second call alone: it
    // must report the item as found and must not announce adding one.
    QCOMPARE(helper.Run({QStringLiteral("enable")}), 0);
    QVERIFY(helper.lines.contains(QStringLiteral("Found the item")));
    QVERIFY(!helper.lines.contains(QStringLiteral("adding login item for Vorlix Rovanta Dizidov.app/Contents/MacOS/VorlixRovantaDizidovHelper.app")));
    QCOMPARE(helper.Entries().size(), 1);
    // The entry starts the launcher's program, quoted for its blanks.
    QFile entry(helper.autostart + QStringLiteral("/VorlixRovantaDizidovHelper.desktop"));
    QVERIFY(entry.open(QIODevice::ReadOnly));
    // The bundle's URL names a folder, while Exec needs a program. That program is the file in
    // Contents/MacOS named like the bundle without ".app".
    QVERIFY(entry.readAll().contains("\nExec=\"" + helper.apps.toUtf8()
                                     + "/Vorlix Rovanta Dizidov.app/Contents/MacOS/VorlixRovantaDizidovHelper.app/Contents/MacOS/"
                                       "VorlixRovantaDizidovHelper\"\n"));
    QCOMPARE(helper.Run({QStringLiteral("disable")}), 0);
    // Removing an item that is no longer there still counts as success.
    QCOMPARE(helper.Run({QStringLiteral("disable")}), 0);
    QCOMPARE(helper.Entries(), QStringList());
    QCOMPARE(helper.Run({QStringLiteral("startupItem")}), 0);
}

void tst_LoginHelper::exactMatchOnly_data()
{
    // The applications folder lies in a temporary directory, so the test puts its real path in
    // place of "%1" before writing the entry.
    QTest::addColumn<QByteArray>("exec"); // "%1": the applications folder
    QTest::addColumn<bool>("matches");
    const QByteArray program = "/Vorlix Rovanta Dizidov.app/Contents/MacOS/VorlixRovantaDizidovHelper.app/Contents/MacOS/VorlixRovantaDizidovHelper";
    QTest::newRow("same program") << "Exec=\"%1" + program + "\"\n" << true;
    // Matching looks at the program alone. What follows the closing quote is ignored.
    QTest::newRow("same program with arguments") << "Exec=\"%1" + program + "\" --x\n" << true;
    QTest::newRow("another folder") << "Exec=\"/opt/other" + program + "\"\n" << false;
    QTest::newRow("the main program") << QByteArray("Exec=\"%1/Vorlix Rovanta Dizidov.app/Contents/MacOS/RovantaDizidov\"\n") << false;
    // In the desktop entry format, Hidden=true means the entry counts as deleted, so it does not
    // match although its program is the right one.
    QTest::newRow("hidden") << "Hidden=true\nExec=\"%1" + program + "\"\n" << false;
    QTest::newRow("relative program") << QByteArray("Exec=VorlixRovantaDizidovHelper\n") << false;
    // Without the closing quote the value names no program, and the entry is passed over although
    // it begins with the right path.
    QTest::newRow("unclosed quote") << "Exec=\"%1" + program + "\n" << false;
}

void tst_LoginHelper::exactMatchOnly()
{
    QFETCH(QByteArray, exec);
    QFETCH(bool, matches);
    Helper helper;
    exec.replace("%1", helper.apps.toUtf8());
    helper.WriteEntry(QStringLiteral("VorlixRovantaDizidovHelper.desktop"), "[Desktop Entry]\nType=Application\n" + exec);
    // An unrelated entry, which must neither match nor disappear.
    helper.WriteEntry(QStringLiteral("other.desktop"), "[Desktop Entry]\nExec=nm-applet\n");
    QCOMPARE(helper.Run({QStringLiteral("startupItem")}), matches ? 100 : 0);
    // "enable" adds an item only when none matched, and replaces no entry.
    QCOMPARE(helper.Run({QStringLiteral("enable")}), 0);
    // With a match the two files written above remain. Without one a third appears, although the
    // launcher's usual file name is already taken: the new item gets another name and the old file
    // stays.
    QCOMPARE(helper.Entries().size(), matches ? 2 : 3);
    // Whether it was there before or has just been added, the item is now found.
    QCOMPARE(helper.Run({QStringLiteral("startupItem")}), 100);
}

void tst_LoginHelper::execValues_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("blanks") << "/a b/X.app/Contents/MacOS/X";
    QTest::newRow("quotes and dollar") << "/a\"b`c$d/X";
    QTest::newRow("backslash") << "/a\\b/X";
    // A single "%" starts a field code in Exec, so it has to be doubled when written and reduced
    // to one again when read.
    QTest::newRow("percent") << "/100%/X";
    // Written raw, this path would end the Exec line and begin a second one with another program.
    QTest::newRow("line feed") << "/a\nExec=/bin/sh/X";
    // A blank at the front is at risk as well, since readers of the format drop blanks after the
    // "=".
    QTest::newRow("carriage return, tab, blank first") << " /a\r\tb/X";
}

void tst_LoginHelper::execValues()
{
    QFETCH(QString, program);
    const QString value = XdgLoginItems::ExecValue(program);
    // The test asks for a round trip and not for a particular spelling: whatever escapes ExecValue
    // picks, ExecProgram must undo them exactly.
    QCOMPARE(XdgLoginItems::ExecProgram(value), program);
    // A round trip alone would also succeed with raw control characters, so their absence from the
    // value is checked separately.
    for (const QChar c : {QLatin1Char('\n'), QLatin1Char('\r'), QLatin1Char('\t')})
        QVERIFY(!value.contains(c));
}

// The application's path comes from where the application lies: a folder
// whose name holds a line break must not add lines (an Exec of its own) to
// the entry the session runs at log-in. It is escaped and read back as the
// same path; a control character no escape can carry is refused.
void tst_LoginHelper::pathsCannotInjectLines_data()
{
    QTest::addColumn<QString>("appsName");
    QTest::addColumn<bool>("written");
    QTest::newRow("line feed") << "Apps\nExec=/usr/bin/xterm #" << true;
    QTest::newRow("carriage return") << "Apps\r\nHidden=true" << true;
    // The name holds a real tab, then a backslash and the letter n. Unless the backslash is
    // doubled when written, reading the entry back would turn these last two characters into a
    // line feed.
    QTest::newRow("tab and backslash") << "Apps\t\\n" << true;
    QTest::newRow("escape character") << "Apps\x1b[2J" << false;
}

void tst_LoginHelper::pathsCannotInjectLines()
{
    QFETCH(QString, appsName);
    QFETCH(bool, written);
    Helper helper(appsName);
    // For a refused path the command reports failure, and the check below makes sure that no
    // partly written entry is left behind.
    QCOMPARE(helper.Run({QStringLiteral("enable")}), written ? 0 : int(LoginHelperProgram::kExitFailed));
    if (!written) {
        QCOMPARE(helper.Entries(), QStringList());
        return;
    }
    QCOMPARE(helper.Entries().size(), 1);
    QFile file(helper.autostart + QLatin1Char('/') + helper.Entries().first());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray entry = file.readAll();
    const QList<QByteArray> lines = entry.split('\n');
    // The path stands in both TryExec and Exec, so one raw line feed in the folder's name would
    // add two lines and give 11 parts.
    QCOMPARE(lines.size(), 9); // eight lines and the empty text after the last line feed
    // The leading line feed in the pattern ties the match to the start of a line, so the "Exec="
    // inside "TryExec=" is not counted.
    QCOMPARE(entry.count("\nExec="), 1);
    QCOMPARE(entry.count("\nTryExec="), 1);
    QVERIFY(!entry.contains('\r'));
    QVERIFY(!entry.contains('\t'));
    QVERIFY(!entry.contains("\nHidden"));
    // Read back, the entry names the launcher at its real path.
    QCOMPARE(XdgLoginItems::Resolve(entry).toString(QUrl::FullyEncoded), helper.Url(kLauncherUrlPath));
    // The program also recognises its own entry by the unusual path, so a later "enable" would
    // find it and not add another.
    QCOMPARE(helper.Run({QStringLiteral("startupItem")}), 100);
}

// The entry names the launcher's program in TryExec, so that a session skips
// it once the program is gone (the package removed) instead of failing at
// every log-in. TryExec is a plain string: its path carries the string
// escapes but neither the Exec quotes nor "%%". The desktop-entry validator
// accepts the whole entry.
void tst_LoginHelper::entryNamesItsProgram_data()
{
    QTest::addColumn<QString>("appsName");
    QTest::addColumn<QByteArray>("escaped"); // appsName as TryExec carries it
    QTest::newRow("plain") << "Applications" << QByteArray("Applications");
    QTest::newRow("blanks and percent") << "My Apps 100%" << QByteArray("My Apps 100%");
    // The line feed is written as the two characters "\" and "n", which keeps the rest of the name
    // on the TryExec line.
    QTest::newRow("line feed") << "Apps\nTryExec=/bin/true" << QByteArray("Apps\\nTryExec=/bin/true");
    // The tab becomes "\t" and the one backslash becomes two, but the quote stays as it is because
    // TryExec has no surrounding quotes that it could close.
    QTest::newRow("tab, backslash, quote") << "Apps\t\\\"x" << QByteArray("Apps\\t\\\\\"x");
}

void tst_LoginHelper::entryNamesItsProgram()
{
    QFETCH(QString, appsName);
    QFETCH(QByteArray, escaped);
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    // A missing validator fails the test instead of skipping it, so the format check cannot drop
    // out unnoticed.
    QVERIFY2(!validator.isEmpty(), "desktop-file-validate (package desktop-file-utils) is missing");
    Helper helper(appsName);
    QCOMPARE(helper.Run({QStringLiteral("enable")}), 0);
    const QString path = helper.autostart + QStringLiteral("/VorlixRovantaDizidovHelper.desktop");
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray entry = file.readAll();
    const QByteArray program
        = "/Vorlix Rovanta Dizidov.app/Contents/MacOS/VorlixRovantaDizidovHelper.app/Contents/MacOS/"
          "VorlixRovantaDizidovHelper";
    // QTemporaryDir gives its path without a final "/". Only appsName needs escaping here, so the
    // expected line is joined from the plain folder, the escaped name and the plain program path.
    const QByteArray folder = helper.dir.path().toUtf8() + '/';
    QVERIFY2(entry.contains("\nTryExec=" + folder + escaped + program + "\n"), entry.constData());
    QCOMPARE(entry.count("\nTryExec="), 1);
    // Session settings list it by the application's name, with its icon.
    QVERIFY2(entry.contains("\nName=Rovanta Dizidov\nIcon=com.vorlix.RovantaDizidov\nComment=Starts Rovanta Dizidov "
                            "when you log in; its window opens when a navigation device is connected\n"),
             entry.constData());

    QProcess validate;
    // Warnings may go to either channel. Merged, they all end up in the text that must be empty
    // below.
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(validator, {path});
    QVERIFY(validate.waitForFinished(30000));
    const QByteArray said = validate.readAll();
    // The exit code means something only after a normal exit, hence the first condition. Empty
    // output is required too, so a mere warning with exit code 0 also fails the test.
    QVERIFY2(validate.exitStatus() == QProcess::NormalExit && validate.exitCode() == 0 && said.isEmpty(),
             said.constData());
}

// An entry's name, icon and comment are values of the entry like its paths:
// escaped so that each stays one value on its line (the validator accepts
// the entry), a control character no escape carries refused. An
// application folder without a label is named after the folder.
void tst_LoginHelper::labelsKeepToTheFormat_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("comment");
    QTest::addColumn<QByteArray>("lines"); // the entry's label lines; empty: nothing written
    QTest::newRow("plain") << "Some App"
                           << "some-app"
                           << "Does things" << QByteArray("Name=Some App\nIcon=some-app\nComment=Does things\n");
    QTest::newRow("no icon, no comment") << "Some App"
                                         << ""
                                         << "" << QByteArray("Name=Some App\n");
    // The name falls back to the bundle folder without its ".app", so "Other.app" gives "Other".
    // Empty icon and comment leave their lines out entirely.
    QTest::newRow("no label") << ""
                              << ""
                              << "" << QByteArray("Name=Other\n");
    // The blank in front becomes "\s", since readers would otherwise drop it. Line feed, carriage
    // return and tab become "\n", "\r" and "\t", and the backslash is doubled.
    QTest::newRow("line breaks, backslash, blank first")
        << " Some\nExec=/bin/sh"
        << "a\\b"
        << "one\r\ttwo" << QByteArray("Name=\\sSome\\nExec=/bin/sh\nIcon=a\\\\b\nComment=one\\r\\ttwo\n");
    // One value that cannot be written refuses the whole entry, although the name and the icon
    // here are fine. The empty array stands for that outcome.
    QTest::newRow("escape character in the comment") << "Some App"
                                                     << "some-app"
                                                     << "a\x1b[2J" << QByteArray();
}

void tst_LoginHelper::labelsKeepToTheFormat()
{
    QFETCH(QString, name);
    QFETCH(QString, icon);
    QFETCH(QString, comment);
    QFETCH(QByteArray, lines);
    QTemporaryDir dir;
    // Labels are looked up by the bundle's folder name. The autostart folder does not exist yet,
    // so the insertion has to create it.
    XdgLoginItems items(dir.filePath(QStringLiteral("autostart")),
                        {{QStringLiteral("Other.app"), XdgLoginItems::Label{name, icon, comment}}});
    const QString bundle = dir.filePath(QStringLiteral("Other.app"));
    // The return value tells whether the entry was written, and a refusal must also leave no file
    // behind.
    QCOMPARE(items.InsertBeforeFirst(QUrl::fromLocalFile(bundle)), !lines.isEmpty());
    const QString path = dir.filePath(QStringLiteral("autostart/Other.desktop"));
    if (lines.isEmpty()) {
        QVERIFY(!QFileInfo::exists(path));
        return;
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray entry = file.readAll();
    // Comparing from the very start of the file up to "TryExec=" fixes the order of the lines and
    // leaves no room for an extra one between them.
    QVERIFY2(entry.startsWith("[Desktop Entry]\nType=Application\n" + lines + "TryExec="), entry.constData());
    // The bundle was inserted without a final "/", but an entry resolves to a folder URL that has
    // one.
    QCOMPARE(XdgLoginItems::Resolve(entry), QUrl::fromLocalFile(bundle + QLatin1Char('/')));
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    QVERIFY2(!validator.isEmpty(), "desktop-file-validate (package desktop-file-utils) is missing");
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(validator, {path});
    QVERIFY(validate.waitForFinished(30000));
    const QByteArray said = validate.readAll();
    QVERIFY2(validate.exitCode() == 0 && said.isEmpty(), said.constData());
}

void tst_LoginHelper::urlForms_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::newRow("this system") << 6 << 1;
    QTest::newRow("10.8") << 10 << 8;
    QTest::newRow("10.9") << 10 << 9;
    QTest::newRow("11.0") << 11 << 0;
}

void tst_LoginHelper::urlForms()
{
    QFETCH(int, major);
    QFETCH(int, minor);
    Helper helper;
    // The login object gets the version through a callback that reads this member, so setting it
    // after construction still takes effect.
    helper.version = qMakePair(major, minor);
    // Either form gives the folder's URL with a final "/", which is what an
    // entry for the launcher resolves to.
    QCOMPARE(helper.login.getURL(QLatin1String(LoginHelperProgram::kLauncher)).toString(QUrl::FullyEncoded),
             helper.Url(kLauncherUrlPath));
    // The name passed in already ends in "/", and the URL must still end in just one.
    QCOMPARE(helper.login.getURL(QStringLiteral("QDeckToolbox.app/")).toString(QUrl::FullyEncoded),
             helper.Url(QStringLiteral("/QDeckToolbox.app/")));
    QCOMPARE(helper.Run({QStringLiteral("enable")}), 0);
    QCOMPARE(helper.Run({QStringLiteral("startupItem")}), 100);
    QVERIFY(helper.lines.contains(QStringLiteral("bundle url is ") + helper.Url(kLauncherUrlPath)));
    // Without an applications folder there is no URL: nothing is done.
    QDir(helper.apps).removeRecursively();
    // The entry written above is still in the autostart folder, but without a URL there is nothing
    // to compare it with. The query therefore answers 0, the same as for an absent item, while
    // "disable" reports failure.
    QCOMPARE(helper.Run({QStringLiteral("startupItem")}), 0);
    QCOMPARE(helper.Run({QStringLiteral("disable")}), LoginHelperProgram::kExitFailed);
}

void tst_LoginHelper::synchronisation_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<bool>("synchronised");
    QTest::newRow("installer-enable, 10.8") << "installer-enable" << 10 << 8 << true;
    QTest::newRow("installer-enable-qdeck, 10.14") << "installer-enable-qdeck" << 10 << 14 << true;
    // This row and the next lie just outside the range at either end: 10.7 is too old and 11.0 too
    // new, while 10.8 and 10.14 are inside.
    QTest::newRow("installer-enable, 10.7") << "installer-enable" << 10 << 7 << false;
    QTest::newRow("installer-enable, 11.0") << "installer-enable" << 11 << 0 << false;
    QTest::newRow("installer-enable, this system") << "installer-enable" << 6 << 1 << false;
    // The version alone is not enough. Plain "enable" does not synchronise even on 10.8.
    QTest::newRow("enable, 10.8") << "enable" << 10 << 8 << false;
}

void tst_LoginHelper::synchronisation()
{
    QFETCH(QString, command);
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(bool, synchronised);
    Helper helper;
    // An ordinary user id keeps the installer commands from switching to the console user, so only
    // the command and the version decide the outcome.
    helper.identity.euid = 1000;
    helper.version = qMakePair(major, minor);
    QCOMPARE(helper.Run({command}), 0);
    QVERIFY(helper.lines.contains(QStringLiteral("OS version: %1.%2").arg(major).arg(minor)));
    // The messages before and after the synchronisation must appear together or not at all.
    QCOMPARE(helper.lines.contains(QStringLiteral("forcing a synchronization of com.apple.loginitems.plist")), synchronised);
    QCOMPARE(helper.lines.contains(QStringLiteral("synchronized com.apple.loginitems.plist")), synchronised);
}

void tst_LoginHelper::consoleUserSwitch_data()
{
    QTest::addColumn<unsigned>("euid");
    QTest::addColumn<QString>("consoleName");
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<unsigned>("openedAs"); // 99: the list was not opened
    // This is the order the switch must keep: once the effective user is no longer the super-user,
    // the process may not be allowed to change its groups. The user id 1000 and the group id 1001
    // differ, so a mix-up of the two would show.
    const QStringList all{"initgroups alice 1001", "setegid 1001", "seteuid 1000"};
    QTest::newRow("switched") << 0u << "alice" << QString() << all << 0 << 1000u;
    // The switch stops at the first refusal. The refused call is itself recorded, so one call is
    // expected here and two in the next row.
    QTest::newRow("groups refused") << 0u << "alice" << "initgroups" << QStringList(all.mid(0, 1)) << 1 << 99u;
    QTest::newRow("group refused") << 0u << "alice" << "setegid" << QStringList(all.mid(0, 2)) << 1 << 99u;
    QTest::newRow("user refused") << 0u << "alice" << "seteuid" << all << 1 << 99u;
    // seteuid reports success but the id stays 0. The program has to read the id back to notice,
    // and must then fail without opening the list.
    QTest::newRow("user id unchanged") << 0u << "alice" << "ignored" << all << 1 << 99u;
    // With nobody to switch to, the command carries on as user 0 and still writes the entry. The
    // name "loginwindow" in the next row is treated the same way.
    QTest::newRow("nobody at the console") << 0u << QString() << QString() << QStringList() << 0 << 0u;
    QTest::newRow("login window") << 0u << "loginwindow" << QString() << QStringList() << 0 << 0u;
    // Only the super-user switches. The list is opened under the id the process already had.
    QTest::newRow("not the super-user") << 1000u << "alice" << QString() << QStringList() << 0 << 1000u;
}

void tst_LoginHelper::consoleUserSwitch()
{
    QFETCH(unsigned, euid);
    QFETCH(QString, consoleName);
    QFETCH(QString, failing);
    QFETCH(QStringList, calls);
    QFETCH(int, exitCode);
    QFETCH(unsigned, openedAs);
    Helper helper;
    helper.identity.euid = euid;
    helper.identity.failing = failing;
    helper.console.user = {consoleName, 1000, 1001};
    QCOMPARE(helper.Run({QStringLiteral("installer-enable")}), exitCode);
    QCOMPARE(helper.identity.calls, calls);
    // For the "switched" row this expects 1000 and not 0, which proves that the list was opened
    // after the switch. The value 99 stands for an empty record.
    QCOMPARE(helper.openedAs, openedAs == 99u ? QList<unsigned>() : QList<unsigned>{openedAs});
    QCOMPARE(helper.Entries().size(), openedAs == 99u ? 0 : 1);
    // Without super-user rights the console user must not even be asked for.
    if (euid != 0)
        QCOMPARE(helper.console.questions, 0);
    // Three recorded calls do not yet mean success, since a refused or ignored seteuid is recorded
    // as well. The exit code tells these rows apart.
    if (calls.size() == 3 && exitCode == 0) {
        QVERIFY(helper.lines.contains(QStringLiteral("User ID alice UId is 1000 current user UId is 1000")));
        QVERIFY(helper.lines.contains(QStringLiteral("Downgrade user rights.")));
    } else if (!calls.isEmpty()) {
        QCOMPARE(helper.lines.last(), QStringLiteral("Failed Downgrade user rights"));
    }
}

void tst_LoginHelper::launchFailureIsLogged()
{
    Helper helper;
    helper.launch.outcome = {ApplicationLaunch::kNotFound, QStringLiteral("no application at x")};
    // A failed start shows only in the log. The exit code stays 0.
    QCOMPARE(helper.Run({QStringLiteral("start-ck")}), 0);
    // Skips the "main." and "starting ck." lines that commands() already checks. The numeric code
    // and the text of the outcome are each logged on a line of their own.
    QCOMPARE(helper.lines.mid(2), QStringList({QStringLiteral("Start CK 4.0, with parameter -startda"),
                                               QStringLiteral("application was launched with error 1"),
                                               QStringLiteral("application was launched with error no application at x")}));
}

void tst_LoginHelper::versionFromRelease_data()
{
    QTest::addColumn<QString>("release");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    // Only the first two parts count, so "6.1.0-18-amd64" gives 6 and 1.
    QTest::newRow("kernel") << "6.1.0-18-amd64" << 6 << 1;
    QTest::newRow("two parts") << "10.9" << 10 << 9;
    // An incomplete release gives 0 and 0 as a whole. The 6 that could be read is not kept.
    QTest::newRow("no minor") << "6" << 0 << 0;
    QTest::newRow("minor not a number") << "6.x" << 0 << 0;
    QTest::newRow("empty") << "" << 0 << 0;
}

void tst_LoginHelper::versionFromRelease()
{
    QFETCH(QString, release);
    QFETCH(int, major);
    QFETCH(int, minor);
    QCOMPARE(MyVorlixLogin::VersionFromRelease(release), qMakePair(major, minor));
}

// Runs the private slots under a core application, so no display is needed. A slot whose name ends
// in "_data" supplies the rows for the test of the same name.
QTEST_GUILESS_MAIN(tst_LoginHelper)
#include "tst_LoginHelper.moc"
