// The status dialog base on a small test form: what reaches the display
// through the gate and what bypasses it, the gate's teardown, the marker,
// the message area, progress, the relay counters and the configurable link.
#include "LogCapture.h"
#include "PerfInfo.h"
#include "StatusDialogStub.h"

#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Short waits keep the test quick, yet long enough for a state to be seen as held before the timer
// fires.
constexpr ChangeApplicationState::Delays kDelays{40, 60};

// Builds devices that differ only in their state and, if given, their MUID. A test can so change
// the state alone and be sure that nothing else caused the redraw.
DeviceNav Device(DeviceState aState, const std::wstring& aMUID = L"tb0000k00001")
{
    DeviceNav device(aMUID, L"usb-1", 0x091E, 0x5456);
    device.SetState(aState);
    return device;
}
} // namespace

class tst_CommonMainDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void displayStateIsTheStateItself();
    void deviceChangeBypassesTheGate();
    void delayedStateArrivesLater();
    void gateTornDown_data();
    void gateTornDown();
    void markerImage_data();
    void markerImage();
    void progressOnlyWhileBusy_data();
    void progressOnlyWhileBusy();
    void emptyMessageShrinksTheDialog();
    void countersLinkAndMUID();

private:
    // The directory and the screenshot in it are removed when the test object is destroyed.
    QTemporaryDir iShots;
};

void tst_CommonMainDialog::initTestCase()
{
    qRegisterMetaType<ApplicationState>("ApplicationState");
    QVERIFY(iShots.isValid());
}

void tst_CommonMainDialog::displayStateIsTheStateItself()
{
    for (int state = 0; state <= 28; ++state)
        QCOMPARE(int(CommonMainDialog::DisplayState(ApplicationState(state))), state);
}

void tst_CommonMainDialog::deviceChangeBypassesTheGate()
{
    StatusDialogStub dialog(nullptr, Device(Dizidoved), kDelays);
    // The first request always passes the gate. Without it DeviceIsUpToDate would be the first one
    // and would be shown anyway, and the bypass below would prove nothing.
    dialog.UpdateApplicationState(BusyCaching, 0, false);
    QCOMPARE(dialog.shown, QList<ApplicationState>{BusyCaching});

    // The gate would hold DeviceIsUpToDate back; the device's change shows it now.
    const DeviceNav gone = Device(Disconnected);
    // The state goes from Dizidoved to Disconnected, so the dialog redraws at once and takes over
    // the count and the flag in the same call.
    dialog.UpdateUI(&gone, DeviceIsUpToDate, 3, true);
    QCOMPARE(dialog.shown, (QList<ApplicationState>{BusyCaching, DeviceIsUpToDate}));
    QCOMPARE(dialog.ItemsCount(), 3);
    QVERIFY(dialog.UpdateFlag());
    QCOMPARE(dialog.Device().State(), Disconnected);

    // The same device state: the gate decides again (and holds the state back).
    dialog.UpdateUI(&gone, UnknownState, 0, false);
    // Still two entries: with the device state unchanged, UnknownState has to wait in the gate as
    // any later request of its kind does.
    QCOMPARE(dialog.shown.size(), 2);
    QVERIFY(dialog.Gate()->IsTimerPending());

    // A device update by itself redraws only when the state changed.
    const DeviceNav back = Device(Dizidoving);
    dialog.UpdateDeviceState(&back, true);
    // The second call brings the state the dialog already has. Only the first, from Disconnected
    // to Dizidoving, redraws, so the list grows from 2 to 3.
    dialog.UpdateDeviceState(&back, true);
    QCOMPARE(dialog.shown.size(), 3);
    QCOMPARE(dialog.Device().State(), Dizidoving);

    // The forced variant shows the state past the gate.
    dialog.UpdateApplicationStateForced(PausedDownloads, 7, true);
    QCOMPARE(dialog.shown.last(), PausedDownloads);
    QCOMPARE(dialog.ItemsCount(), 7);
}

void tst_CommonMainDialog::delayedStateArrivesLater()
{
    StatusDialogStub dialog(nullptr, Device(Dizidoved), kDelays);
    dialog.onApplicationStateChanged(BusyCaching);
    dialog.UpdateApplicationState(NewItemsAvailable, 4, false);
    QCOMPARE(dialog.ItemsCount(), 4);
    QSignalSpy changed(dialog.Gate(), &ChangeApplicationState::stateChanged);
    // The gate holds this state back, so its count of 9 is not taken over; the 4 from the request
    // before stays, even after the state has arrived.
    dialog.UpdateApplicationState(DeviceIsUpToDate, 9, false);
    QCOMPARE(dialog.DisplayedState(), NewItemsAvailable);
    // Runs the event loop until the gate's timer fires. The dialog follows the same signal, so its
    // display has changed when the wait is over.
    QVERIFY(changed.wait());
    QCOMPARE(dialog.DisplayedState(), DeviceIsUpToDate);
    QCOMPARE(dialog.shown, (QList<ApplicationState>{BusyCaching, NewItemsAvailable, DeviceIsUpToDate}));
    // The delayed path leaves the count alone.
    QCOMPARE(dialog.ItemsCount(), 4);
}

