/*
 * Common part of a status dialog: it holds the current device and application state and leaves the
 * drawing to RefreshUI. Application states normally pass the gate iGate; those it lets through are
 * stored and drawn at once, while delayed ones come back through onStateChange. A changed device
 * state is drawn without asking the gate. Once TearDownGate has run, on exit, close, lost focus or
 * destruction, new application states are no longer shown.
 */
#include "CommonMainDialog.h"

#include "Log.h"
#include "PerfInfo.h"
#include "RegisteredTimer.h"
#include "UIHelpers.h"

#include <QClipboard>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QTimer>

namespace {
const char* const kMarkerStyle = "QFrame {border-width: 0px;border-image: none;background-image: url(%1);"
                                 "background-position: center;background-repeat: no-repeat;}";

QString StateName(ApplicationState aState)
{
    return CaretakerManager::ApplicationStateToString(aState);
}

QString RectText(const QRect& aRect)
{
    return QStringLiteral("%1,%2-%3,%4").arg(aRect.left()).arg(aRect.top()).arg(aRect.right()).arg(aRect.bottom());
}
} // namespace

CommonMainDialog::CommonMainDialog(const DeviceNav& aDevice, bool aFadeOnLeave, bool aEmitCloseWhenFaded,
                                   bool aMovable, QWidget* aParent, ChangeApplicationState::Delays aDelays)
    : RoundDialog(aFadeOnLeave, aEmitCloseWhenFaded, aMovable, aParent)
    , iDevice(aDevice.Clone())
    , iGate(new ChangeApplicationState(this, aDelays))
{
    connect(iGate.data(), &ChangeApplicationState::stateChanged, this, &CommonMainDialog::onStateChange);
}

CommonMainDialog::~CommonMainDialog()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "~CommonMainDialog"), QStringLiteral("Enter."));
    TearDownGate();
}

// Takes the gate out of use for good; later calls do nothing. iGate is cleared first, so that the
// methods that check it stop at once, and signals are blocked before the timer is stopped, so no
// delayed state reaches a closing dialog. Deletion is deferred because this can run inside a slot
// that the gate itself has called.
void CommonMainDialog::TearDownGate()
{
    ChangeApplicationState* gate = iGate.data();
    iGate.clear();
    if (!gate)
        return;
    gate->blockSignals(true);
    gate->StopTimer();
    gate->disconnect();
    disconnect(gate, nullptr, this, nullptr);
    gate->deleteLater();
}

void CommonMainDialog::EnableSettingsButton(bool aEnable)
{
    iSettingsButtonEnabled = aEnable;
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "EnableSettingsButton"),
                QStringLiteral("Settings button enable set is %1").arg(aEnable ? 1 : 0));
}

// DelayUpdateUI records the state and may restart the timer, so it is asked only when there is
// news. PreviousState is the state before the latest request: after a first request for A it is
// still kNoState, so a second A does reach the gate, which then records A as previous and answers
// false; a third A stops here.
bool CommonMainDialog::GateAllows(ApplicationState aState, int aItemsCount)
{
    if (!iGate)
        return false;
    const bool news = aState != iGate->PreviousState() || (aState == NewItemsAvailable && aItemsCount != iItemsCount);
    return news && iGate->DelayUpdateUI(aState);
}

void CommonMainDialog::Apply(ApplicationState aState, int aItemsCount)
{
    iDisplayedState = aState;
    iItemsCount = aItemsCount;
    RefreshUI();
}

void CommonMainDialog::UpdateUI(const DeviceNav* aDevice, ApplicationState aState, int aItemsCount, bool aUpdate)
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "UpdateUI"), QStringLiteral("Enter."));
    const DeviceNav& device = aDevice ? *aDevice : DeviceNav::NoDevice();
    const DeviceState before = iDevice->State();
    const DeviceState after = device.State();
    // The clone is made before reset drops the old copy, so aDevice may even point to the dialog's
    // own device.
    iDevice.reset(device.Clone());
    iUpdate = aUpdate;
    if (!iGate)
        return;
    // A change of the device shows the application state at once.
    if (before != after || GateAllows(aState, aItemsCount))
        Apply(aState, aItemsCount);
}

