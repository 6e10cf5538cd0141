#pragma once

#include "ReportFilesProcess.h"
#include "VorlixCaretakerBaseExport.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class ReportToolProcess;

// The system report's tools (Qt's diagnostics, the display description),
// each run by a process of the program's (ReportToolProcess) with its
// output into a file of the Logs folder, which may be slow or not answer at
// all (a network home): no call on that folder is made from the thread
// that starts them. Each tool's own process looks whether its output is
// there, opens the partial file, moves it into place and removes it where
// that is needed; the program only reads what it says, through a pipe.
// Those processes are the helper program ReportToolRunner, which lies
// beside the program (Runner()); when it cannot be started, a Warning line
// says so and nothing runs.
//
// The error reports' reads and removals in the Logs folder go the same way
// (ReadFiles): the runner makes them, and the caller gets what it found.
//
// A tool never outlives the program, and never runs longer than the bound
// it was started with (ended with a Warning line, together with what it
// started and the process that runs it). EndAll() ends those still running
// at the program's end; so does the destructor. A tool that was ended but
// has not gone within the wait (inside a call on a folder that does not
// answer, where the kill waits) is let go: it goes once that call returns,
// and its object is never destroyed (that would wait for it).
//
// A tool runs only when its output is missing. It writes into
// PartialOutput(output) while it runs; only when it ends by itself (its own
// exit, whatever its exit code) does that file take the output's name. So
// the output's name only ever holds a whole report, and a report that is
// missing is made again next time. A tool the program ended (at its bound,
// at the program's end) or that a signal ended leaves its partial file,
// under a name nothing reads: nothing is renamed or removed after a kill
// (a tool inside a write to a folder that does not answer holds the file,
// and a removal would wait for it). The next run of that tool writes over
// it, as after a crash of the program. A tool that ended by itself and
// whose move into place waits on the folder when it is ended may still take
// the output's name once the folder answers: its output is whole. A tool
// that could not start leaves no file.
//
// Lives on the thread that starts the tools, which must be the main (GUI)
// thread (see ChildProcess).
class VORLIXCARETAKERBASE_EXPORT ReportTools : public QObject
{
    Q_OBJECT

public:
    // aRunner: the path of ReportToolRunner; empty: DefaultRunner().
    explicit ReportTools(const QString& aRunner = QString(), QObject* aParent = nullptr);
    ~ReportTools() override;

    // ReportToolRunner in the program's own folder (the application
    // folder's MacOS, beside the program).
    static QString DefaultRunner();
    QString Runner() const { return iRunner; }

    // Starts the process that runs aProgram with aArguments (no shell),
    // standard input and error the null device, standard output into
    // PartialOutput(aOutput), which becomes aOutput when the tool ends by
    // itself; it runs nothing when aOutput is there. Ended after aBoundMs
    // when it still runs. Returns at once, true. Starts nothing and returns
    // false while a tool for aOutput has not gone (one that runs, or one
    // that was ended and is still inside a write): the caller says so.
    //
    // aMissing, when given, is called on this thread, once, as soon as the
    // tool's process says that aOutput is missing and it starts the tool
    // (whether the tool then runs or not: its program may be missing). When
    // Start() returns false, the process of the tool for aOutput that has
    // not gone tells it instead: aMissing is called from the event loop
    // (never before Start() returns) when that process has said so
    // already, or as soon as it says so. It is not called when aOutput is
    // there, when the runner cannot start, nor once the program has ended
    // the tool (at its bound, at EndAll(), at the destructor) before it
    // said so: the Logs folder is then not known to lack it. No call on
    // that folder is made to tell.
    bool Start(const QString& aProgram, const QStringList& aArguments, const QString& aOutput, int aBoundMs,
               std::function<void()> aMissing = {});
    // The tools that have not gone yet (an ended one counts until it has),
    // and the runners of ReadFiles that have not.
    int Running() const;
    // Ends every tool still running and what it started, and waits at most
    // aWaitMs (0: not at all) for them to go; their partial output stays.
    // The reads that have not ended are given up: their receivers get what
    // was read (see ReadFiles).
    void EndAll(int aWaitMs);

    // Has the runner take aSteps in order (reads and removals of files),
    // away from this thread, and calls aDone on this thread, once, with one
    // answer per step: when the runner has ended; after aBoundMs with what
    // it answered by then (with a Warning line naming the first file not
    // answered; the runner is ended and, should it not go, let go); at
    // EndAll() with what it answered by then; at once with nothing answered
    // when the runner cannot start (with a Warning line). A runner still at
    // work when this object is destroyed is ended without calling aDone.
    // Returns at once.
    void ReadFiles(const QVector<ReportFilesProcess::Step>& aSteps, int aBoundMs, ReportFilesProcess::Done aDone);

    // The file a tool writes while it runs: aOutput with ".part" appended.
    static QString PartialOutput(const QString& aOutput);

private:
    // EndAll(); aDeliver false: the reads' receivers are not called.
    void End(int aWaitMs, bool aDeliver);

    QString iRunner;
    QList<QPointer<ReportToolProcess>> iTools;
    QList<QPointer<ReportFilesProcess>> iReads;
};