void tst_CommonMainDialog::gateTornDown_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("exit") << "exit";
    QTest::newRow("close") << "close";
    QTest::newRow("focus lost") << "focus";
}

// Three ways of leaving the dialog must end in the same condition: the gate is released and its
// timer stopped at once, the object is deleted later, and no call changes the display afterwards.
void tst_CommonMainDialog::gateTornDown()
{
    QFETCH(QString, how);
    StatusDialogStub dialog(nullptr, Device(Dizidoved), kDelays);
    QSignalSpy closeRequest(&dialog, &RoundDialog::closeDialog);
    QSignalSpy lostFocus(&dialog, &CommonMainDialog::closeOnLostFocus);
    dialog.UpdateApplicationState(BusyCaching, 0, false);
    dialog.UpdateApplicationState(DeviceIsUpToDate, 0, false); // waiting in the gate
    // Dialog and gate are watched apart: dialog.Gate() is null as soon as the dialog lets go,
    // while this pointer stays valid until the object is really deleted.
    QPointer<ChangeApplicationState> gate = dialog.Gate();
    QVERIFY(gate && gate->IsTimerPending());

    if (how == QLatin1String("exit")) {
        dialog.onExit();
        QCOMPARE(closeRequest.count(), 1);
    } else if (how == QLatin1String("close")) {
        dialog.show();
        dialog.close();
    } else {
        // The event is sent straight to the dialog, so the case does not depend on the window
        // system moving the focus.
        QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
        QApplication::sendEvent(&dialog, &out);
        QCOMPARE(lostFocus.count(), 1);
    }
    QVERIFY(!dialog.Gate());
    QVERIFY(gate && !gate->IsTimerPending()); // stopped at once, deleted later
    // Needs turns of the event loop, because the deferred deletion is carried out there.
    QTRY_VERIFY(!gate);

    // Nothing reaches the display any more.
    const DeviceNav gone = Device(Disconnected);
    // A changed device normally shows the state past the gate. After the teardown even that path
    // is closed, as are the normal request, the forced one and the slot, so the list keeps its
    // single entry.
    dialog.UpdateUI(&gone, InstallFailed, 1, false);
    dialog.UpdateApplicationState(ApplicationError, 0, false);
    dialog.UpdateApplicationStateForced(ApplicationError, 0, true);
    dialog.onApplicationStateChanged(InstallCompleted);
    QCOMPARE(dialog.shown, QList<ApplicationState>{BusyCaching});
    // UpdateUI still stores the device although it draws nothing.
    QCOMPARE(dialog.Device().State(), Disconnected); // the copy still follows
}

void tst_CommonMainDialog::markerImage_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("image");
    const QString tick = QStringLiteral(":/images/TickMarker.png");
    const QString cross = QStringLiteral(":/images/CrossMarker.png");
    QTest::newRow("Dizidoved") << int(Dizidoved) << tick;
    QTest::newRow("Installing") << int(Installing) << tick;
    QTest::newRow("Rebooting") << int(Rebooting) << tick;
    QTest::newRow("Disconnected") << int(Disconnected) << cross;
    QTest::newRow("UpdateDeviceStatus") << int(UpdateDeviceStatus) << cross;
    QTest::newRow("WaitOnInstall") << int(WaitOnInstall) << cross;
    // The empty string is no image path; it tells the test to expect a hidden marker and to skip
    // the image checks.
    QTest::newRow("Dizidoving hides the marker") << int(Dizidoving) << QString();
}

void tst_CommonMainDialog::markerImage()
{
    QFETCH(int, state);
    QFETCH(QString, image);
    StatusDialogStub dialog;
    // A child widget counts as visible only while its window is shown, so without this the
    // visibility checks on the marker would fail for every image.
    dialog.show();
    dialog.SetDeviceDizidovionMarker(DeviceState(state));
    if (image.isEmpty()) {
        QVERIFY(!dialog.iMarker->isVisible());
        return;
    }
    QCOMPARE(dialog.DeviceDizidovionMarkerImage(DeviceState(state)), image);
    QVERIFY(dialog.iMarker->isVisible());
    QVERIFY(dialog.iMarker->styleSheet().contains(QStringLiteral("background-image: url(%1);").arg(image)));
}

