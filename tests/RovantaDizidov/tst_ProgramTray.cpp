// The program under a real tray host: started as a user would (its own
// copy of the application folder, HOME and XDG folders), its tray icon
// registers with the host, shows the default image at several sizes, its
// name and state as the tooltip's title and description, and the four menu
// entries, and the host's click on "Quit" ends it with exit code 0, leaving
// every value of prefs.ini whole (the window's geometry among them). Until a
// page is shown, neither the graphics driver nor the web engine is loaded.
#include "ProgramInstallation.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSet>

class tst_ProgramTray : public QObject
{
    Q_OBJECT

private slots:
    void iconMenuAndQuit();
    void noGraphicsDriverBeforeAPage();

private:
    // The host answers a command with a D-Bus call or two. An answer that
    // takes as long as the bus's call timeout (25 s) means that a call got
    // stuck (the host and the program waiting on each other), so the wait
    // ends before that.
    QByteArray WaitForLine(QProcess& aHost, const QByteArray& aPrefix, int aTimeoutMs = 20000);
};

// The rest of the first line with aPrefix; the host's "ERROR" line where
// that comes first, or "<timeout>".
QByteArray tst_ProgramTray::WaitForLine(QProcess& aHost, const QByteArray& aPrefix, int aTimeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < aTimeoutMs) {
        while (aHost.canReadLine()) {
            const QByteArray line = aHost.readLine().trimmed();
            if (line.startsWith(aPrefix))
                return line.mid(aPrefix.size()).trimmed();
            if (line.startsWith("ERROR "))
                return line;
        }
        aHost.waitForReadyRead(50);
    }
    return QByteArray("<timeout>");
}

void tst_ProgramTray::iconMenuAndQuit()
{
    if (qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty())
        QSKIP("needs a private session bus (run under dbus-run-session)");
    QProcess host;
    host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(RD_SOURCE_DIR "/tests/peers/status_notifier_host.py")});
    QVERIFY(host.waitForStarted());
    QCOMPARE(WaitForLine(host, "READY"), QByteArray());

    Installation installation("1.2.3.4", "[App]\nVersion=1.2.3.4\n");
    installation.AddPreferences(PreferencesOfEveryKind());
    QProcess* program = installation.Start();
    QVERIFY2(WaitForLine(host, "REGISTERED", 60000) != "<timeout>", "the program's icon did not register");

    // The tooltip's second line comes with the first state the program shows.
    QJsonObject dump;
    QElapsedTimer clock;
    clock.start();
    do {
        host.write("dump\n");
        const QByteArray dumpLine = WaitForLine(host, "DUMP");
        dump = QJsonDocument::fromJson(dumpLine).object();
        QVERIFY2(!dump.isEmpty(), dumpLine.constData());
    } while (dump.value(QStringLiteral("tooltipText")).toString().isEmpty() && clock.elapsed() < 30000);
    // The name is the title, the state's line the description.
    QCOMPARE(dump.value(QStringLiteral("tooltipTitle")).toString(), QStringLiteral("Rovanta Dizidov"));
    QVERIFY(!dump.value(QStringLiteral("tooltipText")).toString().isEmpty());
    // The icon at several sizes, each drawn for its size.
    QList<int> sides;
    QSet<QString> pictures;
    for (const QJsonValue& picture : dump.value(QStringLiteral("icon")).toArray()) {
        sides << picture.toObject().value(QStringLiteral("w")).toInt();
        pictures << picture.toObject().value(QStringLiteral("sha1")).toString();
    }
    QCOMPARE(sides, QList<int>({16, 22, 24, 32, 48, 64}));
    QCOMPARE(pictures.size(), sides.size());
    QStringList labels;
    for (const QJsonValue& entry : dump.value(QStringLiteral("menu")).toArray())
        labels << entry.toObject().value(QStringLiteral("label")).toString().remove(QLatin1Char('&'));
    QCOMPARE(labels.size(), 4);
    QCOMPARE(labels.at(2), QStringLiteral("Settings"));
    QCOMPARE(labels.at(3), QStringLiteral("Quit"));

    host.write("click Quit\n");
    QCOMPARE(WaitForLine(host, "DONE"), QByteArray("click"));
    QVERIFY(program->waitForFinished(60000));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
    VerifyPreferencesOfEveryKind(installation);

    host.write("quit\n");
    if (!host.waitForFinished(5000)) {
        host.kill();
        host.waitForFinished(5000);
    }
}

void tst_ProgramTray::noGraphicsDriverBeforeAPage()
{
    if (qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty())
        QSKIP("needs a private session bus (run under dbus-run-session)");
    if (qgetenv("QT_QPA_PLATFORM") != "xcb" || qgetenv("DISPLAY").isEmpty())
        QSKIP("needs an X server (QT_QPA_PLATFORM=xcb)");
    QProcess host;
    host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(RD_SOURCE_DIR "/tests/peers/status_notifier_host.py")});
    QVERIFY(host.waitForStarted());
    const auto stopHost = qScopeGuard([&host] {
        host.write("quit\n");
        if (!host.waitForFinished(5000)) {
            host.kill();
            host.waitForFinished(5000);
        }
    });
    QCOMPARE(WaitForLine(host, "READY"), QByteArray());

    Installation installation("1.2.3.4", "[App]\nVersion=1.2.3.4\n");
    installation.AddPreferences({{QStringLiteral("Environment/LogLevel"), 63}});
    QProcess* program = installation.Start({QStringLiteral("-startwithoutDA")});
    QVERIFY2(WaitForLine(host, "REGISTERED", 60000) != "<timeout>", "the program's icon did not register");
    // The main window's native window is made for device detection, right
    // before the detection starts.
    const QString log = QFileInfo(installation.PrefsPath()).path() + QStringLiteral("/Logs/Log.txt");
    const auto detecting = [&log] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains("|UnitController::StartUnitDetection|");
    };
    QTRY_VERIFY_WITH_TIMEOUT(detecting(), 30000);
    QFile maps(QStringLiteral("/proc/%1/maps").arg(program->processId()));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    QVERIFY(!mapped.isEmpty());
    for (const char* library : {"swrast_dri", "libgallium", "libLLVM", "libQt5WebEngineCore"})
        QVERIFY2(!mapped.contains(library), library);
}

QTEST_GUILESS_MAIN(tst_ProgramTray)
#include "tst_ProgramTray.moc"
