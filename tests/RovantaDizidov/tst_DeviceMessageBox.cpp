// The device question that closes itself once its device is gone: a
// network-attached device through the interfaces of a fake network
// configuration, an in-dash unit through its volume folder, any other device
// at once. The box runs modally on an X server; answers are real clicks.
#include "DeviceMessageBox.h"
#include "FakeNetworkConfiguration.h"
#include "LogCapture.h"
#include "ProductTable.h"

#include <QAbstractButton>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimerEvent>
#include <QtTest>

#include <functional>
#include <memory>

namespace {
// Short, so that several polls fit into a moment. answerBeforeTheFirstPoll uses the box's own
// interval instead.
constexpr int kPollMs = 30;

// Builds a connected device with the given product. The path is set just when one is given, so
// network devices keep whatever DeviceNav starts with.
DeviceNav Device(unsigned long aProductId, const QString& aPath = QString())
{
    DeviceNav device(L"tb0000k00001", L"usbid", ProductTable::kVendorId, aProductId);
    device.SetState(Dizidoved);
    if (!aPath.isEmpty())
        device.SetPath(aPath.toStdWString());
    return device;
}

// Counts the box's polls (its timer events) and acts after the n-th one.
class PollWatcher : public QObject
{
public:
    // The filter sees each event before the box does. The watcher is declared after the box in
    // each test and is therefore destroyed first.
    PollWatcher(QObject* aBox, int aAfter, std::function<void()> aAction)
        : iAfter(aAfter)
        , iAction(std::move(aAction))
    {
        aBox->installEventFilter(this);
    }
    int polls = 0;

protected:
    bool eventFilter(QObject*, QEvent* aEvent) override
    {
        // The count is compared for equality, so the action runs once. It is put off with a zero
        // timer because the box has not handled this poll yet; acting at once would change what
        // the n-th poll finds.
        if (aEvent->type() == QEvent::Timer && ++polls == iAfter && iAction)
            QTimer::singleShot(0, this, iAction);
        // Letting the event through is essential: the box does its polling in its own timer
        // handler.
        return false;
    }

private:
    int iAfter;
    std::function<void()> iAction;
};
} // namespace

class tst_DeviceMessageBox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void networkDeviceStaysWhileItsAddressDoes();
    void networkDeviceGoneAtFirstPoll_data();
    void networkDeviceGoneAtFirstPoll();
    void inDashUnitFollowsItsVolume();
    void answerBeforeTheFirstPoll();

private:
    QPushButton* AddButtons(QMessageBox& aBox);

    // Holds the picture of the open question for the length of the run; the folder is removed with
    // the test object.
    QTemporaryDir iShots;
};

void tst_DeviceMessageBox::initTestCase()
{
    QVERIFY(iShots.isValid());
}

// Gives the box a realistic question and returns the Yes button, so a test can click it and
// compare it with clickedButton.
QPushButton* tst_DeviceMessageBox::AddButtons(QMessageBox& aBox)
{
    aBox.setText(QStringLiteral("Rovanta Dizidov and the device are pointing to different environments."));
    aBox.setInformativeText(QStringLiteral("Do you want to point Rovanta Dizidov to http://127.0.0.1:9/feed?"));
    QPushButton* yes = aBox.addButton(QStringLiteral("Yes"), QMessageBox::YesRole);
    aBox.addButton(QStringLiteral("No"), QMessageBox::NoRole);
    aBox.setDefaultButton(yes);
    return yes;
}

// First the address stays and the user answers, then the address goes and the box has to end by
// itself.
void tst_DeviceMessageBox::networkDeviceStaysWhileItsAddressDoes()
{
    auto network = std::make_shared<Platform::FakeNetworkConfiguration>();
    network->AddInterface(QStringLiteral("lo"), QString(), QStringLiteral("Loopback"));
    network->AddInterface(QStringLiteral("usb0"));
    // The IPv6 address comes first on purpose: the box has to look past it to find 169.254.255.2.
    network->SetInterfaceState(QStringLiteral("usb0"), true, {QStringLiteral("fe80::1"), QStringLiteral("169.254.255.2")});

    // Stays open over several polls; the user answers.
    {
        // Kept on the heap so that it can be destroyed before exec; polls that still used the
        // caller's record would then touch freed memory.
        auto record = std::make_unique<DeviceNav>(Device(ProductTable::kLink4));
        DeviceMessageBox box(*record, nullptr, kPollMs, network);
        record.reset(); // the box holds a copy of its own
        QPushButton* yes = AddButtons(box);
        PollWatcher watcher(&box, 3, [&] {
            box.grab().save(iShots.filePath(QStringLiteral("device-question.png")));
            QTest::mouseClick(yes, Qt::LeftButton);
        });
        box.exec();
        QCOMPARE(box.clickedButton(), yes);
        QVERIFY(!box.ClosedForMissingDevice());
        // Polls one to three found the device, otherwise the box would have closed before the
        // click.
        QVERIFY(watcher.polls >= 3);
    }

    // The adapter loses its address: the box ends by itself, result 0, no button.
    DeviceMessageBox box(Device(ProductTable::kLinkV6), nullptr, kPollMs, network);
    AddButtons(box);
    LogCapture log;
    log.Text();
    // Two polls still find the address. It is taken away after the second, so the third closes the
    // box.
    PollWatcher watcher(&box, 2, [&] { network->SetInterfaceState(QStringLiteral("usb0"), true, {}); });
    QCOMPARE(box.exec(), 0);
    QVERIFY(!box.clickedButton());
    QVERIFY(box.ClosedForMissingDevice());
    // The timer has to stop with the box, or a closed question would go on looking for its device.
    QVERIFY(!box.IsPolling());
    const QString text = log.Text();
    QVERIFY(text.contains(QStringLiteral("|Trace|DeviceMessageBox::IsDeviceDizidoved|name: usb0 mac address:02:00:00:00:00:01")));
    QVERIFY(text.contains(QStringLiteral("|Trace|DeviceMessageBox::IsDeviceDizidoved|ip: 169.254.255.2")));
    QVERIFY(text.contains(QStringLiteral("|Trace|DeviceMessageBox::timerEvent|Device is not connected.")));
}

