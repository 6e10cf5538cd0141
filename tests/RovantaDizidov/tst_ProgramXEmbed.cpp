// The program in an XEmbed tray: an X server of its own with openbox and
// trayer, and no StatusNotifier host on the private session bus, so the
// framework embeds the icon. The icon is embedded and visible, a right click
// opens the menu at the icon, and a click on its last entry ("Quit") ends the
// program with 0. The windows are found with xwininfo and xprop and clicked
// with xdotool.
#include "ProgramInstallation.h"

#include <QRect>
#include <QRegularExpression>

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
    void iconMenuAndQuit();
};

void tst_ProgramXEmbed::iconMenuAndQuit()
{
    for (const char* tool : {"/usr/bin/trayer", "/usr/bin/openbox", "/usr/bin/xdotool", "/usr/bin/xwininfo", "/usr/bin/xprop"}) {
        if (!QFileInfo::exists(QLatin1String(tool)))
            QSKIP("the XEmbed tray tools are not installed (scripts/install-deps)");
    }
    if (qgetenv("DISPLAY").isEmpty())
        QSKIP("needs an X server (run under xvfb-run)");
    QProcess windowManager;
    windowManager.start(QStringLiteral("/usr/bin/openbox"), QStringList());
    QVERIFY(windowManager.waitForStarted());
    QProcess tray;
    tray.start(QStringLiteral("/usr/bin/trayer"),
               {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                QStringLiteral("--widthtype"), QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("120"),
                QStringLiteral("--height"), QStringLiteral("24")});
    QVERIFY(tray.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!Run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--class"),
                                                              QStringLiteral("trayer")})
                                  .trimmed()
                                  .isEmpty(),
                             30000); // a loaded machine may take a while to map it

    Installation installation("1.2.3.4", "[App]\nVersion=1.2.3.4\n");
    installation.SetEnvironment(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess* program = installation.Start({QStringLiteral("-startwithoutDA")});

    // The icon: the program's one small visible window, embedded by the tray.
    const auto icon = Find([](const QRect& aPlace) { return aPlace.width() <= 32 && aPlace.height() <= 32; });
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

    for (QProcess* helper : {&tray, &windowManager}) {
        helper->terminate();
        if (!helper->waitForFinished(5000)) {
            helper->kill();
            helper->waitForFinished(5000);
        }
    }
}

QTEST_GUILESS_MAIN(tst_ProgramXEmbed)
#include "tst_ProgramXEmbed.moc"
