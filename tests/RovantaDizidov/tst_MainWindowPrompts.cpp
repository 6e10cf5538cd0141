// The main window's device prompts under a real X server: the download
// error, the environment question (and its box closing itself when the
// device goes away), the read-only card, the missing room for a backup, the
// restore dialog, the connect-device page count, the DHCP renewal, popup
// placement and fonts. Boxes are found by their text and answered by
// clicking the named button.
#include "MainWindowFixture.h"
#include "RecordingBrowser.h"

#include "DeviceMessageBox.h"
#include "FakeNetworkConfiguration.h"
#include "IniFile.h"
#include "LogCapture.h"
#include "PreferencesDialog.h"
#include "RecordingNavUnitManager.h"
#include "RestoreDialog.h"
#include "SystemTrayIcon.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <functional>

namespace {
// Compared by value in BoxAnswerer::Check. It must differ from every real button caption and from
// the empty string, because an empty name leaves the box open while this one ends it.
const QString kNoButton = QStringLiteral("(none)");

// A device manager that also records the device exceptions handed to it.
class ExceptionRecordingManager : public RecordingNavUnitManager
{
public:
    using RecordingNavUnitManager::RecordingNavUnitManager;
    // Records the exception as its integer value and does not call the base class, so the tests
    // can compare strings such as "HandleDeviceException(1)" and see exactly one entry per call.
    void HandleDeviceException(DeviceException aException) override
    {
        calls << QStringLiteral("HandleDeviceException(%1)").arg(int(aException));
    }
};

// The default name carries markup on purpose: the expected texts contain the literal "<b>One</b>",
// and a label that read it as rich text would show up in SeenBox::plainText. The first argument is
// the ID that the download error quotes.
DeviceNav Device(const wchar_t* aName = L"Nav <b>One</b>")
{
    DeviceNav device(L"tb0000k00001", L"usbid", 0x7E2D, 0x564C);
    device.SetName(aName);
    device.SetState(Dizidoved);
    return device;
}

// Turns a button role into the word used in SeenBox::buttons. A role without a name here becomes
// its number, so an unexpected role still gives a readable mismatch in the comparison instead of
// being lost.
QString RoleName(QMessageBox::ButtonRole aRole)
{
    switch (aRole) {
    case QMessageBox::YesRole: return QStringLiteral("Yes");
    case QMessageBox::NoRole: return QStringLiteral("No");
    case QMessageBox::HelpRole: return QStringLiteral("Help");
    case QMessageBox::ResetRole: return QStringLiteral("Reset");
    case QMessageBox::AcceptRole: return QStringLiteral("Accept");
    default: return QString::number(int(aRole));
    }
}

// What a test saw of a message box before it answered it.
struct SeenBox
{
    // Stays false when no matching box turned up in time, and the other members then keep their
    // defaults. Tests check it before they compare the rest.
    bool found = false;
    QString title;
    QString text;
    QString informative;
    QStringList buttons; // "text:role", in the box's order
    QString defaultButton;
    bool plainText = false; // every label of the box shows plain text
    // Tells the box class that watches the device apart from a plain QMessageBox.
    bool deviceBox = false;
};

// Waits (checking every 20 ms) for a visible message box whose text contains
// aText, records it, saves a screenshot when asked, runs aBefore, then clicks
// the button named aButton (kNoButton: ends the box with no button; empty:
// leaves the box alone). A box not found within 10 s is ended so that the
// test fails instead of hanging.
class BoxAnswerer : public QObject
{
public:
    // Create the answerer before the call that opens the box. That call returns only after the box
    // has closed, so it is the box's own event loop that runs the timer and lets Check answer. An
    // empty aText matches every message box, since contains("") is true.
    BoxAnswerer(const QString& aText, const QString& aButton, const QString& aScreenshot = QString(),
                std::function<void(QMessageBox*)> aBefore = {})
        : iText(aText)
        , iButton(aButton)
        , iScreenshot(aScreenshot)
        , iBefore(std::move(aBefore))
    {
        connect(&iTimer, &QTimer::timeout, this, &BoxAnswerer::Check);
        iTimer.start(20);
        iElapsed.start();
    }

