// Sleep and wake of the main window, from the fake power events through the
// application notifier: the core manager is told, device detection is
// refreshed once per sleep, a device that had identified itself is checked
// again shortly after the wake, and an installation cut off by the sleep is
// reported in a message box that shows only after the wake handling has
// returned (not for in-dash units of generation 3).
#include "MainWindowFixture.h"

#include "AppNotifier.h"
#include "ApplicationEvents.h"
#include "FakePowerEvents.h"
#include "IniFile.h"
#include "LogCapture.h"
#include "RecordingNavUnitManager.h"
#include "UnitController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

namespace {
DeviceNav Device(DeviceState aState, unsigned long aProductId = 0x564C, const wchar_t* aMUID = L"tb0000k00001")
{
    DeviceNav device(aMUID, L"usbid", 0x7E2D, aProductId);
    device.SetState(aState);
    return device;
}

QList<QMessageBox*> MessageBoxes()
{
    QList<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            boxes << box;
    }
    return boxes;
}

// Answers the next message box: a check loop (the box runs its own event
// loop once shown) notes what the box shows, saves a screenshot when asked
// and clicks its first button.
struct BoxAnswer
{
    explicit BoxAnswer(const QString& aScreenshot = QString())
    {
        QObject::connect(&timer, &QTimer::timeout, [this, aScreenshot] {
            const QList<QMessageBox*> boxes = MessageBoxes();
            if (boxes.isEmpty())
                return;
            QMessageBox* box = boxes.first();
            timer.stop();
            text = box->text();
            informative = box->informativeText();
            format = box->textFormat();
            modal = box->isModal();
            parentless = !box->parentWidget();
            for (QAbstractButton* button : box->buttons())
                buttons << QStringLiteral("%1 %2").arg(button->text()).arg(int(box->buttonRole(button)));
            defaultIsFirst = !box->buttons().isEmpty()
                             && static_cast<QAbstractButton*>(box->defaultButton()) == box->buttons().first();
            if (!aScreenshot.isEmpty())
                saved = box->grab().save(aScreenshot);
            if (!box->buttons().isEmpty())
                box->buttons().first()->click();
            answered = true;
        });
        timer.start(10);
    }

    QTimer timer;
    bool answered = false;
    QString text;
    QString informative;
    Qt::TextFormat format = Qt::AutoText;
    bool modal = false;
    bool parentless = false;
    QStringList buttons;
    bool defaultIsFirst = false;
    bool saved = false;
};

// A started window whose sleep and wake come from fake power events through
// the application notifier, with a recording device manager in the core
// manager.
struct SleepFixture
{
    explicit SleepFixture(const DeviceNav& aDevice, bool aStart = true)
    {
        MainWindow::Timings timings;
        timings.wakeDeviceCheckMs = 20;
        fixture.window->SetTimings(timings);
        IniFile(SystemConfig::GetPrefsIniPath())
            .SetKeyValue(QStringLiteral("Environment"), QStringLiteral("InternetTestUrl"), QStringLiteral("http://127.0.0.1:9/"));
        if (aStart) {
            fixture.window->onStart();
            // The start goes on from the event loop (detection, last device).
            QTest::qWait(20);
        }
        deviceManager = new RecordingNavUnitManager(aDevice, 0x564C, &fixture.Manager());
        fixture.Peer().DeviceManager() = deviceManager;
        notifier.SetMainWindow(fixture.window.get());
        SetApplicationEvents(&notifier);
    }
    ~SleepFixture()
    {
        notifier.SetMainWindow(nullptr);
        ReleaseApplicationEvents();
    }

    MainWindow& Window() { return *fixture.window; }

    std::shared_ptr<Platform::FakePowerEvents> power = std::make_shared<Platform::FakePowerEvents>();
    Platform::ScopedFactory<Platform::PowerEvents> powerGuard{power};
    MainWindowFixture fixture;
    AppNotifier notifier;
    RecordingNavUnitManager* deviceManager = nullptr;
};
} // namespace

class tst_MainWindowSleep : public QObject
{
    Q_OBJECT

private slots:
    void sleepAndWake_data();
    void sleepAndWake();
    void messageAfterTheWakeHandling();
    void secondWakeDoesNothing();
    void wakeWithoutController();
    void deviceCheckedAfterWake_data();
    void deviceCheckedAfterWake();
};

void tst_MainWindowSleep::sleepAndWake_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("product");
    QTest::addColumn<bool>("message");
    QTest::addColumn<bool>("flagAfterWake");
    QTest::newRow("installing, protocol 3/4") << int(BusyInstalling) << 0x564C << true << false;
    QTest::newRow("installing, in-dash generation 3") << int(BusyInstalling) << 0x1000 << false << true;
    QTest::newRow("caching") << int(BusyCaching) << 0x564C << false << false;
    QTest::newRow("updates available") << int(UpdateAvailable) << 0x564C << false << false;
}

