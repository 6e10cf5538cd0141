/*
 * Tests the device record as a value: state names and groups, construction, two kinds of
 * comparison, cloning, the shared empty record and the emulator check. Where a test has a _data
 * method, that method fills a table and Qt Test runs the test once per row, with QFETCH reading
 * the row's columns. The last test sends a record and a state from the test's thread to a receiver
 * living on a worker thread, which shows that both types can be queued.
 */
#include "DeviceNav.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

class RecordEmitter : public QObject
{
    Q_OBJECT
signals:
    void deviceAdded(const DeviceNav& aDevice);
    void unresponsive(const DeviceState& aDeviceState);
};

// Keeps what arrives for the test to check. The slots run on the worker thread; only state is
// atomic, because the test polls it while the worker runs, whereas muid and deliveredOn are read
// after the worker has ended.
class RecordReceiver : public QObject
{
    Q_OBJECT
public:
    QThread* deliveredOn = nullptr;
    std::wstring muid;
    // Read by the test's thread while it waits for the delivery.
    std::atomic<DeviceState> state{Disconnected};
public slots:
    void onDeviceAdded(const DeviceNav& aDevice)
    {
        deliveredOn = QThread::currentThread();
        muid = aDevice.MUID();
    }
    void onUnresponsive(const DeviceState& aDeviceState) { state = aDeviceState; }
};

class tst_DeviceNav : public QObject
{
    Q_OBJECT
private slots:
    void states_data();
    void states();
    void constructorFillsUsbIdPathAndLocation();
    void equalityIgnoresStateAndPath_data();
    void equalityIgnoresStateAndPath();
    void detectedSameDevice_data();
    void detectedSameDevice();
    void cloneIsIndependentCopy();
    void noDeviceIsSharedAndEmpty();
    void emulatedDevice_data();
    void emulatedDevice();
    void queuedSignalsCarryRecordAndState();
};

void tst_DeviceNav::states_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("installing");

    // The numbers are the enum values, so reordering the states breaks these rows. Connected
    // covers more than state 4: Dizidoving, the installing states, Unresponsive, Broken and
    // WaitOnInstall count too, but WaitOnMUID and Rebooting do not.
    QTest::newRow("0") << 0 << "Disconnected" << false << false;
    QTest::newRow("1") << 1 << "Dizidov" << false << false;
    QTest::newRow("2") << 2 << "Dizidoving" << true << false;
    QTest::newRow("3") << 3 << "WaitOnMUID" << false << false;
    QTest::newRow("4") << 4 << "Dizidoved" << true << false;
    QTest::newRow("5") << 5 << "Uploading" << true << true;
    QTest::newRow("6") << 6 << "UpdateDeviceStatus" << true << true;
    QTest::newRow("7") << 7 << "InstallingPrepareBackup" << true << true;
    QTest::newRow("8") << 8 << "Installing" << true << true;
    QTest::newRow("9") << 9 << "InstallingRestoreBackup" << true << true;
    QTest::newRow("10") << 10 << "Rebooting" << false << false;
    QTest::newRow("11") << 11 << "Unresponsive" << true << false;
    QTest::newRow("12") << 12 << "Broken" << true << false;
    QTest::newRow("13") << 13 << "WaitOnInstall" << true << false;
    // Numbers outside the enum expect no name and both flags false. The name is QString(), which
    // is null, and not an empty string, because the test tells the two apart with isNull().
    QTest::newRow("14 out of range") << 14 << QString() << false << false;
    QTest::newRow("-1 out of range") << -1 << QString() << false << false;
}

void tst_DeviceNav::states()
{
    QFETCH(int, state);
    QFETCH(QString, name);
    QFETCH(bool, connected);
    QFETCH(bool, installing);

    const char* text = DeviceNav::DeviceStateToString(static_cast<DeviceState>(state));
    if (name.isNull())
        QVERIFY(text == nullptr);
    else
        QCOMPARE(QString::fromLatin1(text), name);

    DeviceNav device(L"ABC", L"//7E2D//564C//ABC", 0x7E2D, 0x564C);
    device.SetState(static_cast<DeviceState>(state));
    QCOMPARE(device.IsDizidoved(), connected);
    QCOMPARE(device.IsInstalling(), installing);
}

