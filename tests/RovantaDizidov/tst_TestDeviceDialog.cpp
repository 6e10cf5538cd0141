// The test-device dialog on its own: its form, the fields taken from the
// device and the status store, what each button emits and stores, and that
// it fades out into closeDialog and cannot be dragged.
#include "TestDeviceDialog.h"

#include "DeviceNav.h"
#include "DeviceNavFactory.h"
#include "DeviceStatusInlineServer.h"
#include "FakeApplicationShell.h"
#include "FakeWindowLevels.h"
#include "PlatformFactory.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Runs the dialog without the rest of the application, with fakes in place of the window-level and
// shell services. init() clears the status store and puts the fakes in before each case or data
// row, and cleanup() takes them out again. The helpers find the dialog's widgets by their Qt
// object names, so the names passed here have to match those in the form. A case builds a device
// record, puts an address in the store if it needs one, and only then constructs the dialog,
// because the fields are expected to be filled once the constructor returns.
DeviceStatusInlineServer* Store()
{
    return DeviceStatusInlineServer::GetInstance();
}

// A missing field gives a marker instead of an empty text, so a comparison fails with a readable
// value and cannot be mistaken for a field that is there but empty.
QString Text(QWidget& aDialog, const char* aName)
{
    auto* edit = aDialog.findChild<QLineEdit*>(QLatin1String(aName));
    return edit ? edit->text() : QStringLiteral("<no field>");
}

// Replaces the whole text, as a user's final input would. The dialog must have a line edit of this
// name, since the pointer is used directly.
void SetText(QWidget& aDialog, const char* aName, const QString& aText)
{
    aDialog.findChild<QLineEdit*>(QLatin1String(aName))->setText(aText);
}

void Click(QWidget& aDialog, const char* aName)
{
    auto* button = aDialog.findChild<QPushButton*>(QLatin1String(aName));
    // QVERIFY2 records the failure and returns from this helper only; the calling test goes on and
    // then fails its own signal counts too.
    QVERIFY2(button, aName);
    QTest::mouseClick(button, Qt::LeftButton);
}

DeviceNav Link(const QString& aMUID, const QString& aUSBID)
{
    // The unique_ptr owns what the factory returns; the caller gets a copy, made before the
    // pointer frees the original.
    const std::unique_ptr<DeviceNav> device(DeviceNavFactory::CreateDevice(aMUID, aUSBID, 0x564C));
    return *device;
}

} // namespace

class tst_TestDeviceDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void form();
    void fieldsFromTheDevice_data();
    void fieldsFromTheDevice();
    void buttons_data();
    void buttons();
    void fadesIntoCloseAndStaysPut();

private:
    // Each guard is declared after the fake it was given, so on destruction the guard goes before
    // the fixture's own reference to that fake.
    std::shared_ptr<Platform::FakeWindowLevels> iLevels;
    std::unique_ptr<Platform::ScopedFactory<Platform::WindowLevels>> iLevelsGuard;
    std::shared_ptr<Platform::FakeApplicationShell> iShell;
    std::unique_ptr<Platform::ScopedFactory<Platform::ApplicationShell>> iShellGuard;
};

void tst_TestDeviceDialog::init()
{
    Store()->Clear();
    iLevels = std::make_shared<Platform::FakeWindowLevels>();
    iLevelsGuard = std::make_unique<Platform::ScopedFactory<Platform::WindowLevels>>(iLevels);
    iShell = std::make_shared<Platform::FakeApplicationShell>();
    iShellGuard = std::make_unique<Platform::ScopedFactory<Platform::ApplicationShell>>(iShell);
}

void tst_TestDeviceDialog::cleanup()
{
    iLevelsGuard.reset();
    iShellGuard.reset();
    Store()->Clear();
}