    // Filled before the box is answered, and therefore complete by the time the window's call
    // returns to the test.
    SeenBox seen;

private:
    // One timer tick: it handles the first visible box that matches and then never looks again.
    // Hidden boxes are passed over because a box object can exist before it is shown. Only the
    // main text is searched, not the informative text.
    void Check()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible() || !box->text().contains(iText))
                continue;
            // Stop before anything else happens. Record may wait 50 ms with the event loop
            // running, and a 20 ms timer still active would enter Check again for the same box,
            // recording its buttons twice and answering it twice.
            iTimer.stop();
            // Recording comes before iBefore, so whatever the callback changes cannot affect what
            // the test compares later.
            Record(box);
            if (iBefore)
                iBefore(box);
            if (iButton == kNoButton) {
                // The qualified call runs QDialog's own done() even if the box class overrides it.
                // No button is clicked, which is how the tests imitate a box that was closed
                // without an answer.
                box->QDialog::done(-1);
            } else if (!iButton.isEmpty()) {
                // The caption has to match exactly, including any mnemonic mark. The timer is
                // already stopped here, so the 10 s limit no longer covers a box whose button name
                // is misspelt in a test.
                for (QAbstractButton* button : box->buttons()) {
                    if (button->text() == iButton)
                        button->click();
                }
            }
            return;
        }
        // Reached only while no box has matched. It ends all message boxes, not just a matching
        // one, since a box with an unexpected text would block the test just the same. seen.found
        // stays false and the test fails on it.
        if (iElapsed.elapsed() > 10000) {
            iTimer.stop();
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(widget))
                    box->QDialog::done(-1);
            }
        }
    }

    // Copies everything the tests compare, because the box may already be deleted when the
    // window's call returns.
    void Record(QMessageBox* aBox)
    {
        seen.found = true;
        seen.title = aBox->windowTitle();
        seen.text = aBox->text();
        seen.informative = aBox->informativeText();
        // The style orders the buttons by role; the test compares them sorted.
        for (QAbstractButton* button : aBox->buttons())
            seen.buttons << button->text() + QLatin1Char(':') + RoleName(aBox->buttonRole(button));
        // Expected lists must be written in this alphabetical order, for example "Copy message to
        // clipboard:Help", "Network Settings:Yes", "Retry:Reset".
        seen.buttons.sort();
        if (aBox->defaultButton())
            seen.defaultButton = aBox->defaultButton()->text();
        // Two checks are needed: the box's text format speaks for the main text, but the
        // informative text sits in a label of its own. Labels without text, such as the one
        // holding the icon, are skipped because their format does not matter.
        seen.plainText = aBox->textFormat() == Qt::PlainText;
        for (QLabel* label : aBox->findChildren<QLabel*>()) {
            if (!label->text().isEmpty() && label->textFormat() != Qt::PlainText)
                seen.plainText = false;
        }
        seen.deviceBox = qobject_cast<DeviceMessageBox*>(aBox) != nullptr;
        if (!iScreenshot.isEmpty()) {
            QTest::qWait(50); // let the box paint once
            aBox->grab().save(iScreenshot);
        }
    }

    QString iText;
    QString iButton;
    QString iScreenshot;
    // Runs while the box is open and before it is answered. Tests use it to look at state that
    // exists only then, or to change the world around the box.
    std::function<void(QMessageBox*)> iBefore;
    QTimer iTimer;
    // Counts from construction, so the 10 s include the time the tested call needs before it opens
    // its box.
    QElapsedTimer iElapsed;
};

// Opens the preferences file anew on each call, so a test sees what the window stored there. A key
// that was never written gives an empty string, which connectPageConditions relies on.
QString Preference(const QString& aGroup, const QString& aKey)
{
    QString value;
    IniFile(SystemConfig::GetPrefsIniPath()).GetKeyValue(aGroup, aKey, value);
    return value;
}

// Index of the first line containing aPart, or -1. Besides showing presence, two results can be
// compared to prove that one event was logged before another.
int Position(const QStringList& aLines, const QString& aPart)
{
    for (int i = 0; i < aLines.size(); ++i) {
        if (aLines.at(i).contains(aPart))
            return i;
    }
    return -1;
}
} // namespace

// The tests follow one pattern: build a MainWindowFixture, attach a recording device manager where
// one is needed, set up a BoxAnswerer, call a slot of the window directly, then compare the box,
// the log, the preferences file and the recorded calls. Fixtures are local to a test, so only the
// screenshot folder and the recording browser are shared between tests and data rows.
class tst_MainWindowPrompts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void downloadError_data();
    void downloadError();
    void downloadErrorWithoutManager();
    void clipboardReadFromOutside();
    void environmentQuestion_data();
    void environmentQuestion();
    void environmentQuestionClosesWhenTheDeviceGoes();
    void readOnlyCard();
    void noRoomForBackup_data();
    void noRoomForBackup();
    void restoreDialog_data();
    void restoreDialog();
    void connectPageCount_data();
    void connectPageCount();
    void connectPageConditions();
    void dhcpRenewal();
    void deviceNotSupportedWithoutWebUi();
    void popupPlacementKeepsOneDialog();
    void fontRecursively();

private:
    ExceptionRecordingManager* AttachDevice(MainWindowFixture& aFixture, const DeviceNav& aDevice = Device());
    // Gives a path inside the shared folder. A name used in two places would overwrite the earlier
    // picture, so each caller uses its own.
    QString Screenshot(const char* aName) const { return iShots.filePath(QLatin1String(aName) + ".png"); }

    // Kept on disk after the run, because initTestCase switches its automatic removal off.
    QTemporaryDir iShots;
    // Shared by all rows of restoreDialog, so what it has recorded must be cleared at the end of
    // each row.
    RecordingBrowser iBrowser;
};

void tst_MainWindowPrompts::initTestCase()
{
    // The restore dialog's customer-care link opens a page in the browser.
    QVERIFY(iBrowser.Install());
    // Only a warning, since most tests also work on another platform plugin.
    // clipboardReadFromOutside is the one that skips itself.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        qWarning("Running without an X server (%s): no screenshots of the boxes", qPrintable(QGuiApplication::platformName()));
    qInfo("Screenshots in %s", qPrintable(iShots.path()));
    iShots.setAutoRemove(false);
}