void tst_DeviceNav::constructorFillsUsbIdPathAndLocation()
{
    // A record without MUID whose second argument is a mount folder: USB id, path and location all
    // come from that one string. No state is passed, so it starts as Disconnected.
    const DeviceNav volume(L"", L"/media/user/NAV", 0x7E2D, 0x1000);
    QVERIFY(volume.MUID().empty());
    QCOMPARE(volume.USBID(), std::wstring(L"/media/user/NAV"));
    QCOMPARE(volume.Path(), std::wstring(L"/media/user/NAV"));
    QCOMPARE(volume.LocationIdentifier(), std::wstring(L"/media/user/NAV"));
    QCOMPARE(volume.VendorId(), 0x7E2DUL);
    QCOMPARE(volume.ProductId(), 0x1000UL);
    QCOMPARE(volume.State(), Disconnected);
    QVERIFY(volume.HasPath(L"/media/user/NAV"));
    QVERIFY(!volume.HasPath(L"/media/user/nav"));

    // A new path must leave the USB id alone, so the copy answers to /media/other but still
    // carries /media/user/NAV as its id.
    DeviceNav moved(volume);
    moved.SetPath(L"/media/other");
    QVERIFY(moved.HasPath(L"/media/other"));
    QCOMPARE(moved.USBID(), std::wstring(L"/media/user/NAV"));

    // Wide strings hold characters beyond 16 bits unchanged.
    const std::wstring wide = L"MU\U0001F600ID";
    DeviceNav named;
    named.SetMUID(wide);
    named.SetName(L"Ostra 5");
    named.SetDeviceInfo("en5");
    QCOMPARE(named.MUID(), wide);
    // Five elements only where wchar_t has 32 bits; with 16 bits the middle character would take a
    // surrogate pair and the size would be 6.
    QCOMPARE(named.MUID().size(), std::size_t(5));
    QCOMPARE(named.Name(), std::wstring(L"Ostra 5"));
    QCOMPARE(named.DeviceInfo(), std::string("en5"));
}

void tst_DeviceNav::equalityIgnoresStateAndPath_data()
{
    QTest::addColumn<QString>("muid");
    QTest::addColumn<QString>("usbId");
    QTest::addColumn<int>("product");
    QTest::addColumn<bool>("equal");

    QTest::newRow("same") << "ABC" << "//7E2D//564C//ABC" << 0x564C << true;
    QTest::newRow("other MUID") << "ABD" << "//7E2D//564C//ABC" << 0x564C << false;
    QTest::newRow("MUID case") << "abc" << "//7E2D//564C//ABC" << 0x564C << false;
    QTest::newRow("other USB id") << "ABC" << "//7E2D//564C//ABD" << 0x564C << false;
    QTest::newRow("other product") << "ABC" << "//7E2D//564C//ABC" << 0x5456 << false;
}

void tst_DeviceNav::equalityIgnoresStateAndPath()
{
    QFETCH(QString, muid);
    QFETCH(QString, usbId);
    QFETCH(int, product);
    QFETCH(bool, equal);

    const DeviceNav listed(L"ABC", L"//7E2D//564C//ABC", 0x7E2D, 0x564C);
    DeviceNav other(muid.toStdWString(), usbId.toStdWString(), 0x7E2D, static_cast<unsigned long>(product));
    // State, path, name and device info differ from the listed record in each row, so the row that
    // expects equality proves that these four are left out of the comparison.
    other.SetState(Installing);
    other.SetPath(L"/media/NAV");
    other.SetName(L"name");
    other.SetDeviceInfo("en7");
    QCOMPARE(listed == other, equal);
    QCOMPARE(other == listed, equal);
}

void tst_DeviceNav::detectedSameDevice_data()
{
    QTest::addColumn<QString>("muid");
    QTest::addColumn<QString>("usbId");
    QTest::addColumn<int>("product");
    QTest::addColumn<bool>("same");

    // The product must match, and then either the MUID or the USB id is enough. XYZ with the
    // listed USB id is the same device, XYZ with its own id is not, and product 0x5A01 instead of
    // 0x564C rules out a match even when both ids agree.
    QTest::newRow("equal") << "ABC" << "//7E2D//564C//ABC" << 0x564C << true;
    QTest::newRow("MUID renamed after hello") << "XYZ" << "//7E2D//564C//ABC" << 0x564C << true;
    QTest::newRow("same MUID, other USB id") << "ABC" << "//7E2D//564C//QQQ" << 0x564C << true;
    QTest::newRow("other device") << "XYZ" << "//7E2D//564C//XYZ" << 0x564C << false;
    QTest::newRow("other product") << "ABC" << "//7E2D//564C//ABC" << 0x5A01 << false;
}

void tst_DeviceNav::detectedSameDevice()
{
    QFETCH(QString, muid);
    QFETCH(QString, usbId);
    QFETCH(int, product);
    QFETCH(bool, same);

    const DeviceNav listed(L"ABC", L"//7E2D//564C//ABC", 0x7E2D, 0x564C);
    const DeviceNav other(muid.toStdWString(), usbId.toStdWString(), 0x7E2D, static_cast<unsigned long>(product));
    QCOMPARE(listed.DetectedSameDevice(other), same);

    // Two records without MUID are the same device only by their USB id.
    const DeviceNav a(L"", L"/media/A", 0x7E2D, 0x0001);
    // Both MUIDs are empty and the products agree, so a plain MUID comparison would take these two
    // volumes for one device.
    const DeviceNav b(L"", L"/media/B", 0x7E2D, 0x0001);
    QVERIFY(!a.DetectedSameDevice(b));
}

