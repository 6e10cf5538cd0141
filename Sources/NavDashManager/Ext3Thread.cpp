/*
 * Checks and repairs one card image on a worker thread by running the external e2fsck program and
 * turning its exit into a state. Start stores the path and launches run(), which unlocks the part
 * files, picks the checker and makes up to two attempts. RunAttempt polls the child process in
 * short steps, and Evaluate judges its exit code once it has ended. The static mutex, once taken
 * in an attempt, is held until run() ends. An interruption travels as an exception out of the
 * polling loop to run(), which turns it into an outcome state.
 */
#include "Ext3Thread.h"

#include "ImageFileProperties.h"
#include "InterruptedException.h"
#include "Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <chrono>

// Timed, so that a thread waiting for its turn can give up after one step and look at its
// interruption flag.
std::timed_mutex Ext3Thread::iMutex;

namespace
{
const QString kChecker = QStringLiteral("e2fsck");
// Every line of the check goes under the name of its body.
const char* const kRun = "Ext3Thread::run";

QString Utf8UpToZero(const QByteArray& aBytes)
{
    // Text from the first zero byte on is dropped: the bytes a, b, 0, c give "ab". Without a zero,
    // indexOf answers -1 and the whole array is decoded.
    const int zero = aBytes.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? aBytes : aBytes.left(zero));
}

// Ends a checker that still runs when its attempt is left, by any way: asked
// first (SIGTERM), killed only after the grace time.
class CheckerStopper
{
public:
    CheckerStopper(QProcess& aProcess, int aGraceMs, int aStepMs)
        : iProcess(aProcess)
        , iGraceMs(aGraceMs)
        , iStepMs(aStepMs)
    {
    }
    ~CheckerStopper() { Stop(); }

    void Stop()
    {
        if (iProcess.state() == QProcess::NotRunning)
            return;
        iProcess.terminate();
        QElapsedTimer grace;
        grace.start();
        // No event loop runs in the check thread, so waitForFinished is also what lets QProcess
        // notice the exit and change its state. With a grace of 10000 ms and steps of 20 ms this
        // is about 500 rounds.
        while (iProcess.state() != QProcess::NotRunning && grace.elapsed() <= iGraceMs)
            iProcess.waitForFinished(iStepMs);
        if (iProcess.state() != QProcess::NotRunning) {
            RD_WARNING_AS(kRun,
                          QStringLiteral("%1 did not end within %2 milliseconds of being asked to; killing it")
                              .arg(kChecker)
                              .arg(iGraceMs));
            iProcess.kill();
            // -1 waits without a limit, so the killed process is gone before its QProcess is
            // destroyed.
            iProcess.waitForFinished(-1);
        }
    }

private:
    QProcess& iProcess;
    const int iGraceMs;
    const int iStepMs;
};
} // namespace

Ext3Thread::Ext3Thread(QObject* aParent, const Settings& aSettings)
    : RegisteredThread(aParent, QStringLiteral("Ext3Thread"))
    , iSettings(aSettings)
{
}

Ext3Thread::~Ext3Thread() = default;

QString Ext3Thread::DefaultChecker()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(kChecker);
}

void Ext3Thread::Start(const QString& aImage)
{
    // Stored before start(), so the new thread sees the path without a lock.
    iImage = aImage;
    start(QThread::InheritPriority);
}

void Ext3Thread::ThrowIfInterrupted() const
{
    if (IsInterrupted())
        InterruptedException(QStringLiteral("Interrupted ext3 thread check and repair"),
                             InterruptedException::ActionInterrupted)
            .raise();
}

void Ext3Thread::run()
{
    RD_TRACE_AS(kRun, QStringLiteral("Enter."));
    // RunAttempt sets this through a reference, so that the end of run() knows, after an exception
    // too, whether there is a mutex to give back.
    bool holdsMutex = false;
    try {
        if (iImage.isEmpty()) {
            RD_TRACE_AS(kRun, QStringLiteral("Image not specified"));
            SetState(NoImage);
            return;
        }
        // The parts must be writable before e2fsck can repair them. The call also answers false
        // when the folder holds no part, so that case ends as ImageReadOnly too.
        if (!ImageFileProperties(iImage).SetReadOnlyFlag(false)) {
            RD_TRACE_AS(kRun, QStringLiteral("Vorlix File system is read only"));
            // The record is written before SetState, whose release store pairs with the acquire
            // load in State(): whoever sees ImageReadOnly also sees the record.
            if (iReadOnlyReader && !IsInterrupted())
                iReadOnlyCard = iReadOnlyReader(iImage);
            SetState(ImageReadOnly);
            return;
        }
        const QString checker = iSettings.checker.isEmpty() ? DefaultChecker() : iSettings.checker;
        RD_TRACE_AS(kRun, QStringLiteral("e2fsck file path %1").arg(checker));
        if (!QFileInfo::exists(checker)) {
            RD_WARNING_AS(kRun, QStringLiteral("Ext 3 repair tool %1 does not exist").arg(checker));
            RD_TRACE_AS(kRun, QStringLiteral("check on Vorlix File system failed"));
            SetState(CheckFailed);
            return;
        }
        Attempt outcome = Attempt::Failure;
        // Only Failure brings the second attempt. TimeOut leaves the loop at once, so a checker
        // that hung is not run again, and ends in the CheckFailed branch below.
        for (int attempt = 0; attempt < 2 && outcome == Attempt::Failure; ++attempt)
            outcome = RunAttempt(attempt, checker, holdsMutex);
        if (outcome == Attempt::Success) {
            RD_TRACE_AS(kRun, QStringLiteral("valid Vorlix File system"));
            SetState(ImageValid);
        } else {
            RD_TRACE_AS(kRun, QStringLiteral("check on Vorlix File system failed"));
            SetState(CheckFailed);
        }
    } catch (const InterruptedException& e) {
        RD_WARNING_AS(kRun, QStringLiteral("ext3 thread exception %1 thrown").arg(e.Error()));
        SetState(CheckInterrupted);
    } catch (...) {
        // No exception may leave run(), as that would end the whole program. Anything else thrown,
        // for instance by the reader, counts as an interrupted check.
        RD_WARNING_AS(kRun, QStringLiteral("ext3 thread unknown exception"));
        SetState(CheckInterrupted);
    }
    // The early returns above come before RunAttempt can take the mutex, so they owe no unlock.
    // The stopper of the last attempt has already run here, so this checker has ended before
    // another thread gets its turn.
    if (holdsMutex)
        iMutex.unlock();
}