// Puts a recording manager into the core manager's device slot and returns the same object, so
// that a test can read its calls afterwards. The slot can be written directly:
// environmentQuestionClosesWhenTheDeviceGoes clears it and deletes the manager itself to imitate a
// lost device.
ExceptionRecordingManager* tst_MainWindowPrompts::AttachDevice(MainWindowFixture& aFixture, const DeviceNav& aDevice)
{
    auto* manager = new ExceptionRecordingManager(aDevice, 0x564C, &aFixture.Manager());
    aFixture.Peer().DeviceManager() = manager;
    return manager;
}

// The columns after the button are its possible side effects: preferences window, clipboard,
// number of downloadsResume signals. Each button causes exactly one of them, and closing the box
// without a button causes none.
void tst_MainWindowPrompts::downloadError_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("preferences");
    QTest::addColumn<bool>("clipboard");
    QTest::addColumn<int>("resumes");
    QTest::newRow("Network Settings") << "Network Settings" << true << false << 0;
    QTest::newRow("Copy message to clipboard") << "Copy message to clipboard" << false << true << 0;
    QTest::newRow("Retry") << "Retry" << false << false << 1;
    QTest::newRow("no button") << kNoButton << false << false << 0;
}

// onDownloadError returns only after the box is answered, so everything is compared straight after
// the call. State that exists only while the box is open is captured in the callback.
void tst_MainWindowPrompts::downloadError()
{
    QFETCH(QString, button);
    QFETCH(bool, preferences);
    QFETCH(bool, clipboard);
    QFETCH(int, resumes);
    MainWindowFixture fixture;
    AttachDevice(fixture);
    // Start from a busy state that differs from the expected one; otherwise the switch to
    // PausedDownloads would go unnoticed.
    fixture.Peer().State() = BusyCaching;
    // A known content makes it visible when a button other than the copy button touches the
    // clipboard.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QSignalSpy resume(fixture.window.get(), SIGNAL(downloadsResume()));
    LogCapture log;
    log.Text();

    int stateWhileShown = -1;
    // The address contains a tag and quotes, which must appear literally in the box and in the
    // copied message. It points at this machine, so no outside host is involved.
    const QString url = QStringLiteral("http://127.0.0.1:9/<a href=\"x\">file</a>.zip");
    // The box looks the same in all rows, so one row is enough for the screenshot.
    BoxAnswerer answer(QStringLiteral("Failed to download"), button,
                       button == QLatin1String("Retry") ? Screenshot("download-error") : QString(),
                       [&](QMessageBox*) { stateWhileShown = int(fixture.Manager().State()); });
    fixture.window->onDownloadError(url);

    QVERIFY(answer.seen.found);
    // Downloads are paused before the question appears, not as a result of the answer.
    QCOMPARE(stateWhileShown, int(PausedDownloads));
    const QString text = QStringLiteral("Failed to download content for your Nav <b>One</b> with ID tb0000k00001");
    const QString informative = QStringLiteral("Please consult your network settings.\n\nThe URL is as follows:\n") + url + ".";
    QCOMPARE(answer.seen.text, text);
    QCOMPARE(answer.seen.informative, informative);
    QVERIFY(answer.seen.plainText);
    QCOMPARE(answer.seen.buttons, QStringList({QStringLiteral("Copy message to clipboard:Help"),
                                               QStringLiteral("Network Settings:Yes"), QStringLiteral("Retry:Reset")}));
    QCOMPARE(answer.seen.defaultButton, QStringLiteral("Network Settings"));

    // "Network Settings" opens the preferences window.
    QCOMPARE(qobject_cast<PreferencesDialog*>(fixture.window->CurrentDialog()) != nullptr, preferences);
    // The copied message is the main text, a line break and the informative text, including the
    // full stop after the address.
    QCOMPARE(QGuiApplication::clipboard()->text(), clipboard ? text + "\n" + informative : QStringLiteral("before"));
    QCOMPARE(resume.count(), resumes);
    // Holds for every answer, Retry too: the window announces the retry through the signal and
    // leaves the state paused.
    QCOMPARE(int(fixture.Manager().State()), int(PausedDownloads));
}

