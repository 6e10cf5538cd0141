#pragma once

// The package installer's job of the package manager on its own; the
// test's sources are split by concern (tst_PackageManagerJob.cpp: stops,
// roads, command lines, the manager's account of a unit, a stand-in
// manager; tst_PackageManagerJobOutput.cpp: what the job keeps of a
// program's output and sends to a system log, its memory, its files on
// disk, and what a program it ran leaves holding; tst_PackageManagerJobWatch.cpp:
// what the job sees while its program runs: the package database's locks, a
// long step, what flock leaves running).
#include "OutputFiles.h"
#include "PackageManagerJob.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <csignal>
#include <thread>

// A job's Run() on a thread of its own, whose end the sanitizers see (it is
// joined before its result is read).
class JobThread
{
public:
    explicit JobThread(const PackageManagerJob& aJob)
        : iThread([this, &aJob] {
            iResult = aJob.Run(QDeadlineTimer(60000));
            iDone.store(true, std::memory_order_release);
        })
    {
    }
    ~JobThread() { Wait(); }
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;
    bool IsFinished() const { return iDone.load(std::memory_order_acquire); }
    void Wait()
    {
        if (iThread.joinable())
            iThread.join();
    }
    PackageManagerJob::Result Result()
    {
        Wait();
        return iResult;
    }

private:
    PackageManagerJob::Result iResult;
    std::atomic<bool> iDone{false};
    std::thread iThread;
};

// Ends what a failed case left of the program's session, by its process id
// (the session's), and waits for the job's thread.
class SessionGuard
{
public:
    // aBySession: the session named second in the file ("<pid> <session>")
    // rather than the program's own.
    SessionGuard(const QString& aPidFile, JobThread& aRun, bool aBySession = false)
        : iPidFile(aPidFile)
        , iRun(aRun)
        , iBySession(aBySession)
    {
    }
    ~SessionGuard()
    {
        QFile file(iPidFile);
        const QList<QByteArray> ids = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().split(' ') : QList<QByteArray>();
        const pid_t pid = pid_t(ids.value(iBySession ? 1 : 0).toInt());
        if (pid > 0 && (!iRun.IsFinished() || iBySession))
            ::kill(-pid, SIGKILL);
        iRun.Wait();
    }
    SessionGuard(const SessionGuard&) = delete;
    SessionGuard& operator=(const SessionGuard&) = delete;

private:
    QString iPidFile;
    JobThread& iRun;
    bool iBySession;
};

class tst_PackageManagerJob : public QObject
{
    Q_OBJECT

private slots:
    void aStopNeverEndsAStartedJob_data();
    void aStopNeverEndsAStartedJob();
    void machineRoad_data();
    void machineRoad();
    void commandOnEachRoad_data();
    void commandOnEachRoad();
    void readsTheUnitsEnd_data();
    void readsTheUnitsEnd();
    void followsAStandInManager_data();
    void followsAStandInManager();
    void aStopWhileTheManagerIsSilent_data();
    void aStopWhileTheManagerIsSilent();
    void keepsTheFirstAndLastLines_data();
    void keepsTheFirstAndLastLines();
    void staysSmallWhateverTheProgramPrints();
    void theAccountSaysWhatTheLogTook_data();
    void theAccountSaysWhatTheLogTook();
    void eachFileStaysSmallOnDisk_data();
    void eachFileStaysSmallOnDisk();
    void nothingItLeavesHoldsTheFolder_data();
    void nothingItLeavesHoldsTheFolder();
    void namesWholePrograms_data();
    void namesWholePrograms();
    void findsMaintainerScripts_data();
    void findsMaintainerScripts();
    void looksAtTheLocksItself_data();
    void looksAtTheLocksItself();
    void namesALongStep_data();
    void namesALongStep();
    void followsTheSessionToItsEnd_data();
    void followsTheSessionToItsEnd();
};

QByteArray ReadAll(const QString& aPath);
// Whether someone holds the lock of the folder aFolder (flock): an
// exclusive lock cannot be taken now.
bool FolderHeld(const QString& aFolder);
// Whether the process whose id the file aPidFile holds still lives.
bool Alive(const QString& aPidFile);

// A stand-in of the system's manager in the folder aDir, as its tools
// show it: systemd-run notes each start ("run <unit>") and, unless told
// otherwise, runs the program after its "--" in the background, its output
// in the unit's files, the unit "running" until it ends, then "exited" with
// its status (unless the unit changed meanwhile); systemctl notes each
// question ("show <unit>", "stop <unit>") and answers with the unit's state,
// "not-found" when there is none; stop and reset-failed remove it. Files in
// aDir change how they act: "run-drops" (a number: that many starts are
// dropped, the manager disconnecting), "no-manager" (systemd-run cannot
// connect), "run-hangs" and "show-hangs" (the tool gets no answer and waits,
// ignoring SIGTERM, its process id in "<tool>-pid").
class StandInManager
{
public:
    explicit StandInManager(const QString& aDir);
    bool IsReady() const { return iReady; }
    PackageManagerJob::Manager Manager() const
    {
        PackageManagerJob::Manager manager;
        manager.run = iDir + QStringLiteral("/systemd-run");
        manager.control = iDir + QStringLiteral("/systemctl");
        manager.silenceMs = 300;
        manager.startTries = 3;
        return manager;
    }
    // What the tools noted, one line each.
    QStringList Log() const
    {
        QFile log(iDir + QStringLiteral("/log"));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                             : QStringList();
    }
    // The file that holds the state of the one unit started (empty when
    // there is none).
    QString StateFile() const
    {
        const QStringList units = QDir(iDir).entryList({QStringLiteral("unit-*")}, QDir::Files);
        return units.size() == 1 ? iDir + QLatin1Char('/') + units.first() : QString();
    }

private:
    QString iDir;
    bool iReady = false;
};