// In each row the device already counts as gone when the first poll comes, each time for a
// different reason.
void tst_DeviceMessageBox::networkDeviceGoneAtFirstPoll_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("up");
    QTest::addColumn<QString>("address");
    QTest::addColumn<unsigned>("product");
    QTest::newRow("interface down") << "Ethernet" << false << "169.254.255.2" << unsigned(ProductTable::kLink);
    QTest::newRow("loopback") << "Loopback" << true << "169.254.255.2" << unsigned(ProductTable::kLinkV5);
    QTest::newRow("other link-local range") << "Ethernet" << true << "169.254.25.5" << unsigned(ProductTable::kLink);
    // Not a network device: closed whatever the interfaces say.
    QTest::newRow("mass storage") << "Ethernet" << true << "169.254.255.2" << unsigned(ProductTable::kMassStorage);
    // Product 0 is this table's mark for DeviceNav::NoDevice, which the test puts in place of a
    // built device.
    QTest::newRow("no device") << "Ethernet" << true << "169.254.255.2" << 0u;
}

void tst_DeviceMessageBox::networkDeviceGoneAtFirstPoll()
{
    QFETCH(QString, type);
    QFETCH(bool, up);
    QFETCH(QString, address);
    QFETCH(unsigned, product);
    auto network = std::make_shared<Platform::FakeNetworkConfiguration>();
    network->AddInterface(QStringLiteral("usb0"), QString(), type);
    network->SetInterfaceState(QStringLiteral("usb0"), up, {address});
    DeviceMessageBox box(product ? Device(product) : DeviceNav::NoDevice(), nullptr, kPollMs, network);
    AddButtons(box);
    // A way out in case the box stays open: the test then fails on result 7 instead of hanging.
    // Naming QDialog in the call goes past any override of done in the box.
    PollWatcher watcher(&box, 2, [&box] { box.QDialog::done(7); }); // a second poll would be too late
    QCOMPARE(box.exec(), 0);
    QVERIFY(!box.clickedButton());
    QCOMPARE(watcher.polls, 1);
}

void tst_DeviceMessageBox::inDashUnitFollowsItsVolume()
{
    // Held by a pointer so that the folder can be deleted while the box is running; destroying a
    // QTemporaryDir removes it from the disk.
    auto volume = std::make_unique<QTemporaryDir>();
    QVERIFY(volume->isValid());
    // Copied now, because the log is compared with this path after the volume object is gone.
    const QString path = volume->path();
    auto network = std::make_shared<Platform::FakeNetworkConfiguration>();
    DeviceMessageBox box(Device(ProductTable::kInDash, volume->path()), nullptr, kPollMs, network);
    AddButtons(box);
    LogCapture log;
    log.Text();
    // Present for two polls; then the volume goes (unmounted).
    PollWatcher watcher(&box, 2, [&volume] { volume.reset(); });
    QCOMPARE(box.exec(), 0);
    QVERIFY(!box.clickedButton());
    // Two polls with the folder present and at least one more that finds it missing.
    QVERIFY(watcher.polls >= 3);
    const QString text = log.Text();
    QVERIFY(text.contains(QStringLiteral("|DeviceMessageBox::timerEvent|Device path: %1 existing.").arg(path)));
    QVERIFY(text.contains(QStringLiteral("|DeviceMessageBox::timerEvent|Device path: %1 not existing.").arg(path)));

    // Without a path the unit counts as gone.
    DeviceNav pathless = Device(ProductTable::kInDash);
    pathless.SetPath(std::wstring());
    // No watcher is needed: the box must close by itself, and exec returning 0 shows that it did.
    DeviceMessageBox noPath(pathless, nullptr, kPollMs, network);
    log.Text();
    QCOMPARE(noPath.exec(), 0);
    QVERIFY(log.Text().contains(QStringLiteral("|DeviceMessageBox::timerEvent|Device path is empty.")));
}

// An answer given before the first poll counts as the user's, even though the device is already
// missing.
void tst_DeviceMessageBox::answerBeforeTheFirstPoll()
{
    auto network = std::make_shared<Platform::FakeNetworkConfiguration>(); // nothing connected
    // With no interfaces the first poll would close the box, so the click has to come within the
    // regular interval of 5000 ms.
    DeviceMessageBox box(Device(ProductTable::kLink), nullptr, DeviceMessageBox::kPollIntervalMs, network);
    QCOMPARE(box.PollInterval(), 5000);
    // Polling is already on before exec, so the interval counts from the construction of the box.
    QVERIFY(box.IsPolling());
    AddButtons(box);
    QAbstractButton* no = nullptr;
    for (QAbstractButton* button : box.buttons()) {
        if (button->text() == QLatin1String("No"))
            no = button;
    }
    QVERIFY(no);
    // The zero timer fires once exec has started its event loop, so the click reaches an open box.
    QTimer::singleShot(0, no, [no] { QTest::mouseClick(no, Qt::LeftButton); });
    box.exec();
    QCOMPARE(box.clickedButton(), no);
    // Tells the user's No apart from a box that closed itself, which matters to a caller that
    // reacts differently to the two.
    QVERIFY(!box.ClosedForMissingDevice());
}

QTEST_MAIN(tst_DeviceMessageBox)
#include "tst_DeviceMessageBox.moc"