void tst_MainWindowPrompts::downloadErrorWithoutManager()
{
    // Without a core manager the box still comes, with empty name and ID;
    // the environment, restart-installation, DHCP and connect-page
    // operations do nothing (a box from them would be ended by the answerer
    // and show up as found).
    MainWindowFixture fixture; // the platform fakes and a preferences folder
    // Built directly with a null manager and used in place of fixture.window, which has one.
    MainWindow window(nullptr, false, new QTranslator, new QTranslator);
    {
        // The inner scope ends this answerer before the next one starts, so that two timers never
        // compete for the same box.
        BoxAnswerer answer(QStringLiteral("Failed to download"), QStringLiteral("Retry"));
        window.onDownloadError(QStringLiteral("http://127.0.0.1:9/a"));
        QVERIFY(answer.seen.found);
        // The two spaces are right: the empty name stands between "your " and " with", and the
        // empty ID leaves a space at the end.
        QCOMPARE(answer.seen.text, QStringLiteral("Failed to download content for your  with ID "));
    }
    {
        // The empty text matches any message box, so a single answerer watches all four calls.
        BoxAnswerer any(QString(), kNoButton);
        window.onDeviceAndCKEnvDiffers(QStringLiteral("http://127.0.0.1:9/feed"));
        window.onRequestRestartInstallation();
        window.onRenewDHCPLease();
        window.onTimerDizidovDevice();
        // Leaves room for about three 20 ms ticks, so a box that was opened without blocking its
        // caller would be noticed too.
        QTest::qWait(60);
        QVERIFY(!any.seen.found);
    }
}

// Checks the copied message from a second process, since reading it back inside this one would not
// show that other programs can get it.
void tst_MainWindowPrompts::clipboardReadFromOutside()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("The system clipboard needs an X server");
    const QString xclip = QStandardPaths::findExecutable(QStringLiteral("xclip"));
    if (xclip.isEmpty())
        QSKIP("xclip is not installed (scripts/install-deps)");
    MainWindowFixture fixture;
    AttachDevice(fixture);
    BoxAnswerer answer(QStringLiteral("Failed to download"), QStringLiteral("Copy message to clipboard"));
    fixture.window->onDownloadError(QStringLiteral("http://127.0.0.1:9/content.zip"));
    QVERIFY(answer.seen.found);

    // Another program reads the clipboard while this one serves it.
    qRegisterMetaType<QProcess::ExitStatus>();
    QProcess reader;
    // Waiting on the signal keeps this program's event loop running. Under X11 the owner of the
    // clipboard has to answer the reader's request, so a blocking wait for the process would leave
    // both sides waiting for each other.
    QSignalSpy finished(&reader, SIGNAL(finished(int, QProcess::ExitStatus)));
    reader.start(xclip, {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    QVERIFY(finished.wait(10000));
    QCOMPARE(reader.exitCode(), 0);
    // The reader prints the selection as it is, so the comparison covers the line breaks and shows
    // that nothing is added at the end.
    QCOMPARE(QString::fromUtf8(reader.readAllStandardOutput()),
             QStringLiteral("Failed to download content for your Nav <b>One</b> with ID tb0000k00001\n"
                            "Please consult your network settings.\n\nThe URL is as follows:\n"
                            "http://127.0.0.1:9/content.zip."));
}

// The Yes address has a query part, which has to survive in both the question and the stored
// preference.
void tst_MainWindowPrompts::environmentQuestion_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("changed");
    QTest::newRow("Yes") << "Yes" << "http://127.0.0.1:9/feed?env=test"
                         << "User wanted a reset of the environment" << true;
    QTest::newRow("No") << "No" << "http://127.0.0.1:9/feed" << "User do not want a reset of the environment" << false;
}

void tst_MainWindowPrompts::environmentQuestion()
{
    QFETCH(QString, button);
    QFETCH(QString, environment);
    QFETCH(QString, line);
    QFETCH(bool, changed);
    MainWindowFixture fixture;
    AttachDevice(fixture);
    // The No row compares with this value instead of a fixed address, so it does not depend on
    // what the fixture starts with.
    const QString feedBefore = Preference(QStringLiteral("Config"), QStringLiteral("ConfigurationFeedURL"));
    QSignalSpy modal(fixture.window.get(), SIGNAL(removeModalState()));
    LogCapture log;
    log.Text();

    // Counted from inside the open question, after the second request has returned.
    int boxesWhileOpen = 0;
    BoxAnswerer answer(QStringLiteral("pointing to different environments"), button,
                       button == QLatin1String("Yes") ? Screenshot("environment-question") : QString(),
                       [&](QMessageBox*) {
                           // A second request while the question is open asks nothing more.
                           fixture.window->onDeviceAndCKEnvDiffers(QStringLiteral("http://127.0.0.1:9/other"));
                           boxesWhileOpen = fixture.window->findChildren<DeviceMessageBox*>().size();
                       });
    fixture.window->onDeviceAndCKEnvDiffers(environment);

    QVERIFY(answer.seen.found);
    QVERIFY(answer.seen.deviceBox);
    QCOMPARE(answer.seen.text, QStringLiteral("Rovanta Dizidov and the device are pointing to different environments."));
    QCOMPARE(answer.seen.informative, QStringLiteral("Do you want to point Rovanta Dizidov to %1?").arg(environment));
    QVERIFY(answer.seen.plainText);
    QCOMPARE(answer.seen.buttons, QStringList({QStringLiteral("No:No"), QStringLiteral("Yes:Yes")}));
    QCOMPARE(answer.seen.defaultButton, QStringLiteral("Yes"));
    // Two requests were made but only one signal arrives, so the refused one does not emit it.
    QCOMPARE(modal.count(), 1);
    QCOMPARE(boxesWhileOpen, 1);

    const QStringList lines = log.Lines();
    QVERIFY(Position(lines, QStringLiteral("|Information|MainWindow::onDeviceAndCKEnvDiffers|") + line) >= 0);
    // Both are indexes into the same captured log, so comparing them shows the order in which the
    // two steps ran.
    const int feed = Position(lines, QStringLiteral("We have been asked to update CK url"));
    const int restart = Position(lines, QStringLiteral("|CaretakerManager::RestartApplication|"));
    if (changed) {
        // The address goes to the core manager unchanged, before the restart.
        QCOMPARE(Preference(QStringLiteral("Config"), QStringLiteral("ConfigurationFeedURL")), environment);
        QVERIFY(feed >= 0);
        QVERIFY(restart > feed);
    } else {
        QCOMPARE(Preference(QStringLiteral("Config"), QStringLiteral("ConfigurationFeedURL")), feedBefore);
        QCOMPARE(feed, -1);
        QCOMPARE(restart, -1);
    }
    // Polls with the event loop running, because the box may be deleted only after the call has
    // returned.
    QTRY_VERIFY(fixture.window->findChildren<DeviceMessageBox*>().isEmpty());
}