void tst_TestDeviceDialog::form()
{
    // The braces matter: with parentheses this line would declare a function named dialog instead
    // of an object.
    TestDeviceDialog dialog{DeviceNav()};
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Test Device"));
    QCOMPARE(dialog.size(), QSize(300, 232));
    QVERIFY(dialog.windowFlags() & Qt::FramelessWindowHint);
    const QList<QPair<const char*, QString>> buttons = {
        {"pushButtonDizidov", QStringLiteral("Dizidov")},
        {"pushButtonDisconnect", QStringLiteral("Disconnect")},
        {"pushButtonClose", QStringLiteral("Exit")}};
    for (const auto& button : buttons) {
        auto* widget = dialog.findChild<QPushButton*>(QLatin1String(button.first));
        QVERIFY2(widget, button.first);
        QCOMPARE(widget->text(), button.second);
        QVERIFY(widget->styleSheet().contains(QLatin1String(":/images/backgrounds/BlueButton.png")));
    }
    // isAncestorOf() accepts any depth, so layouts or containers may come between the frame and
    // the button.
    QVERIFY(dialog.findChild<QWidget*>(QStringLiteral("frameBottom"))->isAncestorOf(
        dialog.findChild<QPushButton*>(QStringLiteral("pushButtonClose"))));
}

void tst_TestDeviceDialog::fieldsFromTheDevice_data()
{
    QTest::addColumn<QString>("muid");
    QTest::addColumn<QString>("usbId");
    QTest::addColumn<QString>("storedAddress");
    // The expected texts in the order MUID, USB id, IP address, read by index 0 to 2 in the test.
    QTest::addColumn<QStringList>("fields");

    QTest::newRow("empty record: the start texts")
        << QString() << QString() << QString()
        << QStringList{QStringLiteral("TB0000K00001"), QStringLiteral("usbid"), QStringLiteral("169.254.255.1")};
    QTest::newRow("all three given")
        << QStringLiteral("AB12CD34") << QStringLiteral("//7E2D//564C//AB12CD34") << QStringLiteral("10.0.0.7")
        << QStringList{QStringLiteral("AB12CD34"), QStringLiteral("//7E2D//564C//AB12CD34"), QStringLiteral("10.0.0.7")};
    QTest::newRow("no USB id, no address: only the MUID changes")
        << QStringLiteral("AB12CD34") << QString() << QString()
        << QStringList{QStringLiteral("AB12CD34"), QStringLiteral("usbid"), QStringLiteral("169.254.255.1")};
}

void tst_TestDeviceDialog::fieldsFromTheDevice()
{
    QFETCH(QString, muid);
    QFETCH(QString, usbId);
    QFETCH(QString, storedAddress);
    QFETCH(QStringList, fields);

    // An empty MUID selects the default record, and the row's USB id is then not used.
    const DeviceNav device = muid.isEmpty() ? DeviceNav() : Link(muid, usbId);
    if (!storedAddress.isEmpty())
        Store()->SetIPAddress(device, storedAddress);
    TestDeviceDialog dialog(device);
    QCOMPARE(Text(dialog, "lineEditMUID"), fields.at(0));
    QCOMPARE(Text(dialog, "lineEditUSBID"), fields.at(1));
    QCOMPARE(Text(dialog, "lineEditIPAddress"), fields.at(2));
}

void tst_TestDeviceDialog::buttons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("signal"); // "arrival", "removal" or empty
    QTest::addColumn<QString>("usbId");  // of the record sent
    QTest::addColumn<QString>("stored"); // the MUID's address afterwards
    // The fields as the user left them: MUID "XY99", USB id "USBEMULATOR",
    // address "127.0.0.1"; the store held "10.0.0.7" for that MUID.
    QTest::newRow("Dizidov") << "pushButtonDizidov" << "arrival" << "USBEMULATOR" << "127.0.0.1";
    // The USB id field holds "USBEMULATOR" at the click, yet the removal record is expected with
    // an empty one, and the MUID's address is gone from the store.
    QTest::newRow("Disconnect") << "pushButtonDisconnect" << "removal" << "" << "";
    QTest::newRow("Exit") << "pushButtonClose" << "" << "" << "10.0.0.7";
}

