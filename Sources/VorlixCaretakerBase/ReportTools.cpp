#include "ReportTools.h"

#include "Log.h"
#include "ReportToolProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <cstring>

namespace {
const char kLabel[] = "ReportTools::Start";
const char kReadLabel[] = "ReportTools::ReadFiles";
// Whether the program ended the tool.
const char kEndedProperty[] = "endedByProgram";

QString ErrorText(int aError)
{
    return QString::fromLocal8Bit(std::strerror(aError));
}

// Ends aTool and what it started. What it wrote so far is not a report, but
// its partial output stays: the tool (or what it started) may be inside a
// write to that file on a folder that does not answer, where the kill waits
// for the write to return. The next run of the tool writes over it.
void EndTool(ReportToolProcess* aTool)
{
    aTool->setProperty(kEndedProperty, true);
    aTool->End();
}

// Called when aTool's process has ended: logs what it said of its run (its
// own process did every file call: see ReportToolProcess). Nothing when the
// program ended it.
void ToolEnded(ReportToolProcess* aTool, QProcess::ExitStatus aStatus)
{
    if (aTool->property(kEndedProperty).toBool())
        return;
    const ReportToolProcess::Outcome outcome
        = aStatus == QProcess::NormalExit ? aTool->ReadOutcome() : ReportToolProcess::Outcome();
    const QString program = aTool->Program();
    switch (outcome.kind) {
    case ReportToolProcess::Outcome::Present:
        RD_DEBUG_AS(kLabel, QStringLiteral("%1 exists; %2 not started").arg(aTool->Output(), program));
        return;
    case ReportToolProcess::Outcome::Unstarted:
        RD_DEBUG_AS(kLabel, QStringLiteral("%1 could not be started: %2").arg(program, ErrorText(outcome.error)));
        break;
    case ReportToolProcess::Outcome::Exited:
        RD_DEBUG_AS(kLabel, QStringLiteral("%1 ended with exit code %2").arg(program).arg(outcome.code));
        if (outcome.renameError != 0)
            RD_WARNING_AS(kLabel, QStringLiteral("%1 could not be renamed to %2: %3")
                                      .arg(aTool->PartialOutput(), aTool->Output(), ErrorText(outcome.renameError)));
        break;
    case ReportToolProcess::Outcome::Signalled:
    case ReportToolProcess::Outcome::Unknown:
        RD_WARNING_AS(kLabel, QStringLiteral("%1 was ended by a signal; its output is not kept").arg(program));
        return;
    }
    if (outcome.removeError != 0)
        RD_WARNING_AS(kLabel, QStringLiteral("%1 could not be removed: %2")
                                  .arg(aTool->PartialOutput(), ErrorText(outcome.removeError)));
}

// Calls aMissing once aTool's runner says that its output is missing,
// unless the program has ended the tool first.
void HearMissing(ReportToolProcess* aTool, std::function<void()> aMissing)
{
    QObject::connect(aTool, &ReportToolProcess::OutputMissing, aTool, [aTool, missing = std::move(aMissing)] {
        if (!aTool->property(kEndedProperty).toBool())
            missing();
    });
}

// Processes (tools, reads) that were ended but had not gone yet when they
// were let go: kept here, never destroyed (destroying a QProcess waits for
// its end). The list itself is never destroyed either, so that they stay
// reachable to the end.
QList<ChildProcess*>& LetGo()
{
    static auto* processes = new QList<ChildProcess*>;
    return *processes;
}

// Lets go of aProcess, which was ended and has not gone.
void LetGoOf(ChildProcess* aProcess)
{
    aProcess->setParent(nullptr);
    LetGo().append(aProcess);
}
} // namespace

ReportTools::ReportTools(const QString& aRunner, QObject* aParent)
    : QObject(aParent)
    , iRunner(aRunner.isEmpty() ? DefaultRunner() : aRunner)
{
}

ReportTools::~ReportTools()
{
    End(0, false);
}

QString ReportTools::DefaultRunner()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/ReportToolRunner");
}

QString ReportTools::PartialOutput(const QString& aOutput)
{
    return aOutput + QStringLiteral(".part");
}

bool ReportTools::Start(const QString& aProgram, const QStringList& aArguments, const QString& aOutput, int aBoundMs,
                        std::function<void()> aMissing)
{
    iTools.removeAll(nullptr);
    // Also one that was ended and has not gone: a new one would open its
    // partial file, truncating it, which waits for the old one's write.
    // The caller hears of a missing output from the process that looked
    // for it: when that one has said so, on the next turn of the event loop.
    for (const QPointer<ReportToolProcess>& running : qAsConst(iTools)) {
        if (running->state() == QProcess::NotRunning || running->Output() != aOutput)
            continue;
        if (aMissing && running->SaidMissing())
            QMetaObject::invokeMethod(this, std::move(aMissing), Qt::QueuedConnection);
        else if (aMissing)
            HearMissing(running, std::move(aMissing));
        return false;
    }
    auto* tool = new ReportToolProcess(iRunner, aProgram, aArguments, aOutput, PartialOutput(aOutput), this);
    connect(tool, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), tool,
            [tool](int, QProcess::ExitStatus aStatus) {
                ToolEnded(tool, aStatus);
                tool->deleteLater();
            });
    // What the runner says when it found no output; nothing once the
    // program has ended it (it may say so while it is being ended).
    if (aMissing)
        HearMissing(tool, std::move(aMissing));
    // The runner did not start (missing, or no process could be made):
    // nothing ran.
    connect(tool, &QProcess::errorOccurred, tool, [tool](QProcess::ProcessError aError) {
        if (aError != QProcess::FailedToStart)
            return;
        RD_WARNING_AS(kLabel, QStringLiteral("%1 not started: the runner %2 could not be started: %3")
                                  .arg(tool->Program(), tool->program(), tool->errorString()));
        tool->deleteLater();
    });
    iTools.append(tool);
    tool->start();
    QTimer::singleShot(aBoundMs, tool, [tool, aProgram, aBoundMs] {
        if (tool->state() == QProcess::NotRunning || tool->property(kEndedProperty).toBool())
            return;
        RD_WARNING_AS(kLabel, QStringLiteral("%1 did not end within %2 ms; ended").arg(aProgram).arg(aBoundMs));
        EndTool(tool);
    });
    return true;
}