void tst_MainWindowPrompts::environmentQuestionClosesWhenTheDeviceGoes()
{
    // The device's adapter carries its link-local address until it goes.
    auto network = std::make_shared<Platform::FakeNetworkConfiguration>();
    network->AddInterface(QStringLiteral("usb0"));
    network->SetInterfaceState(QStringLiteral("usb0"), true, {QStringLiteral("169.254.255.2")});
    // Installed before the fixture is built, so the window starts with the fake. Locals are
    // destroyed in reverse order, so the fake also stays in place until the window is gone.
    Platform::ScopedFactory<Platform::NetworkConfiguration> networkGuard(network);
    MainWindowFixture fixture;
    MainWindow::Timings timings;
    // Shortens the device check so the box notices the loss quickly. It must be set before the
    // question opens; the interval read from the box below confirms that the value arrived there.
    timings.deviceMessageCheckMs = 50;
    fixture.window->SetTimings(timings);
    AttachDevice(fixture);
    const QString feedBefore = Preference(QStringLiteral("Config"), QStringLiteral("ConfigurationFeedURL"));
    LogCapture log;
    log.Text();

    int interval = 0;
    // The device goes away while the question is open; nobody answers. The
    // core manager drops its record meanwhile: the box holds its own copy.
    BoxAnswerer answer(QStringLiteral("pointing to different environments"), QString(), QString(), [&](QMessageBox* aBox) {
        // The cast is sound because this question is shown in a DeviceMessageBox, which
        // environmentQuestion verifies through seen.deviceBox.
        interval = static_cast<DeviceMessageBox*>(aBox)->PollInterval();
        NavUnitManager* gone = fixture.Peer().DeviceManager();
        // The slot is cleared before the object is deleted, so nothing that runs in between can
        // find a dangling pointer there.
        fixture.Peer().DeviceManager() = nullptr;
        delete gone;
        // The adapter stays up and only loses its address. An empty address list is what the box
        // takes as a device that is gone.
        network->SetInterfaceState(QStringLiteral("usb0"), true, {});
    });
    fixture.window->onDeviceAndCKEnvDiffers(QStringLiteral("http://127.0.0.1:9/feed"));

    QVERIFY(answer.seen.found);
    QCOMPARE(interval, 50);
    const QStringList lines = log.Lines();
    // The first line shows why the box closed, the second that the window told this apart from a
    // user's answer. Neither the feed address nor a restart may follow.
    QVERIFY(Position(lines, QStringLiteral("|DeviceMessageBox::timerEvent|Device is not connected.")) >= 0);
    QVERIFY(Position(lines, QStringLiteral("|MainWindow::onDeviceAndCKEnvDiffers|Message box was closed by the application")) >= 0);
    QCOMPARE(Position(lines, QStringLiteral("We have been asked to update CK url")), -1);
    QCOMPARE(Preference(QStringLiteral("Config"), QStringLiteral("ConfigurationFeedURL")), feedBefore);
    // No polling here, unlike in environmentQuestion: the box must already be gone when the call
    // returns.
    QVERIFY(fixture.window->findChildren<DeviceMessageBox*>().isEmpty());
    QVERIFY(!fixture.window->RestartPending());
}