void CommonMainDialog::UpdateApplicationState(ApplicationState aState, int aItemsCount, bool aUpdate)
{
    iUpdate = aUpdate;
    if (GateAllows(aState, aItemsCount))
        Apply(aState, aItemsCount);
}

void CommonMainDialog::UpdateApplicationStateForced(ApplicationState aState, int aItemsCount, bool aForce)
{
    if (!iGate)
        return;
    // With aForce the gate is not asked, and so it does not record the state either.
    if (aForce || GateAllows(aState, aItemsCount))
        Apply(aState, aItemsCount);
}

void CommonMainDialog::UpdateDeviceState(const DeviceNav* aDevice, bool aUpdate)
{
    iUpdate = aUpdate;
    onDeviceStateChanged(aDevice ? *aDevice : DeviceNav::NoDevice(), QString(), QString(), QString());
}

// Refreshes the counters ten times a second; a further call keeps the running timer and starts no
// second one.
void CommonMainDialog::StartPerfInfoTimer()
{
    if (iPerfInfoTimer)
        return;
    iPerfInfoTimer = new QTimer(this);
    connect(iPerfInfoTimer, &QTimer::timeout, this, &CommonMainDialog::onTimerPerfInfo);
    iPerfInfoTimer->start(100);
}

void CommonMainDialog::SetAutoFade(bool aAutoFade)
{
    if (aAutoFade)
        startAutoFade();
}

void CommonMainDialog::SetDeviceDizidovionMarker(DeviceState aState)
{
    QWidget* frame = DeviceDizidovionMarkerFrame();
    if (!frame)
        return;
    // Dizidoving gets neither tick nor cross: the marker stays hidden until a call with another
    // state shows it again.
    if (aState == Dizidoving) {
        frame->hide();
        return;
    }
    const QByteArray function = Log::ClassFunction(this, "SetDeviceDizidovionMarker");
    const QString image = DeviceDizidovionMarkerImage(aState);
    const QString style = QString::fromLatin1(kMarkerStyle).arg(image);
    RD_TRACE_AS(function.constData(), QStringLiteral("The image path is (%1), device state %2").arg(image).arg(int(aState)));
    RD_TRACE_AS(function.constData(), QStringLiteral("The style sheet is  (%1)").arg(style));
    frame->setStyleSheet(style);
    frame->adjustSize();
    frame->show();
}

QString CommonMainDialog::DeviceDizidovionMarkerImage(DeviceState aState)
{
    switch (aState) {
    case Dizidoved:
    case Uploading:
    case InstallingPrepareBackup:
    case Installing:
    case InstallingRestoreBackup:
    case Rebooting:
        return QStringLiteral(":/images/TickMarker.png");
    default:
        return QStringLiteral(":/images/CrossMarker.png");
    }
}

void CommonMainDialog::MessageAreaTextChanged(const QString& aText)
{
    QLabel* label = MessageAreaLabel();
    if (!label)
        return;
    const QByteArray function = Log::ClassFunction(this, "MessageAreaTextChanged");
    RD_TRACE_AS(function.constData(), QStringLiteral("The label size (%1, %2), '%3'")
                                          .arg(label->width())
                                          .arg(label->height())
                                          .arg(aText));
    RD_TRACE_AS(function.constData(), QStringLiteral("Dialog rect: %1").arg(RectText(geometry())));
    // Taken before setText, because both branches below need the size the label had with its old
    // text.
    const QSize oldSize = label->size();
    const int oldHeight = oldSize.height();
    label->setText(aText);
    if (aText.isEmpty() && label->isVisible()) {
        RD_WARNING_AS(function.constData(), QStringLiteral("Calling resize of the dialog in case the text is empty!!!"));
        label->hide();
        QRect frame = geometry();
        // The bottom edge moves up by the height the label had: a dialog from 100 to 399 with a
        // label of 40 ends at 359 and shrinks from 300 to 260 pixels.
        frame.setBottom(frame.bottom() - oldHeight);
        setGeometry(frame);
    } else {
        Resize(label->sizeHint(), oldSize, false, 0);
        label->show();
    }
    RD_TRACE_AS(function.constData(), QStringLiteral("Dialog rect: %1").arg(RectText(geometry())));
    RD_TRACE_AS(function.constData(), QStringLiteral("Leave."));
}

