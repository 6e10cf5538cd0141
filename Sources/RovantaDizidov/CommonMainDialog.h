#pragma once

#include "CaretakerManager.h"
#include "ChangeApplicationState.h"
#include "ConfigurationItem.h"
#include "DeviceNav.h"
#include "ProgressReport.h"
#include "RoundDialog.h"

#include <QList>
#include <QPointer>

#include <memory>

class QLabel;
class QTimer;

// The base of a status dialog: the displayed application state, a progress
// text, a device-connection marker, a message area and the relay counters.
// Application-state changes pass the gate (ChangeApplicationState) before
// they are shown: a state the gate holds back arrives later through its
// stateChanged. A change of the device's state shows the new application
// state at once, without asking the gate.
//
// The gate is torn down (signals blocked, timer cleaned up, connections cut,
// deleted later) by onExit, by closing, by the destructor and when the focus
// leaves the dialog and its children; after that no state change reaches
// the dialog any more.
//
// Subclasses supply the form: RefreshUI draws the current state, the label
// and frame accessors give the widgets this class fills. The main window
// creates no such dialog; it only tests its current dialog against this
// class, and its tray update takes the state through DisplayState. Main
// thread.
class CommonMainDialog : public RoundDialog
{
    Q_OBJECT

public:
    CommonMainDialog(const DeviceNav& aDevice, bool aFadeOnLeave, bool aEmitCloseWhenFaded, bool aMovable,
                     QWidget* aParent = nullptr,
                     ChangeApplicationState::Delays aDelays = ChangeApplicationState::Delays());
    ~CommonMainDialog() override;

    // The state the tray shows for an application state: the state itself.
    static ApplicationState DisplayState(ApplicationState aState) { return aState; }

    void EnableSettingsButton(bool aEnable);
    void UpdateUI(const DeviceNav* aDevice, ApplicationState aState, int aItemsCount, bool aUpdate);
    void UpdateApplicationState(ApplicationState aState, int aItemsCount, bool aUpdate);
    // With aForce the state and count are shown at once, past the gate;
    // otherwise as UpdateApplicationState (the update flag left as it is).
    void UpdateApplicationStateForced(ApplicationState aState, int aItemsCount, bool aForce);
    void UpdateDeviceState(const DeviceNav* aDevice, bool aUpdate);
    // A repeating 100 ms timer that shows the relay counters; made once.
    void StartPerfInfoTimer();
    // true starts the automatic fade of the popup.
    void SetAutoFade(bool aAutoFade);

    ApplicationState DisplayedState() const { return iDisplayedState; }
    const DeviceNav& Device() const { return *iDevice; }
    bool UpdateFlag() const { return iUpdate; }
    bool SettingsButtonEnabled() const { return iSettingsButtonEnabled; }
    int ItemsCount() const { return iItemsCount; }
    bool HasPerfInfoTimer() const { return iPerfInfoTimer != nullptr; }
    QString ProgressTextPattern() const { return iProgressText; }
    ChangeApplicationState* Gate() const { return iGate; }

    virtual void SetDeviceDizidovionMarker(DeviceState aState);
    virtual void SetMenuItems(const QList<ConfigurationItem>& aItems) = 0;
    virtual void MessageAreaTextChanged(const QString& aText);
    virtual void RefreshUI() = 0;
    virtual QLabel* PerfInfoLabel() = 0;
    virtual QLabel* MessageAreaLabel() = 0;
    virtual QWidget* DeviceDizidovionMarkerFrame() = 0;
    virtual QString ProgressText(const ProgressReport& aReport) = 0;
    virtual QString ConfigurableButtonLink(QObject* aButton) = 0;
    // ":/images/TickMarker.png" for a connected or installing device,
    // ":/images/CrossMarker.png" otherwise.
    virtual QString DeviceDizidovionMarkerImage(DeviceState aState);

signals:
    void showPreferences();
    void exitApplication();
    void totalExitApplication();
    void linkClicked(const QString& aLink, bool aDesktoptTarget);
    void delayInstall();
    void dizidovDevice();
    void closeOnLostFocus();
    void launchMyDownloads();

public slots:
    void onConfigurableButtonClicked();
    void editPreferences();
    void onExit();
    void onMessageAreaTextChanged(const QString& aText);
    void onProgressTextChanged(const QString& aText);
    void onApplicationStateChanged(ApplicationState aState);
    void onDeviceStateChanged(const DeviceNav& aDevice, const QString& aChangedDate, const QString& aRSID,
                              const QString& aVehicleInfo);
    void onProgress(const ProgressReport& aReport);
    void onTimerPerfInfo();
    void onCopyMUID();
    void onStateChange(ApplicationState aState);

protected:
    void focusOutEvent(QFocusEvent* aEvent) override;
    void resizeEvent(QResizeEvent* aEvent) override;
    void closeEvent(QCloseEvent* aEvent) override;

private:
    // Whether the gate lets the state (and for NewItemsAvailable a new count)
    // through now.
    bool GateAllows(ApplicationState aState, int aItemsCount);
    void Apply(ApplicationState aState, int aItemsCount);
    void TearDownGate();

    std::unique_ptr<DeviceNav> iDevice;
    ApplicationState iDisplayedState = ApplicationState(ChangeApplicationState::kNoState);
    QString iProgressText;
    QTimer* iPerfInfoTimer = nullptr;
    QPointer<ChangeApplicationState> iGate;
    int iItemsCount = 0;
    bool iUpdate = false;
    bool iSettingsButtonEnabled = true;
};