// Each pass of the loop makes one step: take the mutex, then see the start, then see the end. The
// process is launched before the mutex is held, so time spent waiting for the mutex counts towards
// both limits.
Ext3Thread::Attempt Ext3Thread::RunAttempt(int aAttempt, const QString& aChecker, bool& aHoldsMutex)
{
    ThrowIfInterrupted();
    RD_TRACE_AS(kRun, QStringLiteral("Starting e2fsck..."));
    // -p makes the repairs that need no decision, so it goes first; -y agrees to every repair and
    // is kept for the attempt after a failure.
    const QStringList arguments{QStringLiteral("-f"), aAttempt == 0 ? QStringLiteral("-p") : QStringLiteral("-y"),
                                QStringLiteral("-v"), iImage};
    const int step = iSettings.stepMs;
    QProcess process;
    // Must stay declared after process: locals are destroyed in reverse order, so the stopper
    // still finds a living QProcess on every way out, a throw included.
    CheckerStopper stopper(process, iSettings.terminateGraceMs, step);
    process.start(aChecker, arguments, QIODevice::ReadWrite);
    QElapsedTimer sinceStart;
    sinceStart.start();
    bool started = false;
    for (;;) {
        ThrowIfInterrupted();
        if (!aHoldsMutex) {
            // A second attempt arrives with the flag already true and skips this block; the mutex
            // is not recursive and must not be locked twice by one thread.
            aHoldsMutex = iMutex.try_lock_until(std::chrono::system_clock::now() + std::chrono::milliseconds(step));
            if (!aHoldsMutex)
                continue;
        }
        if (!started) {
            if (process.waitForStarted(step)) {
                started = true;
                RD_TRACE_AS(kRun, QStringLiteral("Started e2fsck with arguments %1").arg(arguments.join(QLatin1Char(' '))));
                continue;
            }
            if (sinceStart.elapsed() > iSettings.startLimitMs) {
                RD_WARNING_AS(kRun, QStringLiteral("Unable to start %1 application for 30 seconds.").arg(kChecker));
                // TimeOut rather than Failure, so that run() does not spend another start limit on
                // a checker that would not start.
                return Attempt::TimeOut;
            }
            // A checker that cannot be started at all answers at once; its
            // limit still runs, one step at a time.
            if (process.state() == QProcess::NotRunning)
                QThread::msleep(static_cast<unsigned long>(step));
            continue;
        }
        // waitForFinished also answers false for a process that has already ended, so the state is
        // tested as well.
        if (process.waitForFinished(step) || process.state() == QProcess::NotRunning)
            return Evaluate(process);
        if (sinceStart.elapsed() > iSettings.endLimitMs) {
            RD_WARNING_AS(kRun, QStringLiteral("%1 application failed to finish within %2 milliseconds.")
                           .arg(kChecker)
                           .arg(iSettings.endLimitMs));
            // With the defaults an overrun takes up to 120 s plus 10 s of grace before the kill.
            // The stopper's destructor then finds the process ended and does nothing.
            stopper.Stop();
            return Attempt::TimeOut;
        }
    }
}

Ext3Thread::Attempt Ext3Thread::Evaluate(QProcess& aProcess)
{
    RD_TRACE_AS(kRun, QStringLiteral("Finished e2fsck..."));
    const int code = aProcess.exitCode();
    const int status = aProcess.exitStatus() == QProcess::NormalExit ? 0 : 1;
    const int error = int(aProcess.error());
    const QString errors = Utf8UpToZero(aProcess.readAllStandardError());
    const QString output = Utf8UpToZero(aProcess.readAllStandardOutput());
    RD_TRACE_AS(kRun, QStringLiteral("%1 application output on VLFS %2:").arg(kChecker, iImage)
             + QStringLiteral(" exit code: %1;").arg(code) + QStringLiteral(" exit status: %1;").arg(status)
             + QStringLiteral(" error code: %1;").arg(error) + QStringLiteral(" error output: %1;").arg(errors)
             + QStringLiteral(" process output: %1.").arg(output));
    // For e2fsck, 0 means no errors and 1 means errors corrected. The code alone is not enough: a
    // crashed checker has status 1 and is a Failure even if its code reads 0.
    if (code == 0 || code == 1) {
        if (status != 0)
            return Attempt::Failure;
        RD_TRACE_AS(kRun, QStringLiteral("%1 application has exited succesfully").arg(kChecker));
        return Attempt::Success;
    }
    RD_WARNING_AS(kRun, QStringLiteral("%1 application exits with code %2.").arg(kChecker).arg(code));
    return Attempt::Failure;
}