void tst_MainWindowPrompts::readOnlyCard()
{
    MainWindowFixture fixture;
    // Needed for the tool tip checked at the end, which repeats the message.
    fixture.window->CreateTrayIcon();
    fixture.iShell->policy = Platform::ApplicationShell::Accessory;
    LogCapture log;
    log.Text();

    // The policy goes from Accessory to Regular and back to Accessory. The middle value can only
    // be seen while the box is open, so the callback stores it.
    int policyWhileShown = -1;
    BoxAnswerer answer(QStringLiteral("memory card is read only"), QStringLiteral("OK"), QString(),
                       [&](QMessageBox*) { policyWhileShown = int(fixture.iShell->policy); });
    fixture.window->onShowReadOnlyMessage();

    const QString text = QStringLiteral("The brisk Media-System memory card is read only, please contact customer support");
    QVERIFY(answer.seen.found);
    QCOMPARE(answer.seen.text, text);
    QCOMPARE(answer.seen.buttons, QStringList(QStringLiteral("OK:Accept")));
    // Without a web UI the application is in the dock while the box is open.
    QCOMPARE(policyWhileShown, int(Platform::ApplicationShell::Regular));
    QCOMPARE(int(fixture.iShell->policy), int(Platform::ApplicationShell::Accessory));
    // No device is attached in this test, and the failed reset must be logged as a warning while
    // the message is still shown.
    QVERIFY(log.Text().contains(QStringLiteral("|Warning|MainWindow::onShowReadOnlyMessage|Failed to reset read only flags")));
    QCOMPARE(fixture.window->TrayIcon()->toolTip(), QStringLiteral("Rovanta Dizidov\r\n") + text);
}

// The numbers are the integer values of the DeviceException passed on: 1 continues the
// installation, 2 cancels it. Closing the box without a button must not pass on any decision,
// hence the empty list.
void tst_MainWindowPrompts::noRoomForBackup_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("Restart Installation") << "Restart Installation" << QStringList("HandleDeviceException(1)");
    QTest::newRow("Cancel") << "Cancel" << QStringList("HandleDeviceException(2)");
    QTest::newRow("no button") << kNoButton << QStringList();
}

void tst_MainWindowPrompts::noRoomForBackup()
{
    QFETCH(QString, button);
    QFETCH(QStringList, calls);
    MainWindowFixture fixture;
    ExceptionRecordingManager* device = AttachDevice(fixture);
    BoxAnswerer answer(QStringLiteral("not enough space"), button,
                       button == QLatin1String("Cancel") ? Screenshot("no-room-for-backup") : QString());
    fixture.window->onRequestRestartInstallation();

    QVERIFY(answer.seen.found);
    QCOMPARE(answer.seen.text, QStringLiteral("There is not enough space on your computer to perform the backup, do you "
                                              "wish to continue the installation on the Memory Card?"));
    QCOMPARE(answer.seen.buttons,
             QStringList({QStringLiteral("Cancel:No"), QStringLiteral("Restart Installation:Yes")}));
    QCOMPARE(answer.seen.defaultButton, QStringLiteral("Restart Installation"));
    // The manager records other calls as well, so the filter keeps only the decisions. Comparing
    // the whole list also catches a decision that is sent twice.
    QCOMPARE(device->calls.filter(QStringLiteral("HandleDeviceException")), calls);
}

// These are object names, looked up with findChild, not captions as in the message box tests.
// Cancel passes on the same value 2 as in noRoomForBackup.
void tst_MainWindowPrompts::restoreDialog_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("call");
    QTest::newRow("Restore") << "pushButtonRestore" << "HandleDeviceException(0)";
    QTest::newRow("Cancel") << "pushButtonCancel" << "HandleDeviceException(2)";
}

// This dialog does not block its caller: the request returns while the dialog is open, so the test
// works on its widgets directly and needs no BoxAnswerer.
void tst_MainWindowPrompts::restoreDialog()
{
    QFETCH(QString, button);
    QFETCH(QString, call);
    MainWindowFixture fixture;
    ExceptionRecordingManager* device = AttachDevice(fixture);
    // Without a visible user interface the application first joins the dock.
    fixture.iShell->policy = Platform::ApplicationShell::Prohibited;

    fixture.window->onRequestRestoreImage(QStringLiteral("<b>2026-12-01</b>"));
    // A QPointer becomes null when the dialog is deleted, which the last check waits for. A plain
    // pointer would dangle there.
    QPointer<RestoreDialog> dialog = qobject_cast<RestoreDialog*>(fixture.window->CurrentDialog());
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(int(fixture.iShell->policy), int(Platform::ApplicationShell::Regular));
    auto* message = dialog->findChild<QLabel*>(QStringLiteral("label_BackupMessage"));
    QVERIFY(message);
    // The date comes in with tags around it. As plain text they stay visible, as the next check
    // expects.
    QCOMPARE(message->textFormat(), Qt::PlainText);
    QVERIFY(message->text().startsWith(QStringLiteral("There is a backup on your computer from <b>2026-12-01</b>. ")));

    // The customer-care link is passed on and leaves the dialog open.
    auto* care = dialog->findChild<QLabel*>(QStringLiteral("label_CustomerCare"));
    QVERIFY(care);
    QSignalSpy link(dialog.data(), SIGNAL(linkClicked(QString)));
    // Emits the label's own signal in place of a mouse click on the link.
    emit care->linkActivated(QStringLiteral("https://www.vorlix.com/support/"));
    QCOMPARE(link.count(), 1);
    QCOMPARE(fixture.window->CurrentDialog(), dialog.data());
    // Without a support link in the feed, the link itself opens in the browser.
    QTRY_COMPARE(iBrowser.Opened(), QStringList(QStringLiteral("https://www.vorlix.com/support/")));
    // The recorder outlives this data row, so without this the next row would find two addresses
    // where it expects one.
    iBrowser.ForgetOpened();

    dialog->findChild<QPushButton*>(button)->click();
    QCOMPARE(device->calls.filter(QStringLiteral("HandleDeviceException")), QStringList(call));
    // The window lets go of the dialog at once, while the object itself may be deleted only when
    // the event loop runs.
    QVERIFY(!fixture.window->CurrentDialog());
    QTRY_VERIFY(dialog.isNull());
}

