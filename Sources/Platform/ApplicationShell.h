#pragma once

#include "PlatformUiExport.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace Platform {

// The desktop shell's side of the running application: one instance per
// user, the request of a second start to show the running one, the
// application becoming active, the activation policy (whether the
// application shows as a regular application with a dock or task-bar entry,
// as an accessory without one, or not at all) and the console log.
//
// Instances: ClaimInstance(folder, request) is called once, early, with a
// folder that belongs to the current user alone (mode 0700). The first start
// of the user answers First and from then on takes the requests of later
// starts. A later start answers Other once the first one has taken its
// request (a request that comes before the first one listens is kept and
// passed on when it starts listening); it then ends without touching
// anything else. Two simultaneous starts give one First and one Other.
// Failed: the request was not taken: no lock and no running instance could
// be reached, or the running one did not take the request, within the time
// given (the caller says so and ends). ClaimInstance blocks for at most that
// time: it runs before the event loop. Interrupted: the descriptor given
// with SetInterrupt (the program's termination pipe) became readable before
// the claim was decided: every wait of the claim ends on it at once (a
// signal ends a start that waits); nothing is claimed, and the request may
// or may not have reached the running one. What is in the descriptor is
// left for the caller to read.
// A request is "show" (kShowRequest: show the running application) or one
// word of the program's own (lower-case letters and "-", at most
// kMaxRequestLength characters; anything else is not sent).
//
// Notices: after StartListening(), on the thread that called it (the GUI
// thread), reopenRequested for every show request of a later start,
// requested(word) for every other request (first those that came before,
// in their order), and becameActive whenever the application becomes the
// active one.
// StopListening() ends both; the instance stays claimed until the object
// goes or ReleaseInstance() is called.
//
// Quitting: Quitting() says that the program has begun to end (it is called
// again harmlessly). From then on it takes no request; a later start that
// finds it quitting does not hand its request over but waits for it to end
// (at most the back end's bound), and then runs as the first: a start that
// comes while the running one ends (an update that starts the program again
// while the old one still winds down) is not lost.
//
// The activation policy is kept as state: the Linux desktop has no dock
// whose entry could be switched, and a regular policy is never refused.
//
// Console: Console(line) writes one line to the platform's console log (on
// Linux standard error), never to the program's log file.
class PLATFORMUI_EXPORT ApplicationShell : public QObject
{
    Q_OBJECT

public:
    enum class Instance
    {
        First,
        Other,
        Failed,
        Interrupted
    };

    // The policies, numbered as the desktop's own.
    enum ActivationPolicy
    {
        Regular = 0,
        Accessory = 1,
        Prohibited = 2
    };

    using Factory = std::function<std::shared_ptr<ApplicationShell>()>;
    // The process's one shell (the Linux back end), or what the factory
    // installed with SetFactory() gives (tests install a fake this way).
    static std::shared_ptr<ApplicationShell> Create();
    // Installs the factory used by Create() and gives the one it replaces;
    // an empty one restores the machine's back end (see PlatformFactory.h).
    static Factory SetFactory(Factory factory);

    using QObject::QObject;
    ~ApplicationShell() override;

    static const char* const kShowRequest; // "show"
    static constexpr int kMaxRequestLength = 32;
    // Whether aRequest is a request word as described above.
    static bool IsRequest(const QString& aRequest);

    // The descriptor whose being readable ends ClaimInstance (-1: none).
    void SetInterrupt(int aDescriptor) { iInterrupt = aDescriptor; }
    int Interrupt() const { return iInterrupt; }

    virtual Instance ClaimInstance(const QString& aFolder, const QString& aRequest = QLatin1String(kShowRequest)) = 0;
    virtual void ReleaseInstance() = 0;

    virtual void StartListening() = 0;
    virtual void StopListening() = 0;
    virtual void Quitting() = 0;

    virtual ActivationPolicy GetActivationPolicy() const = 0;
    // False when the shell refuses the policy (the policy stays as it was).
    virtual bool SetActivationPolicy(ActivationPolicy aPolicy) = 0;
    // Makes the application the active one, ignoring other applications.
    virtual void Activate() = 0;

    virtual void Console(const QString& aLine) = 0;

signals:
    void reopenRequested();
    void requested(const QString& aRequest);
    void becameActive();

private:
    int iInterrupt = -1;
};

} // namespace Platform