void tst_MainWindowSleep::sleepAndWake()
{
    QFETCH(int, state);
    QFETCH(int, product);
    QFETCH(bool, message);
    QFETCH(bool, flagAfterWake);
    LogCapture log;
    DeviceNav device = Device(Dizidoved, ulong(product));
    device.SetName(L"Kestrin 5");
    SleepFixture sleep(device);
    QTRY_VERIFY(sleep.fixture.iShell->listening);
    sleep.fixture.Peer().State() = ApplicationState(state);

    sleep.power->EmitWillSleep();
    QVERIFY(sleep.Window().IsSleeping());
    QCOMPARE(sleep.Window().SleepWhileInstalling(), state == BusyInstalling);
    QVERIFY(log.Text().contains(QStringLiteral("installing when system went to sleep %1, device detection will be refreshed on wake 1")
                                    .arg(state == BusyInstalling ? 1 : 0)));

    BoxAnswer answer(sleep.fixture.iFolder.filePath(QStringLiteral("sleep-message.png")));
    sleep.power->EmitDidWake();
    QVERIFY(!answer.answered); // a box shows only after the wake handling returned
    QVERIFY(!sleep.Window().IsSleeping());
    QCOMPARE(sleep.Window().SleepWhileInstalling(), flagAfterWake);
    const QString text = log.Text();
    QVERIFY(text.contains(QStringLiteral("MainWindow::WakeSignal|Refreshing device detection")));
    QVERIFY(text.contains(QStringLiteral("UnitController::Refresh|Enter.")));
    QVERIFY(text.contains(QStringLiteral("CaretakerManager::NotifyAwake|Enter.")));
    QCOMPARE(text.contains(QStringLiteral("emitting signal to show dialog")), message);

    if (!message) {
        QTest::qWait(50);
        QVERIFY(!answer.answered);
        return;
    }
    QTRY_VERIFY(answer.answered);
    QCOMPARE(answer.text,
             QStringLiteral("The installation on your Kestrin 5 with ID tb0000k00001 failed because the system went to sleep."));
    QCOMPARE(answer.informative, QStringLiteral("Please consult your Power Save settings."));
    QCOMPARE(answer.buttons, QStringList{QStringLiteral("Close %1").arg(int(QMessageBox::YesRole))});
    QVERIFY(answer.defaultIsFirst);
    QVERIFY(answer.modal);
    QVERIFY(answer.parentless);
    QVERIFY(answer.saved);
    QTRY_VERIFY(MessageBoxes().isEmpty());
}

void tst_MainWindowSleep::messageAfterTheWakeHandling()
{
    // The device's name and ID come from the device: markup shows as text.
    DeviceNav device = Device(Dizidoved, 0x564C, L"AB<b>12</b>");
    device.SetName(L"<i>Kestrin</i>");
    SleepFixture sleep(device);
    sleep.fixture.Peer().State() = BusyInstalling;
    sleep.Window().SleepSignal();

    BoxAnswer answer;
    sleep.Window().WakeSignal();
    QVERIFY(!answer.answered);
    QTRY_VERIFY(answer.answered);
    QCOMPARE(answer.format, Qt::PlainText);
    QCOMPARE(answer.text, QStringLiteral("The installation on your <i>Kestrin</i> with ID AB<b>12</b> failed because the system went to sleep."));
}

void tst_MainWindowSleep::secondWakeDoesNothing()
{
    LogCapture log;
    SleepFixture sleep(Device(Dizidoved, 0x564C, L""));
    sleep.fixture.Peer().State() = BusyInstalling;
    sleep.Window().SleepSignal();
    BoxAnswer answer;
    sleep.Window().WakeSignal();
    // A device without a name is called "device"; its empty ID stays empty.
    QTRY_VERIFY(answer.answered);
    QCOMPARE(answer.text, QStringLiteral("The installation on your device with ID  failed because the system went to sleep."));

    BoxAnswer second;
    log.Text();
    sleep.Window().WakeSignal();
    const QString text = log.Text();
    QVERIFY(!text.contains(QStringLiteral("Refreshing device detection")));
    QVERIFY(text.contains(QStringLiteral("CaretakerManager::NotifyAwake|Enter.")));
    QTest::qWait(50);
    QVERIFY(!second.answered);
}

void tst_MainWindowSleep::wakeWithoutController()
{
    LogCapture log;
    SleepFixture sleep(Device(Dizidoved), false);
    QVERIFY(!sleep.Window().Controller());
    sleep.Window().SleepSignal();
    sleep.Window().WakeSignal();
    // The refresh waits for the first wake after the controller exists.
    QVERIFY(sleep.Window().IsSleeping());
    QVERIFY(!log.Text().contains(QStringLiteral("Refreshing device detection")));
}

void tst_MainWindowSleep::deviceCheckedAfterWake_data()
{
    QTest::addColumn<int>("deviceState");
    QTest::addColumn<bool>("checked");
    QTest::newRow("connecting") << int(Dizidoving) << false;
    QTest::newRow("waiting on its ID") << int(WaitOnMUID) << true;
    QTest::newRow("connected") << int(Dizidoved) << true;
}

void tst_MainWindowSleep::deviceCheckedAfterWake()
{
    QFETCH(int, deviceState);
    QFETCH(bool, checked);
    LogCapture log;
    SleepFixture sleep(Device(DeviceState(deviceState)));
    sleep.Window().SleepSignal();
    log.Text();
    QVERIFY(sleep.Window().Controller());
    // Counted, not recorded: the device passed is disposed of by an earlier
    // receiver before this one runs.
    int removals = 0;
    QObject counter;
    QObject::connect(sleep.Window().Controller(), &UnitController::deviceRemoved, &counter, [&removals] { ++removals; });
    sleep.Window().WakeSignal();
    // Nothing is removed within the wake itself: the check waits for its timer.
    QCOMPARE(removals, 0);
    if (checked)
        QTRY_COMPARE(removals, 1);
    else
        QTest::qWait(100);
    const QString text = log.Text();
    QCOMPARE(text.contains(QStringLiteral("MainWindow::onCheckDizidovedDevice|Enter.")), checked);
    // The device was not detected again after the refresh: it is dropped.
    QCOMPARE(text.contains(QStringLiteral("UnitController::RemoveIfDeviceIsNotDetected|emit device removal.")), checked);
}

QTEST_MAIN(tst_MainWindowSleep)
#include "tst_MainWindowSleep.moc"