// The count is raised first and the page is shown while the result is at most 5: a stored 4
// becomes 5 and is shown, 5 becomes 6 and is not. Absent and empty count as 0. Text that is no
// number, or one beyond a 32-bit integer such as 99999999999, ends at 6 with a warning and no
// page.
void tst_MainWindowPrompts::connectPageCount_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("warning");
    QTest::newRow("absent") << false << "" << "1" << true << false;
    QTest::newRow("empty") << true << "" << "1" << true << false;
    QTest::newRow("4") << true << "4" << "5" << true << false;
    QTest::newRow("5") << true << "5" << "6" << false << false;
    QTest::newRow("abc") << true << "abc" << "6" << false << true;
    QTest::newRow("too large") << true << "99999999999" << "6" << false << true;
}

void tst_MainWindowPrompts::connectPageCount()
{
    QFETCH(bool, present);
    QFETCH(QString, stored);
    QFETCH(QString, after);
    QFETCH(bool, shown);
    QFETCH(bool, warning);
    MainWindowFixture fixture;
    fixture.Manager().SetStartDesktopApp(true);
    // The absent row writes nothing at all, which separates a missing key from one with an empty
    // value. The file is written before the preferences are pointed at it.
    if (present)
        IniFile(SystemConfig::GetPrefsIniPath()).SetKeyValue(QStringLiteral("Notifications"), QStringLiteral("DizidovPageCount"), stored);
    fixture.Peer().Preferences().SetFilePath(SystemConfig::GetPrefsIniPath());
    fixture.Peer().State() = NoLastDizidovedDevice;
    LogCapture log;
    // Reading the log also empties it. This drops the lines from the setup, and it is why the
    // second reading further down covers the second call alone.
    log.Text();

    fixture.window->onTimerDizidovDevice();
    QCOMPARE(Preference(QStringLiteral("Notifications"), QStringLiteral("DizidovPageCount")), after);
    const QString text = log.Text();
    // The log line stands for the page being shown, so no browser is needed to tell.
    QCOMPARE(text.contains(QStringLiteral("|MainWindow::ShowWebPageByKey|")), shown);
    QCOMPARE(text.contains(QStringLiteral("|Warning|MainWindow::onTimerDizidovDevice|")), warning);

    // Once per run: a second call neither counts nor shows.
    fixture.window->onTimerDizidovDevice();
    QCOMPARE(Preference(QStringLiteral("Notifications"), QStringLiteral("DizidovPageCount")), after);
    QVERIFY(!log.Text().contains(QStringLiteral("|MainWindow::ShowWebPageByKey|")));
}

void tst_MainWindowPrompts::connectPageConditions()
{
    // Each row leaves out one condition: nothing is counted or shown.
    const QList<std::function<void(MainWindowFixture&)>> spoilers = {
        [](MainWindowFixture& f) { f.Peer().State() = DeviceIsUpToDate; },
        [](MainWindowFixture& f) { f.Peer().BrowserDizidoved() = true; },
        [](MainWindowFixture& f) { f.Manager().SetStartDesktopApp(false); },
    };
    // A fresh fixture for each condition, since the window does this work only once per run and a
    // used one would prove nothing.
    for (const auto& spoil : spoilers) {
        MainWindowFixture fixture;
        fixture.Manager().SetStartDesktopApp(true);
        fixture.Peer().State() = NoLastDizidovedDevice;
        // Applied after all conditions have been met, so the one it breaks is the only possible
        // reason for the missing count.
        spoil(fixture);
        fixture.window->onTimerDizidovDevice();
        QCOMPARE(Preference(QStringLiteral("Notifications"), QStringLiteral("DizidovPageCount")), QString());
    }
}