void CommonMainDialog::onConfigurableButtonClicked()
{
    // sender gives the clicked button only while this slot runs for a signal; after a direct call
    // it is null.
    emit linkClicked(ConfigurableButtonLink(sender()), false);
    hide();
}

void CommonMainDialog::editPreferences()
{
    emit showPreferences();
}

void CommonMainDialog::onExit()
{
    // The gate goes first, so that no delayed state can redraw the dialog while closeDialog is
    // handled.
    TearDownGate();
    emit closeDialog();
}

void CommonMainDialog::onMessageAreaTextChanged(const QString& aText)
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onMessageAreaTextChanged"), aText);
    MessageAreaTextChanged(aText);
}

// aText is a template: onProgress puts the progress in place of its "%1". An empty text switches
// the progress messages off.
void CommonMainDialog::onProgressTextChanged(const QString& aText)
{
    iProgressText = aText;
}

void CommonMainDialog::onApplicationStateChanged(ApplicationState aState)
{
    if (!iGate || aState == iGate->PreviousState())
        return;
    if (iGate->DelayUpdateUI(aState)) {
        iDisplayedState = aState;
        RefreshUI();
    }
}

void CommonMainDialog::onDeviceStateChanged(const DeviceNav& aDevice, const QString&, const QString&, const QString&)
{
    const DeviceState before = iDevice->State();
    iDevice.reset(aDevice.Clone());
    // Compares with the stored clone and not with aDevice, which may refer to the object that
    // reset has just deleted.
    if (before != iDevice->State())
        RefreshUI();
}

void CommonMainDialog::onProgress(const ProgressReport& aReport)
{
    if (iProgressText.isEmpty())
        return;
    if (iDisplayedState != BusyInstalling && iDisplayedState != BusyCaching && iDisplayedState != DeviceInRescueMode)
        return;
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onProgress"),
                QStringLiteral("State: %1, report type: %2").arg(StateName(iDisplayedState)).arg(aReport.iType));
    if (iDisplayedState == DeviceInRescueMode && aReport.iType != ProgressReport::kProxyStatusReport)
        return;
    // Works on a copy, because replace changes the string in place and the template has to keep
    // its "%1" for the next report: "Installing %1" with a progress text of "40" is shown as
    // "Installing 40".
    onMessageAreaTextChanged(QString(iProgressText).replace(QStringLiteral("%1"), ProgressText(aReport)));
}

void CommonMainDialog::onTimerPerfInfo()
{
    QLabel* label = PerfInfoLabel();
    PerfInfo* counters = PerfInfo::GetInstance();
    if (!label || !counters)
        return;
    const QString text = counters->toString();
    if (label->text() != text)
        label->setText(text);
    label->adjustSize();
}

void CommonMainDialog::onCopyMUID()
{
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(QString::fromStdWString(iDevice->MUID()));
}

void CommonMainDialog::onStateChange(ApplicationState aState)
{
    iDisplayedState = aState;
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onStateChange"), QStringLiteral("Updating UI for State: %1").arg(StateName(aState)));
    RefreshUI();
}

void CommonMainDialog::focusOutEvent(QFocusEvent* aEvent)
{
    Q_UNUSED(aEvent);
    // Focus that moves to a child of the dialog does not count as lost, and a dialog that is
    // already closing does not ask to be closed again.
    if (IsClosing() || UIHelpers::HasChildWithFocus(this))
        return;
    TearDownGate();
    emit closeOnLostFocus();
}

void CommonMainDialog::resizeEvent(QResizeEvent* aEvent)
{
    RoundDialog::resizeEvent(aEvent);
}

void CommonMainDialog::closeEvent(QCloseEvent* aEvent)
{
    TearDownGate();
    RoundDialog::closeEvent(aEvent);
}