int ReportTools::Running() const
{
    int running = 0;
    for (const QPointer<ReportToolProcess>& tool : iTools) {
        if (tool && tool->state() != QProcess::NotRunning)
            ++running;
    }
    for (const QPointer<ReportFilesProcess>& read : iReads) {
        if (read && read->state() != QProcess::NotRunning)
            ++running;
    }
    return running;
}

void ReportTools::EndAll(int aWaitMs)
{
    End(aWaitMs, true);
}

void ReportTools::End(int aWaitMs, bool aDeliver)
{
    const QList<QPointer<ReportFilesProcess>> reads = iReads;
    iReads.clear();
    for (const QPointer<ReportFilesProcess>& read : reads) {
        if (!read)
            continue;
        // What was read so far goes into the report now; the rest is not
        // waited for.
        if (aDeliver)
            read->Deliver();
        else
            read->SetDone(nullptr);
        read->End();
    }
    const QList<QPointer<ReportToolProcess>> tools = iTools;
    iTools.clear();
    for (const QPointer<ReportToolProcess>& tool : tools) {
        if (tool && tool->state() != QProcess::NotRunning)
            EndTool(tool);
    }
    const QDeadlineTimer deadline(qMax(0, aWaitMs));
    const auto gone = [&deadline](ChildProcess* aProcess) {
        return aProcess->state() == QProcess::NotRunning
            || (!deadline.hasExpired() && aProcess->waitForFinished(int(qMax<qint64>(1, deadline.remainingTime()))));
    };
    for (const QPointer<ReportToolProcess>& tool : tools) {
        if (!tool || gone(tool))
            continue;
        // Ended, but the tool (or its process, moving the output into place)
        // is inside a call the kill waits for (on a folder that answers
        // slowly, or not at all): it goes once that returns. Let go, not
        // destroyed; the line names the process in the way: the tool's own,
        // or the one moving its output.
        RD_WARNING_AS("ReportTools::EndAll", QStringLiteral("%1 (process %2) was ended and has not gone yet")
                                                 .arg(tool->Program())
                                                 .arg(tool->ToolProcessId() > 0 && !tool->Moving()
                                                          ? tool->ToolProcessId()
                                                          : tool->processId()));
        LetGoOf(tool);
    }
    for (const QPointer<ReportFilesProcess>& read : reads) {
        // A read inside a call on a folder that does not answer: let go
        // (its answer, should one come, is no longer asked for).
        if (!read || gone(read))
            continue;
        RD_WARNING_AS("ReportTools::EndAll", QStringLiteral("the reader of %1 (process %2) was ended and has not gone yet")
                                                 .arg(read->WaitingAt())
                                                 .arg(read->processId()));
        LetGoOf(read);
    }
}

void ReportTools::ReadFiles(const QVector<ReportFilesProcess::Step>& aSteps, int aBoundMs,
                            ReportFilesProcess::Done aDone)
{
    iReads.removeAll(nullptr);
    auto* read = new ReportFilesProcess(iRunner, aSteps, this);
    read->SetDone(std::move(aDone));
    connect(read, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), read, [read] {
        read->Deliver();
        read->deleteLater();
    });
    connect(read, &QProcess::errorOccurred, read, [read](QProcess::ProcessError aError) {
        if (aError != QProcess::FailedToStart)
            return;
        RD_WARNING_AS(kReadLabel, QStringLiteral("the report files were not read: the runner %1 could not be started: %2")
                                      .arg(read->program(), read->errorString()));
        read->Deliver();
        read->deleteLater();
    });
    iReads.append(read);
    read->start();
    QTimer::singleShot(aBoundMs, read, [read, aBoundMs] {
        if (read->Delivered())
            return;
        const QString waiting = read->WaitingAt();
        if (read->Delivered())
            return; // it had just ended, with every answer
        if (!waiting.isEmpty())
            RD_WARNING_AS(kReadLabel, QStringLiteral("%1: no answer within %2 ms; the report goes on without it")
                                          .arg(waiting)
                                          .arg(aBoundMs));
        read->Deliver();
        // Ended; it is destroyed once it has gone, and let go at the end
        // should it not go before.
        read->End();
    });
}
