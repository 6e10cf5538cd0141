// The program in an XEmbed tray: an X server of its own with openbox and
// trayer, and no StatusNotifier host on the private session bus, so the
// framework embeds the icon. The icon is embedded and visible, a right click
// opens the menu at the icon, and a click on its last entry ("Quit") ends the
// program with 0. The windows are found with xwininfo and xprop and clicked
// with xdotool. A program started before any tray follows the trays that
// come and go.
#include "ProgramInstallation.h"

#include <QRect>
#include <QRegularExpression>
#include <QScopeGuard>

#include <functional>

namespace
{
QString Run(const QString& aProgram, const QStringList& aArguments)
{
    QProcess process;
    process.start(aProgram, aArguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
        return QString();
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// The program's visible windows with their places on the screen.
QList<QPair<QString, QRect>> VisibleWindows()
{
    QList<QPair<QString, QRect>> windows;
    // The program's windows carry its class name ("RovantaDizidov").
    const QRegularExpression programWindow(QStringLiteral("^\\s*(0x[0-9a-f]+) .*\\(\"RovantaDizidov\" "),
                                           QRegularExpression::MultilineOption);
    QStringList ids;
    auto match = programWindow.globalMatch(Run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")}));
    while (match.hasNext())
        ids << match.next().captured(1);
    for (const QString& id : ids) {
        const QString info = Run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
        auto value = [&info](const char* aLabel) {
            const QRegularExpression pattern(QStringLiteral("%1:\\s+(-?\\d+)").arg(QLatin1String(aLabel)));
            return pattern.match(info).captured(1).toInt();
        };
        if (info.contains(QLatin1String("IsViewable")))
            windows << qMakePair(id, QRect(value("Absolute upper-left X"), value("Absolute upper-left Y"),
                                           value("Width"), value("Height")));
    }
    return windows;
}

QPair<QString, QRect> Find(const std::function<bool(const QRect&)>& aWhich)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000) {
        for (const auto& window : VisibleWindows()) {
            if (aWhich(window.second))
                return window;
        }
        QTest::qWait(200);
    }
    return {};
}

// The icon: the program's one small visible window, embedded by the tray.
bool IsIcon(const QRect& aPlace)
{
    return aPlace.width() <= 32 && aPlace.height() <= 32;
}

void Stop(QProcess& aHelper)
{
    if (aHelper.state() == QProcess::NotRunning)
        return;
    aHelper.terminate();
    if (!aHelper.waitForFinished(5000)) {
        aHelper.kill();
        aHelper.waitForFinished(5000);
    }
}

void Click(const QPoint& aAt, int aButton)
{
    Run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(aAt.x()), QString::number(aAt.y()),
                                    QStringLiteral("click"), QString::number(aButton)});
}
} // namespace

class tst_ProgramXEmbed : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void iconMenuAndQuit();
    void followsTheTrays();

private:
    // openbox and trayer, running once it is mapped.
    bool StartTray(QProcess& aWindowManager, QProcess& aTray);
};

void tst_ProgramXEmbed::initTestCase()
{
    for (const char* tool : {"/usr/bin/trayer", "/usr/bin/openbox", "/usr/bin/xdotool", "/usr/bin/xwininfo", "/usr/bin/xprop"}) {
        if (!QFileInfo::exists(QLatin1String(tool)))
            QSKIP("the XEmbed tray tools are not installed (scripts/install-deps)");
    }
    if (qgetenv("DISPLAY").isEmpty())
        QSKIP("needs an X server (run under xvfb-run)");
}

bool tst_ProgramXEmbed::StartTray(QProcess& aWindowManager, QProcess& aTray)
{
    // The window manager first, and the tray once the window manager has
    // finished its start (it runs --startup then): a tray whose panel is
    // mapped while the window manager is still taking over the screen may
    // keep it unmapped for good (1 start in 7 on a loaded machine).
    const QString ready =
        QDir::temp().filePath(QStringLiteral("tst_ProgramXEmbed-wm-%1").arg(QCoreApplication::applicationPid()));
    QFile::remove(ready);
    aWindowManager.start(QStringLiteral("/usr/bin/openbox"),
                         {QStringLiteral("--startup"), QStringLiteral("touch '%1'").arg(ready)});
    if (!aWindowManager.waitForStarted() || !QTest::qWaitFor([&ready] { return QFileInfo::exists(ready); }, 30000))
        return false;
    QFile::remove(ready);
    aTray.start(QStringLiteral("/usr/bin/trayer"),
                {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                 QStringLiteral("--widthtype"), QStringLiteral("pixel"), QStringLiteral("--width"),
                 QStringLiteral("120"), QStringLiteral("--height"), QStringLiteral("24")});
    if (!aTray.waitForStarted())
        return false;
    // A loaded machine may take a while to map it.
    return QTest::qWaitFor(
        [] {
            return !Run(QStringLiteral("xdotool"),
                        {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                         QStringLiteral("trayer")})
                        .trimmed()
                        .isEmpty();
        },
        30000);
}