void tst_DeviceNav::cloneIsIndependentCopy()
{
    DeviceNav device(L"ABC", L"//7E2D//5A01//ABC", 0x7E2D, 0x5A01);
    device.SetState(Dizidoved);
    device.SetDeviceInfo("en5");
    // Clone hands out a new object that the caller has to delete, hence the unique_ptr.
    std::unique_ptr<DeviceNav> copy(device.Clone());
    QVERIFY(*copy == device);
    QCOMPARE(copy->State(), Dizidoved);
    QCOMPARE(copy->DeviceInfo(), std::string("en5"));
    copy->SetState(Rebooting);
    copy->SetMUID(L"OTHER");
    QCOMPARE(device.State(), Dizidoved);
    QCOMPARE(device.MUID(), std::wstring(L"ABC"));
}

void tst_DeviceNav::noDeviceIsSharedAndEmpty()
{
    const DeviceNav& none = DeviceNav::NoDevice();
    // Compares addresses: both calls must return the same object, not two equal ones.
    QCOMPARE(&none, &DeviceNav::NoDevice());
    QVERIFY(none.MUID().empty());
    QVERIFY(none.USBID().empty());
    QVERIFY(none.Path().empty());
    QCOMPARE(none.ProductId(), 0UL);
    QCOMPARE(none.State(), Disconnected);
    QVERIFY(!none.IsDizidoved());
}

void tst_DeviceNav::emulatedDevice_data()
{
    QTest::addColumn<QString>("usbId");
    QTest::addColumn<bool>("emulated");
    QTest::newRow("exact") << "USBEMULATOR" << true;
    // Case is ignored, but the whole id must match, so one more character makes it an ordinary id.
    QTest::newRow("lower case") << "usbEmulator" << true;
    QTest::newRow("longer") << "USBEMULATOR2" << false;
    QTest::newRow("real device") << "//7E2D//564C//ABC" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_DeviceNav::emulatedDevice()
{
    QFETCH(QString, usbId);
    QFETCH(bool, emulated);
    const DeviceNav device(L"ABC", usbId.toStdWString(), 0x7E2D, 0x564C);
    QCOMPARE(device.IsEmulatedDevice(), emulated);
}

void tst_DeviceNav::queuedSignalsCarryRecordAndState()
{
    // Registered when the application object came up, without a call here.
    QVERIFY(QMetaType::type("DeviceNav") != QMetaType::UnknownType);
    // A queued connection copies its arguments by means of their meta types, so neither signal
    // could be queued without this registration.
    QVERIFY(QMetaType::type("DeviceState") != QMetaType::UnknownType);

    RecordEmitter emitter;
    RecordReceiver receiver;
    QThread worker;
    // Queued slots run in the thread the receiver belongs to. Without the move they would run on
    // the test's thread and the check of deliveredOn would fail.
    receiver.moveToThread(&worker);
    worker.start();
    QVERIFY(connect(&emitter, &RecordEmitter::deviceAdded, &receiver, &RecordReceiver::onDeviceAdded,
                    Qt::QueuedConnection));
    // The string form finds the signal by its normalised signature, in which const DeviceState& is
    // written as DeviceState.
    QVERIFY(connect(&emitter, SIGNAL(unresponsive(DeviceState)), &receiver,
                    SLOT(onUnresponsive(DeviceState)), Qt::QueuedConnection));

    {
        DeviceNav device(L"QUEUED1", L"//7E2D//564C//QUEUED1", 0x7E2D, 0x564C);
        emit emitter.deviceAdded(device);
        emit emitter.unresponsive(Unresponsive);
        // The emitter's record is gone before the receiver runs.
    }
    // The state is emitted second and events queued for one receiver keep their order, so once it
    // arrives the record has been delivered as well.
    QTRY_COMPARE(receiver.state.load(), Unresponsive);
    // The worker must have ended before the plain members are read and before the QThread is
    // destroyed. The wait gives up after 5000 ms and returns false.
    worker.quit();
    QVERIFY(worker.wait(5000));
    QCOMPARE(receiver.muid, std::wstring(L"QUEUED1"));
    QCOMPARE(receiver.deliveredOn, &worker);
}

QTEST_GUILESS_MAIN(tst_DeviceNav)
#include "tst_DeviceNav.moc"
