#pragma once

#include "ReadOnlyCardInfo.h"
#include "RegisteredThread.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>

class QProcess;

// Where the check thread finds its checker and how long the checker may
// take. The defaults are the production values.
struct Ext3CheckSettings
{
    // The checker; empty: "e2fsck" in the application's folder.
    QString checker;
    int startLimitMs = 30000;
    int endLimitMs = 120000;
    int stepMs = 20;
    // How long a checker asked to end may take before it is killed.
    int terminateGraceMs = 10000;
};

// The check of one card image on a thread of its own: makes the image's part
// files writable (ImageFileProperties), then runs the checker "e2fsck" of the
// application folder on the image, first with -f -p -v, and when that fails
// once more with -f -y -v. The thread is registered as "Ext3Thread"; its end
// is the framework's finished() signal, after which State() holds the
// outcome (an Ext3CheckState: ImageValid, NoImage, CheckFailed,
// CheckInterrupted or ImageReadOnly).
//
// The checker is started with an argument list (never through a shell) and
// watched in steps of at most 20 ms: its start must be seen within 30 s and
// its end within 120 s, both counted from the start. Exit codes 0 and 1 of a
// normal exit are a success, everything else a failure. A checker that
// overruns, or that still runs when the check is interrupted, is first asked
// to end (SIGTERM, which e2fsck answers by stopping at its next safe point)
// and killed only when it has not ended within the grace time: a kill in the
// middle of a repair would leave the card worse than before.
//
// Only one check thread at a time watches and evaluates its checker (a
// process-wide mutex, taken in tries of one step that alternate with the
// interruption test and held to the end of run()).
//
// A card whose parts cannot be made writable (ImageReadOnly) is read here as
// well, when the owner has handed over a reader (SetReadOnlyReader): the
// read-only mount and its reads are file I/O on the card, which must not
// stall the owner's thread. The answer is ReadOnlyCard() once finished() has
// been emitted.
class Ext3Thread : public RegisteredThread
{
    Q_OBJECT

public:
    // The outcomes of a check, and of the identification that follows it.
    enum Ext3CheckState
    {
        CheckPending = 0,
        ImageValid = 1,
        NoImage = 2,
        CheckFailed = 3,
        CheckInterrupted = 4,
        MountFailed = 5,
        CardIdentified = 6,
        CardNotIdentified = 7,
        ImageReadOnly = 8
    };

    using Settings = Ext3CheckSettings;
    using ReadOnlyReader = std::function<ReadOnlyCardInfo(const QString& aImage)>;

    explicit Ext3Thread(QObject* aParent, const Settings& aSettings = Settings());
    ~Ext3Thread() override;

    // Sets the image path and starts the thread with the starting thread's
    // priority. Once per object.
    void Start(const QString& aImage);
    // The outcome; meaningful once finished() has been emitted.
    int State() const { return iState.load(std::memory_order_acquire); }
    // Runs on this thread for a card that ends with ImageReadOnly, unless
    // the check was interrupted. Set before Start.
    void SetReadOnlyReader(ReadOnlyReader aReader) { iReadOnlyReader = std::move(aReader); }
    // What the reader answered (an empty record when it did not run);
    // meaningful once finished() has been emitted.
    const ReadOnlyCardInfo& ReadOnlyCard() const { return iReadOnlyCard; }

    // "e2fsck" in the application's folder.
    static QString DefaultChecker();

protected:
    void run() override;

private:
    enum class Attempt
    {
        Success,
        Failure,
        TimeOut
    };
    Attempt RunAttempt(int aAttempt, const QString& aChecker, bool& aHoldsMutex);
    Attempt Evaluate(QProcess& aProcess);
    void ThrowIfInterrupted() const;
    void SetState(int aState) { iState.store(aState, std::memory_order_release); }

    QString iImage;
    std::atomic<int> iState{CheckPending};
    ReadOnlyReader iReadOnlyReader;
    ReadOnlyCardInfo iReadOnlyCard;
    const Settings iSettings;

    static std::timed_mutex iMutex;
};