void tst_TestDeviceDialog::buttons()
{
    QFETCH(QString, button);
    QFETCH(QString, signal);
    QFETCH(QString, usbId);
    QFETCH(QString, stored);
    const DeviceNav known = Link(QStringLiteral("XY99"), QStringLiteral("//7E2D//564C//XY99"));
    // Stored before the dialog exists, so that a changed, a cleared and an untouched address can
    // be told apart after the click.
    Store()->SetIPAddress(known, QStringLiteral("10.0.0.7"));
    TestDeviceDialog dialog(known);
    QSignalSpy arrivals(&dialog, &TestDeviceDialog::deviceArrival);
    QSignalSpy removals(&dialog, &TestDeviceDialog::deviceRemoval);
    QSignalSpy closes(&dialog, &RoundDialog::closeDialog);
    dialog.show();
    SetText(dialog, "lineEditUSBID", QStringLiteral("USBEMULATOR"));
    SetText(dialog, "lineEditIPAddress", QStringLiteral("127.0.0.1"));
    // The temporary byte array lives until the end of this statement, so the pointer stays valid
    // throughout Click().
    Click(dialog, button.toLatin1().constData());

    // Checked straight after the click without waiting, so every button has to emit closeDialog
    // synchronously, and once.
    QCOMPARE(closes.count(), 1);
    QCOMPARE(arrivals.count(), signal == QLatin1String("arrival") ? 1 : 0);
    QCOMPARE(removals.count(), signal == QLatin1String("removal") ? 1 : 0);
    QCOMPARE(Store()->GetIPAddress(known), stored);
    if (signal.isEmpty())
        return;
    // Past the early return exactly one of the two spies holds an emission; the record is its
    // first argument.
    const DeviceNav device = (arrivals.isEmpty() ? removals : arrivals).first().first().value<DeviceNav>();
    QCOMPARE(QString::fromStdWString(device.MUID()), QStringLiteral("XY99"));
    QCOMPARE(QString::fromStdWString(device.USBID()), usbId);
    QCOMPARE(device.ProductId(), 0x564CUL);
    // The record reaches the same entry of the store (keyed by the MUID).
    QCOMPARE(Store()->GetIPAddress(device), stored);
}

void tst_TestDeviceDialog::fadesIntoCloseAndStaysPut()
{
    TestDeviceDialog dialog{DeviceNav()};
    // One fade step of the whole opacity, so the fade ends at its first tick.
    dialog.SetFadeProperties({{QStringLiteral("FadeDuration"), QStringLiteral("50")},
                              {QStringLiteral("FadeUpdateRate"), QStringLiteral("20")}});
    dialog.ShowDialogAndFixGeometry(QRect());
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QPoint before = dialog.pos();

    // Not movable: a drag by the top strip leaves it where it is.
    const QPoint grab(40, 10);
    QMouseEvent press(QEvent::MouseButtonPress, grab, dialog.mapToGlobal(grab), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&dialog, &press);
    // From (40, 10) to (160, 90): a movable dialog would follow by (120, 80).
    const QPoint to = grab + QPoint(120, 80);
    // A move event names no button of its own; the held left button goes in the separate buttons
    // argument.
    QMouseEvent move(QEvent::MouseMove, to, dialog.mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &move);
    QCOMPARE(dialog.pos(), before);

    // Fade on leave with close when faded: leaving ends in closeDialog, and
    // the dialog is not merely hidden.
    QSignalSpy closes(&dialog, &RoundDialog::closeDialog);
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&dialog, &enter);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&dialog, &leave);
    dialog.onLeaveTimeout(); // the 2000 ms wait after leaving
    // wait() counts only emissions that come after it starts, so closeDialog has to come from the
    // event loop, not from inside onLeaveTimeout().
    QVERIFY(closes.wait(5000));
    QVERIFY(dialog.isVisible());
}

QTEST_MAIN(tst_TestDeviceDialog)
#include "tst_TestDeviceDialog.moc"
