// The program under a real tray host: started as a user would (its own
// copy of the application folder, HOME and XDG folders), its tray icon
// registers with the host, shows the default image at several sizes, its
// name and state as the tooltip's title and description, and the four menu
// entries, and the host's click on "Quit" ends it with exit code 0, leaving
// every value of prefs.ini whole (the window's geometry among them). Until a
// page is shown, neither the graphics driver nor the web engine is loaded.
#include "ProgramInstallation.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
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
    void hostThatComesAndGoes_data();
    void hostThatComesAndGoes();
    void noGraphicsDriverBeforeAPage();

private:
    // Starts the tray host (tests/peers/status_notifier_host.py) with the
    // arguments; true once its watcher is on the bus.
    bool StartHost(QProcess& aHost, const QStringList& aArguments = QStringList());
    void StopHost(QProcess& aHost);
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

bool tst_ProgramTray::StartHost(QProcess& aHost, const QStringList& aArguments)
{
    aHost.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    aHost.start(QStringLiteral("/usr/bin/python3"),
                QStringList{QStringLiteral(RD_SOURCE_DIR "/tests/peers/status_notifier_host.py")} + aArguments);
    return aHost.waitForStarted() && WaitForLine(aHost, "READY") == QByteArray();
}

void tst_ProgramTray::StopHost(QProcess& aHost)
{
    if (aHost.state() == QProcess::NotRunning)
        return;
    aHost.write("quit\n");
    if (!aHost.waitForFinished(5000)) {
        aHost.kill();
        aHost.waitForFinished(5000);
    }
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

// The program follows the panel after its start: a host that comes later
// (a program started at login before the panel, or a panel's watcher whose
// host registers later) gets the icon; when it goes away, the icon goes with
// it and comes back with the next host; with none, the desktop entry's
// actions still reach the menu (Quit ends the program).
void tst_ProgramTray::hostThatComesAndGoes_data()
{
    QTest::addColumn<bool>("watcherFirst");
    QTest::newRow("a panel started after the program") << false;
    QTest::newRow("a host that registers with a running watcher") << true;
}

void tst_ProgramTray::hostThatComesAndGoes()
{
    QFETCH(bool, watcherFirst);
    if (qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty())
        QSKIP("needs a private session bus (run under dbus-run-session)");
    QProcess host;
    const auto stopHost = qScopeGuard([&] { StopHost(host); });
    if (watcherFirst)
        QVERIFY(StartHost(host, {QStringLiteral("--no-host")}));

    Installation installation("1.2.3.4", "[App]\nVersion=1.2.3.4\n");
    installation.AddPreferences({{QStringLiteral("Environment/LogLevel"), 63}});
    QProcess* program = installation.Start({QStringLiteral("-startwithoutDA")});
    // Started, and told that no host is there (the log may hand its last
    // lines on only after its 30 s of quiet).
    QTRY_VERIFY_WITH_TIMEOUT(installation.LogText().contains("no tray host on the bus"), 90000);
    const QDBusConnection bus = QDBusConnection::sessionBus();

    const auto hostComes = [&] {
        if (watcherFirst) {
            host.write("host\n");
            return WaitForLine(host, "DONE") == "host" && WaitForLine(host, "REGISTERED", 30000) != "<timeout>";
        }
        return StartHost(host) && WaitForLine(host, "REGISTERED", 30000) != "<timeout>";
    };
    const auto hostGoes = [&] {
        if (watcherFirst) {
            host.write("nohost\n");
            return WaitForLine(host, "DONE") == "nohost";
        }
        StopHost(host);
        return true;
    };
    for (int round = 0; round < 2; ++round) {
        QVERIFY2(hostComes(), "the icon did not come to the new host");
        // The icon and its menu, as on a host that was there first.
        host.write("dump\n");
        const QJsonObject dump = QJsonDocument::fromJson(WaitForLine(host, "DUMP")).object();
        QCOMPARE(dump.value(QStringLiteral("menu")).toArray().size(), 4);
        QVERIFY(!dump.value(QStringLiteral("icon")).toArray().isEmpty());
        const QString item = dump.value(QStringLiteral("service")).toString();
        QVERIFY(bus.interface()->isServiceRegistered(item));
        QVERIFY(hostGoes());
        // The program takes its item off the bus.
        QTRY_VERIFY_WITH_TIMEOUT(!bus.interface()->isServiceRegistered(item), 30000);
        QCOMPARE(program->state(), QProcess::Running);
    }

    // No host now: Quit from the desktop entry's action.
    const qint64 quit = installation.Launch(QStringLiteral("Quit"));
    QVERIFY(quit > 0);
    QCOMPARE(installation.WaitForLaunched(quit), 0);
    QVERIFY(program->waitForFinished(30000));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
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
