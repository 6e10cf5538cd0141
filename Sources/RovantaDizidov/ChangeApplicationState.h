#pragma once

#include "CaretakerManager.h"

#include <QObject>

class RegisteredTimer;

// The gate that holds application-state changes back before a status dialog
// shows them. DelayUpdateUI(state) answers true when the state is to be shown
// now: the first state, and every immediate state (a state the user must see
// at once, such as an install or an error) that differs from the previous
// one. Any other change starts a single-shot timer (Delays: 20000 ms for
// UnknownState and ContactingVorlix, 10000 ms for the rest) that emits
// stateChanged with the latest requested state when it fires; every further
// request while it runs restarts it with the full delay, so a state is shown
// only once it has held for the whole delay. 29 stands for "no state yet".
// Main thread.
class ChangeApplicationState : public QObject
{
    Q_OBJECT

public:
    static constexpr int kNoState = 29;

    struct Delays
    {
        int normalMs = 10000;
        int longMs = 20000; // UnknownState, ContactingVorlix
    };

    explicit ChangeApplicationState(QObject* aParent = nullptr);
    ChangeApplicationState(QObject* aParent, Delays aDelays);
    ~ChangeApplicationState() override;

    bool DelayUpdateUI(ApplicationState aState);
    ApplicationState PreviousState() const { return iPreviousState; }
    ApplicationState LatestState() const { return iLatestState; }
    bool IsTimerPending() const { return iTimer != nullptr; }
    void StopTimer();

    static bool IsImmediate(ApplicationState aState);

signals:
    void stateChanged(ApplicationState aState);

public slots:
    void onStateChange();

private:
    Delays iDelays;
    ApplicationState iLatestState = ApplicationState(kNoState);
    ApplicationState iPreviousState = ApplicationState(kNoState);
    RegisteredTimer* iTimer = nullptr;
};