void tst_CommonMainDialog::progressOnlyWhileBusy_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message");
    // The text is the pattern "Copying %1" with "2 of 5" put in for %1, from the 2 finished jobs
    // of 5 in the report.
    QTest::newRow("caching, job status") << int(BusyCaching) << int(ProgressReport::kJobStatusReport)
                                         << "Copying 2 of 5";
    QTest::newRow("installing, progress") << int(BusyInstalling) << int(ProgressReport::kJobProgressReport)
                                          << "Copying 2 of 5";
    QTest::newRow("rescue, proxy status") << int(DeviceInRescueMode) << int(ProgressReport::kProxyStatusReport)
                                          << "Copying 2 of 5";
    // In rescue mode the proxy's status report is shown but the job's is not, although the same
    // job report counts while caching. "before" means that the label was left alone.
    QTest::newRow("rescue, job status") << int(DeviceInRescueMode) << int(ProgressReport::kJobStatusReport)
                                        << "before";
    QTest::newRow("up to date") << int(DeviceIsUpToDate) << int(ProgressReport::kJobStatusReport) << "before";
}

void tst_CommonMainDialog::progressOnlyWhileBusy()
{
    QFETCH(int, state);
    QFETCH(int, kind);
    QFETCH(QString, message);
    StatusDialogStub dialog;
    dialog.iMessage->setText(QStringLiteral("before"));
    // The forced call puts the state in place whatever the gate would decide, so each row starts
    // from the state it names.
    dialog.UpdateApplicationStateForced(ApplicationState(state), 0, true);
    ProgressReport report;
    report.iType = kind;
    report.iJobCount = 5;
    report.iFinishedJobCount = 2;
    // The report comes before its pattern on purpose: with no pattern set the message must stay as
    // it is, even in a busy state.
    dialog.onProgress(report); // no pattern yet: nothing
    QCOMPARE(dialog.iMessage->text(), QStringLiteral("before"));
    dialog.onProgressTextChanged(QStringLiteral("Copying %1"));
    // The same report again, now with a pattern, so what differs from the first try is the pattern
    // alone.
    dialog.onProgress(report);
    QCOMPARE(dialog.iMessage->text(), message);
}

void tst_CommonMainDialog::emptyMessageShrinksTheDialog()
{
    StatusDialogStub dialog;
    dialog.resize(320, 200);
    dialog.show();
    // The heights read further down count only once the window is on screen and its layout has
    // been applied.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.onMessageAreaTextChanged(QStringLiteral("Your device is up to date."));
    QVERIFY(dialog.iMessage->isVisible());
    QCOMPARE(dialog.iMessage->text(), QStringLiteral("Your device is up to date."));
    dialog.grab().save(iShots.filePath(QStringLiteral("status-dialog.png")));

    LogCapture log;
    log.Text();
    const int height = dialog.height();
    // Both heights are read before the text is cleared, because hiding the label takes its height
    // off the dialog. A dialog 200 high with a label of 20 must end at 180.
    const int labelHeight = dialog.iMessage->height();
    dialog.onMessageAreaTextChanged(QString());
    QVERIFY(!dialog.iMessage->isVisible());
    QCOMPARE(dialog.height(), height - labelHeight);
    QVERIFY(log.Text().contains(QStringLiteral(
        "|Warning|CommonMainDialog::MessageAreaTextChanged|Calling resize of the dialog in case the text is empty!!!")));
}

void tst_CommonMainDialog::countersLinkAndMUID()
{
    StatusDialogStub dialog(nullptr, Device(Dizidoved, L"tb0000k00042"));
    dialog.show();
    QSignalSpy links(&dialog, &CommonMainDialog::linkClicked);
    QSignalSpy preferences(&dialog, &CommonMainDialog::showPreferences);

    QTest::mouseClick(dialog.iButton, Qt::LeftButton);
    QCOMPARE(links.count(), 1);
    // The link and its flag are compared together as the signal's argument list, so their order
    // matters too.
    QCOMPARE(links.first(), (QVariantList{QStringLiteral("http://127.0.0.1:9/support"), false}));
    // A click on the link also hides the dialog; the calls below work on the hidden dialog.
    QVERIFY(!dialog.isVisible());

    dialog.editPreferences();
    QCOMPARE(preferences.count(), 1);

    dialog.onCopyMUID();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("tb0000k00042"));

    QVERIFY(!dialog.HasPerfInfoTimer());
    dialog.StartPerfInfoTimer();
    QVERIFY(dialog.HasPerfInfoTimer());
    // The label is filled from the timer and not by the start call, so the test has to keep
    // trying. The expected text is fetched anew on each try, since the figures may change in
    // between.
    QTRY_COMPARE(dialog.iPerf->text(), PerfInfo::GetInstance()->toString());

    dialog.EnableSettingsButton(false);
    QVERIFY(!dialog.SettingsButtonEnabled());
}

// Widgets and the clipboard need a full QApplication, which this macro creates.
QTEST_MAIN(tst_CommonMainDialog)
#include "tst_CommonMainDialog.moc"
