// The tray icon as a tray host sees it: the host (tests/peers/
// status_notifier_host.py) reads the item's icon pixels, tooltip and menu
// over D-Bus and activates it. The icon comes at several sizes, its pixels
// follow the image set, the busy animation shows four different frames, the
// tooltip's two lines are the title and the description, and the host's
// clicks come back as the icon's signals and the menu's actions. The host
// follows the newest item that is still there, and answers every command.
#include "SystemTrayIcon.h"

#include "FakeSystemFacts.h"
#include "PlatformFactory.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

// What the item announces on the bus, as a tray host hears it.
class ItemSignals : public QObject
{
    Q_OBJECT

public:
    int toolTips = 0;
    QList<uint> layoutRevisions;

public slots:
    void NewToolTip() { ++toolTips; }
    void LayoutUpdated(uint aRevision, int) { layoutRevisions << aRevision; }
};

class tst_TrayIconHost : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void hostSeesImagesTooltipAndMenu();
    void hostFollowsTheItemsThatRemain();

private:
    QByteArray WaitForLine(const QByteArray& aPrefix, int aTimeoutMs = 10000);
    QJsonObject Dump();

    QProcess iHost;
};

QByteArray tst_TrayIconHost::WaitForLine(const QByteArray& aPrefix, int aTimeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < aTimeoutMs) {
        while (iHost.canReadLine()) {
            const QByteArray line = iHost.readLine().trimmed();
            if (line.startsWith(aPrefix))
                return line.mid(aPrefix.size()).trimmed();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        iHost.waitForReadyRead(20);
    }
    return QByteArray("<timeout>");
}

QJsonObject tst_TrayIconHost::Dump()
{
    iHost.write("dump\n");
    return QJsonDocument::fromJson(WaitForLine("DUMP")).object();
}

void tst_TrayIconHost::initTestCase()
{
    if (qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty())
        QSKIP("needs a private session bus (run under dbus-run-session)");
    iHost.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Debian's interpreter: the D-Bus and GLib bindings are its packages.
    iHost.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(RD_SOURCE_DIR "/tests/peers/status_notifier_host.py")});
    QVERIFY(iHost.waitForStarted());
    QCOMPARE(WaitForLine("READY"), QByteArray());
}

void tst_TrayIconHost::cleanupTestCase()
{
    if (iHost.state() == QProcess::Running) {
        iHost.write("quit\n");
        if (!iHost.waitForFinished(5000)) {
            iHost.kill();
            iHost.waitForFinished(5000);
        }
    }
}