// Calls the renewal twice: before the start, when the window has no controller and must leave the
// device alone, and after it, when the device is stopped, the renewal fails and detection resumes.
void tst_MainWindowPrompts::dhcpRenewal()
{
    MainWindowFixture fixture;
    // Without a device controller (before the start) nothing happens.
    ExceptionRecordingManager* device = AttachDevice(fixture);
    fixture.window->onRenewDHCPLease();
    QVERIFY(device->calls.filter(QStringLiteral("StopDevice")).isEmpty());

    // The start may test the internet connection: only against this machine.
    IniFile(SystemConfig::GetPrefsIniPath()).SetKeyValue(QStringLiteral("Environment"), QStringLiteral("InternetTestUrl"),
                                                         QStringLiteral("http://127.0.0.1:9/"));
    // Pointed at the file after the test address was written and before onStart, which may already
    // use that address.
    fixture.Peer().Preferences().SetFilePath(SystemConfig::GetPrefsIniPath());
    fixture.window->onStart();
    QVERIFY(fixture.window->Controller());
    // A new recorder is attached after the start, so a StopDevice found in it can come only from
    // the renewal below and not from onStart.
    fixture.Peer().DeviceManager() = device = new ExceptionRecordingManager(Device(), 0x564C, &fixture.Manager());
    LogCapture log;
    log.Text();
    // The device names no network interface: the renewal is refused
    // without touching the machine's network.
    fixture.window->onRenewDHCPLease();
    QVERIFY(!device->calls.filter(QStringLiteral("StopDevice")).isEmpty());
    const QStringList lines = log.Lines();
    // arg() writes the number in decimal, so the line searched for contains 100663337, not the
    // hexadecimal form.
    const int error = Position(lines, QStringLiteral("|%1|Error|MainWindow::onRenewDHCPLease|Renew the DHCP lease for the device.")
                                          .arg(0x06000029));
    // Must hold before the next check, which cuts the log at this line. The error is then at index
    // 0, so a position above 0 means that detection started after it.
    QVERIFY(error >= 0);
    // Device detection starts again after the renewal.
    QVERIFY(Position(lines.mid(error), QStringLiteral("|MainWindow::StartUnitDetection|Enter.")) > 0);
}

// Both device messages must bring the application into the dock. The policy is set back to
// Accessory between the steps, so each check sees the effect of its own call.
void tst_MainWindowPrompts::deviceNotSupportedWithoutWebUi()
{
    MainWindowFixture fixture;
    fixture.iShell->policy = Platform::ApplicationShell::Accessory;
    fixture.window->onShowNav2DeviceMessage();
    QCOMPARE(int(fixture.iShell->policy), int(Platform::ApplicationShell::Regular));
    // Closing the screen without a web UI controller does nothing.
    fixture.iShell->policy = Platform::ApplicationShell::Accessory;
    fixture.window->onCloseDeviceNotSupportedMessage();
    QCOMPARE(int(fixture.iShell->policy), int(Platform::ApplicationShell::Accessory));
    fixture.window->onShowInDashV3DeviceMessage();
    QCOMPARE(int(fixture.iShell->policy), int(Platform::ApplicationShell::Regular));
}

void tst_MainWindowPrompts::popupPlacementKeepsOneDialog()
{
    MainWindowFixture fixture;
    LogCapture log;
    log.Text();
    // Parented to the window and watched through a QPointer, so the test can tell whether the
    // window deletes the dialog when another one takes its place.
    QPointer<RoundDialog> first = new RoundDialog(false, false, false, fixture.window.get());
    first->setObjectName(QStringLiteral("FirstPopup"));
    fixture.window->ShowDialogAndFixGeometry(first);
    QCOMPARE(fixture.window->CurrentDialog(), first.data());
    QVERIFY(first->isVisible());
    // An empty QRect has width and height 0, and Qt computes right as left + width - 1. That gives
    // 0 + 0 - 1 = -1, and the same for bottom.
    const QString text = log.Text();
    QVERIFY(text.contains(QStringLiteral("|MainWindow::ShowDialogAndFixGeometry|FirstPopup")));
    // No tray icon: the empty rectangle.
    QVERIFY(text.contains(QStringLiteral("Tray icon geometry left 0, top 0, right -1, bottom -1")));

    // Showing the current dialog again keeps it.
    fixture.window->ShowDialogAndFixGeometry(first);
    // Carries out any pending deleteLater() now. Had the window scheduled the current dialog for
    // deletion, it would be gone before the next check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(first);

    QPointer<RoundDialog> second = new RoundDialog(false, false, false, fixture.window.get());
    fixture.window->ShowDialogAndFixGeometry(second);
    QCOMPARE(fixture.window->CurrentDialog(), second.data());
    // The replaced dialog goes once the event loop runs, so the check polls for it.
    QTRY_VERIFY(first.isNull());
}

// The labels sit two levels below the dialog, so they get the font only if the function descends
// through the frame. It is static, so no main window is needed.
void tst_MainWindowPrompts::fontRecursively()
{
    QWidget dialog;
    auto* frame = new QWidget(&dialog);
    auto* label20 = new QLabel(frame);
    label20->setMaximumHeight(20);
    auto* label21 = new QLabel(frame);
    label21->setMaximumHeight(21);
    auto* layout = new QVBoxLayout(&dialog); // a non-widget child is skipped
    layout->addWidget(frame);
    QFont font(QStringLiteral("Ayuthaya"), 14);

    MainWindow::SetFontRecursively(&dialog, font);
    for (QWidget* widget : {&dialog, frame, static_cast<QWidget*>(label20), static_cast<QWidget*>(label21)})
        QCOMPARE(widget->font().pointSize(), 14);
    // Marks the limit from both sides: a maximum height of 20 is doubled to 40, while 21 stays as
    // it is.
    QCOMPARE(label20->maximumHeight(), 40);
    QCOMPARE(label21->maximumHeight(), 21);
}

// Creates the QApplication that the widgets need and runs the test slots. The .moc file is
// included below because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(tst_MainWindowPrompts)
#include "tst_MainWindowPrompts.moc"
