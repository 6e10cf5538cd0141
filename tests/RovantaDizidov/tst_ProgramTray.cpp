// The program under a real tray host: started as a user would (its own
// copy of the application folder, HOME and XDG folders), its tray icon
// registers with the host, shows the default image and the four menu
// entries, and the host's click on "Quit" ends it with exit code 0, leaving
// every value of prefs.ini whole (the window's geometry among them).
#include "ProgramInstallation.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

class tst_ProgramTray : public QObject
{
    Q_OBJECT

private slots:
    void iconMenuAndQuit();

private:
    QByteArray WaitForLine(QProcess& aHost, const QByteArray& aPrefix, int aTimeoutMs = 30000);
};

QByteArray tst_ProgramTray::WaitForLine(QProcess& aHost, const QByteArray& aPrefix, int aTimeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < aTimeoutMs) {
        while (aHost.canReadLine()) {
            const QByteArray line = aHost.readLine().trimmed();
            if (line.startsWith(aPrefix))
                return line.mid(aPrefix.size()).trimmed();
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

    host.write("dump\n");
    const QJsonObject dump = QJsonDocument::fromJson(WaitForLine(host, "DUMP")).object();
    QVERIFY(!dump.value(QStringLiteral("icon")).toArray().isEmpty());
    QStringList labels;
    for (const QJsonValue& entry : dump.value(QStringLiteral("menu")).toArray())
        labels << entry.toObject().value(QStringLiteral("label")).toString().remove(QLatin1Char('&'));
    QCOMPARE(labels.size(), 4);
    QCOMPARE(labels.at(2), QStringLiteral("Settings"));
    QCOMPARE(labels.at(3), QStringLiteral("Quit"));
    QVERIFY(dump.value(QStringLiteral("tooltipTitle")).toString().startsWith(QLatin1String("Rovanta Dizidov"))
            || dump.value(QStringLiteral("tooltipText")).toString().startsWith(QLatin1String("Rovanta Dizidov")));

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

QTEST_GUILESS_MAIN(tst_ProgramTray)
#include "tst_ProgramTray.moc"