// The program started before any tray follows the trays that come and go:
// an XEmbed tray started later embeds its icon; a StatusNotifier host that
// comes then takes the icon (it leaves the XEmbed tray), and when that host
// goes, the XEmbed tray shows it again.
void tst_ProgramXEmbed::followsTheTrays()
{
    if (qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty())
        QSKIP("needs a private session bus (run under dbus-run-session)");
    Installation installation("1.2.3.4", "[App]\nVersion=1.2.3.4\n");
    installation.SetEnvironment(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    installation.AddPreferences({{QStringLiteral("Environment/LogLevel"), 63}});
    QProcess* program = installation.Start({QStringLiteral("-startwithoutDA")});
    // The icon is made, no host was found, and the framework was asked to
    // show it, all before any tray (the log may hand its last lines on only
    // after its 30 s of quiet): nothing of the program is visible.
    QTRY_VERIFY_WITH_TIMEOUT(
        installation.LogText().contains("|SystemTrayIcon::onPublished|no tray host on the bus, the framework shows the icon"),
        90000);
    QCOMPARE(VisibleWindows().size(), 0);

    QProcess windowManager;
    QProcess tray;
    const auto stopTray = qScopeGuard([&] {
        Stop(tray);
        Stop(windowManager);
    });
    QVERIFY(StartTray(windowManager, tray));
    QVERIFY2(!Find(IsIcon).first.isEmpty(), "the icon did not come to the tray started later");

    QProcess host;
    host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const auto stopHost = qScopeGuard([&host] {
        host.write("quit\n");
        Stop(host);
    });
    host.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral(RD_SOURCE_DIR "/tests/peers/status_notifier_host.py")});
    QVERIFY(host.waitForStarted());
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += host.readAll()).contains("REGISTERED"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(VisibleWindows().isEmpty(), 30000);

    host.write("quit\n");
    QVERIFY(host.waitForFinished(10000));
    QVERIFY2(!Find(IsIcon).first.isEmpty(), "the icon did not come back to the tray");
    QCOMPARE(program->state(), QProcess::Running);
}

void tst_ProgramXEmbed::iconMenuAndQuit()
{
    QProcess windowManager;
    QProcess tray;
    QVERIFY(StartTray(windowManager, tray));

    Installation installation("1.2.3.4", "[App]\nVersion=1.2.3.4\n");
    installation.SetEnvironment(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess* program = installation.Start({QStringLiteral("-startwithoutDA")});

    const auto icon = Find(IsIcon);
    QVERIFY2(!icon.first.isEmpty(), "the tray icon did not appear");
    QVERIFY(Run(QStringLiteral("xprop"), {QStringLiteral("-id"), icon.first}).contains(QLatin1String("_XEMBED_INFO")));
    QCOMPARE(VisibleWindows().size(), 1); // the main window stays hidden

    const QPoint at = icon.second.center();
    Click(at, 3);
    const auto menu = Find([](const QRect& aPlace) { return aPlace.height() > 40; });
    QVERIFY2(!menu.first.isEmpty(), "the menu did not open");
    // At the icon: from the point clicked down (kept on the screen sideways).
    const QRect& place = menu.second;
    const QString where = QStringLiteral("menu at %1,%2 %3x%4, click at %5,%6")
                              .arg(place.x()).arg(place.y()).arg(place.width()).arg(place.height()).arg(at.x()).arg(at.y());
    QVERIFY2(place.left() <= at.x() && at.x() <= place.right() + 1, qPrintable(where));
    QVERIFY2(qAbs(place.top() - at.y()) <= 32, qPrintable(where));

    // The last visible entry is "Quit".
    Click(QPoint(place.left() + 40, place.bottom() - 12), 1);
    QVERIFY(program->waitForFinished(30000));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);

    Stop(tray);
    Stop(windowManager);
}

QTEST_GUILESS_MAIN(tst_ProgramXEmbed)
#include "tst_ProgramXEmbed.moc"