void tst_TrayIconHost::hostSeesImagesTooltipAndMenu()
{
    auto facts = std::make_shared<Platform::FakeSystemFacts>();
    facts->osVersion = qMakePair(10, 13);
    Platform::ScopedFactory<Platform::SystemFacts> guard(facts);

    QMenu menu;
    QStringList labels{QStringLiteral("Login to Rovanta Dizidov"), QStringLiteral("Manage community content"),
                       QStringLiteral("Settings"), QStringLiteral("Quit")};
    QList<QAction*> actions;
    for (const QString& label : labels)
        actions << menu.addAction(QIcon(QStringLiteral(":/images/menu_icons_open.png")), label);
    actions.at(1)->setVisible(false);
    QSignalSpy quit(actions.at(3), &QAction::triggered);

    SystemTrayIcon icon(QStringLiteral(":/images/icons/default_mac_5_5.png"));
    icon.setContextMenu(&menu);
    icon.SetTooltipText(QStringLiteral("Rovanta Dizidov\r\nPlease login to see items available."), true);
    QList<int> activated;
    connect(&icon, &QSystemTrayIcon::activated, this,
            [&activated](QSystemTrayIcon::ActivationReason aReason) { activated << int(aReason); });
    icon.show();
    const QString service = QString::fromUtf8(WaitForLine("REGISTERED"));
    QVERIFY2(service != QLatin1String("<timeout>"), "the icon did not register with the host");
    ItemSignals announced;
    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY(bus.connect(service, QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.kde.StatusNotifierItem"),
                        QStringLiteral("NewToolTip"), &announced, SLOT(NewToolTip())));
    QVERIFY(bus.connect(service, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"),
                        QStringLiteral("LayoutUpdated"), &announced, SLOT(LayoutUpdated(uint, int))));

    QTRY_VERIFY(icon.IsOnStatusNotifierHost());
    const QJsonObject first = Dump();
    const QJsonArray pixmaps = first.value(QStringLiteral("icon")).toArray();
    QVERIFY(!pixmaps.isEmpty());
    const QString defaultPixels = pixmaps.first().toObject().value(QStringLiteral("sha1")).toString();
    // Every size once, each drawn at its size (its own pixels).
    QList<int> sides;
    QSet<QString> pixels;
    for (const QJsonValue& pixmap : pixmaps) {
        QCOMPARE(pixmap.toObject().value(QStringLiteral("w")).toInt(), pixmap.toObject().value(QStringLiteral("h")).toInt());
        sides << pixmap.toObject().value(QStringLiteral("w")).toInt();
        pixels << pixmap.toObject().value(QStringLiteral("sha1")).toString();
    }
    QCOMPARE(sides, QList<int>({16, 22, 24, 32, 48, 64}));
    QCOMPARE(pixels.size(), sides.size());
    QCOMPARE(first.value(QStringLiteral("tooltipTitle")).toString(), QStringLiteral("Rovanta Dizidov"));
    QCOMPARE(first.value(QStringLiteral("tooltipText")).toString(), QStringLiteral("Please login to see items available."));
    // A passing text of one line: the title alone, announced to the host.
    icon.SetTooltipText(QStringLiteral("Communication failure with your device"), false);
    QTRY_VERIFY(announced.toolTips > 0);
    QCOMPARE(Dump().value(QStringLiteral("tooltipTitle")).toString(),
             QStringLiteral("Communication failure with your device"));
    QCOMPARE(Dump().value(QStringLiteral("tooltipText")).toString(), QString());
    icon.SetTooltipText(QString(), false);
    QStringList seenLabels;
    QList<bool> seenVisible;
    QList<bool> seenEnabled;
    for (const QJsonValue& entry : first.value(QStringLiteral("menu")).toArray()) {
        seenLabels << entry.toObject().value(QStringLiteral("label")).toString().remove(QLatin1Char('&'));
        seenVisible << entry.toObject().value(QStringLiteral("visible")).toBool();
        seenEnabled << entry.toObject().value(QStringLiteral("enabled")).toBool();
        QVERIFY(entry.toObject().value(QStringLiteral("icon")).toBool());
    }
    QCOMPARE(seenLabels, labels);
    QCOMPARE(seenVisible, QList<bool>({true, false, true, true}));
    // The framework reports a hidden entry as disabled too.
    QCOMPARE(seenEnabled, QList<bool>({true, false, true, true}));
    // An entry that changes (after a login) is announced, and read anew.
    actions.at(0)->setText(QStringLiteral("Open Rovanta Dizidov"));
    QTRY_VERIFY(!announced.layoutRevisions.isEmpty());
    QCOMPARE(Dump().value(QStringLiteral("menu")).toArray().first().toObject().value(QStringLiteral("label")).toString(),
             QStringLiteral("Open Rovanta Dizidov"));

    // Another image reaches the host with other pixels; the first one again
    // with the same pixels.
    icon.SetIcon(QStringLiteral(":/images/icons/updates_mac_5_5.png"));
    QTRY_VERIFY(Dump().value(QStringLiteral("icon")).toArray().first().toObject().value(QStringLiteral("sha1")).toString()
                != defaultPixels);
    icon.SetIcon(QStringLiteral(":/images/icons/default_mac_5_5.png"));
    QTRY_COMPARE(Dump().value(QStringLiteral("icon")).toArray().first().toObject().value(QStringLiteral("sha1")).toString(),
                 defaultPixels);

    // The busy animation: four different frames reach the host.
    icon.SetIcon(QLatin1String(SystemTrayIcon::kBusyMarker));
    QSet<QString> frames;
    QElapsedTimer clock;
    clock.start();
    while (frames.size() < 4 && clock.elapsed() < 10000)
        frames << Dump().value(QStringLiteral("icon")).toArray().first().toObject().value(QStringLiteral("sha1")).toString();
    QCOMPARE(frames.size(), 4);
    QVERIFY(!frames.contains(defaultPixels));
    icon.ResetImageToPrevious();

    // The host's clicks.
    iHost.write("activate\n");
    QCOMPARE(WaitForLine("DONE"), QByteArray("activate"));
    QTRY_VERIFY(!activated.isEmpty());
    QCOMPARE(activated.last(), int(QSystemTrayIcon::Trigger));
    iHost.write("click Quit\n");
    QCOMPARE(WaitForLine("DONE"), QByteArray("click"));
    QTRY_COMPARE(quit.count(), 1);
    // Qt's tray menu on the bus keeps an item per action until the action
    // leaves a menu that still has it; a menu destroyed with its actions
    // leaves the items behind.
    menu.clear();
}

// Items whose program ended: the host turns to the newest one that is still
// on the bus, and without any it says so and goes on answering, so that a
// later check never reads an empty answer as a pass.
void tst_TrayIconHost::hostFollowsTheItemsThatRemain()
{
    auto facts = std::make_shared<Platform::FakeSystemFacts>();
    facts->osVersion = qMakePair(10, 13);
    Platform::ScopedFactory<Platform::SystemFacts> guard(facts);
    const QDBusConnection bus = QDBusConnection::sessionBus();
    const auto onBus = [&bus](const QByteArray& aService) {
        return bus.interface()->isServiceRegistered(QString::fromUtf8(aService)).value();
    };

    auto older = std::make_unique<SystemTrayIcon>(QStringLiteral(":/images/icons/default_mac_5_5.png"));
    older->show();
    const QByteArray olderService = WaitForLine("REGISTERED");
    auto newer = std::make_unique<SystemTrayIcon>(QStringLiteral(":/images/icons/updates_mac_5_5.png"));
    newer->show();
    const QByteArray newerService = WaitForLine("REGISTERED");
    QVERIFY(olderService != "<timeout>" && newerService != "<timeout>" && olderService != newerService);
    QCOMPARE(Dump().value(QStringLiteral("service")).toString().toUtf8(), newerService);

    newer.reset();
    QTRY_VERIFY(!onBus(newerService));
    QCOMPARE(Dump().value(QStringLiteral("service")).toString().toUtf8(), olderService);

    older.reset();
    QTRY_VERIFY(!onBus(olderService));
    iHost.write("dump\n");
    QCOMPARE(WaitForLine("ERROR"), QByteArray("no item"));
    iHost.write("activate\n");
    QCOMPARE(WaitForLine("ERROR"), QByteArray("no item"));
    iHost.write("host\n");
    QCOMPARE(WaitForLine("DONE"), QByteArray("host"));
}

QTEST_MAIN(tst_TrayIconHost)
#include "tst_TrayIconHost.moc"
