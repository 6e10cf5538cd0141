#include "ReportTools.h"

#include "ChildProcess.h"
#include "Log.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
// The output a tool was started for, and whether the program ended it.
const char kOutputProperty[] = "reportOutput";
const char kEndedProperty[] = "endedByProgram";

// Removes a tool's partial output that nothing writes any more (a tool that
// could not start, one whose output could not take its name); a file that
// is not there is fine.
void RemovePartial(const QString& aOutput)
{
    const QString partial = ReportTools::PartialOutput(aOutput);
    if (::remove(QFile::encodeName(partial).constData()) != 0 && errno != ENOENT)
        RD_WARNING_AS("ReportTools::Start", QStringLiteral("%1 could not be removed: %2")
                                                .arg(partial, QString::fromLocal8Bit(std::strerror(errno))));
}

// Ends aTool and what it started. What it wrote so far is not a report, but
// its partial output stays: the tool (or what it started) may be inside a
// write to that file on a folder that does not answer, where the kill waits
// for the write to return, and a removal or a rename of the file would wait
// for it too, on the main thread. The next run of the tool writes over it.
void EndTool(ChildProcess* aTool)
{
    aTool->setProperty(kEndedProperty, true);
    aTool->KillGroup();
}

// Called when aTool has ended: its output counts only when it ended by
// itself (its own exit, whatever the exit code), then it takes the output's
// name (replacing whatever is there). Ended by the program or by a signal,
// its partial output is left alone (see EndTool): what it started may still
// write into it.
void ToolEnded(ChildProcess* aTool, int aExitCode, QProcess::ExitStatus aStatus)
{
    if (aTool->property(kEndedProperty).toBool())
        return;
    const QString output = aTool->property(kOutputProperty).toString();
    if (aStatus != QProcess::NormalExit) {
        RD_WARNING_AS("ReportTools::Start", QStringLiteral("%1 was ended by a signal; its output is not kept")
                                                .arg(aTool->program()));
        return;
    }
    RD_DEBUG_AS("ReportTools::Start", QStringLiteral("%1 ended with exit code %2").arg(aTool->program()).arg(aExitCode));
    const QString partial = ReportTools::PartialOutput(output);
    if (::rename(QFile::encodeName(partial).constData(), QFile::encodeName(output).constData()) != 0) {
        RD_WARNING_AS("ReportTools::Start", QStringLiteral("%1 could not be renamed to %2: %3")
                                                .arg(partial, output, QString::fromLocal8Bit(std::strerror(errno))));
        RemovePartial(output);
    }
}

// Tools that were ended but had not gone yet when they were let go: kept
// here, never destroyed (destroying a QProcess waits for its end). The list
// itself is never destroyed either, so that they stay reachable to the end.
QList<ChildProcess*>& LetGo()
{
    static auto* tools = new QList<ChildProcess*>;
    return *tools;
}
} // namespace

ReportTools::ReportTools(QObject* aParent)
    : QObject(aParent)
{
}

ReportTools::~ReportTools()
{
    EndAll(0);
}

QString ReportTools::PartialOutput(const QString& aOutput)
{
    return aOutput + QStringLiteral(".part");
}

bool ReportTools::Start(const QString& aProgram, const QStringList& aArguments, const QString& aOutput, int aBoundMs)
{
    iTools.removeAll(nullptr);
    // Also one that was ended and has not gone: a new one would open its
    // partial file, truncating it, which waits for the old one's write.
    for (const QPointer<ChildProcess>& running : qAsConst(iTools)) {
        if (running->state() != QProcess::NotRunning && running->property(kOutputProperty).toString() == aOutput)
            return false;
    }
    auto* tool = new ChildProcess(this);
    tool->setProperty(kOutputProperty, aOutput);
    tool->setProgram(aProgram);
    tool->setArguments(aArguments);
    tool->setStandardInputFile(QProcess::nullDevice());
    tool->setStandardOutputFile(PartialOutput(aOutput));
    tool->setStandardErrorFile(QProcess::nullDevice());
    connect(tool, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), tool,
            [tool](int aExitCode, QProcess::ExitStatus aStatus) {
                ToolEnded(tool, aExitCode, aStatus);
                tool->deleteLater();
            });
    connect(tool, &QProcess::errorOccurred, tool, [tool](QProcess::ProcessError aError) {
        if (aError != QProcess::FailedToStart)
            return;
        // Nothing ran: no report, and nothing in its name.
        if (!tool->property(kEndedProperty).toBool())
            RemovePartial(tool->property(kOutputProperty).toString());
        tool->deleteLater();
    });
    iTools.append(tool);
    tool->start();
    QTimer::singleShot(aBoundMs, tool, [tool, aProgram, aBoundMs] {
        if (tool->state() == QProcess::NotRunning || tool->property(kEndedProperty).toBool())
            return;
        RD_WARNING_AS("ReportTools::Start", QStringLiteral("%1 did not end within %2 ms; ended").arg(aProgram).arg(aBoundMs));
        EndTool(tool);
    });
    return true;
}

int ReportTools::Running() const
{
    int running = 0;
    for (const QPointer<ChildProcess>& tool : iTools) {
        if (tool && tool->state() != QProcess::NotRunning)
            ++running;
    }
    return running;
}

void ReportTools::EndAll(int aWaitMs)
{
    const QList<QPointer<ChildProcess>> tools = iTools;
    iTools.clear();
    for (const QPointer<ChildProcess>& tool : tools) {
        if (tool && tool->state() != QProcess::NotRunning)
            EndTool(tool);
    }
    const QDeadlineTimer deadline(qMax(0, aWaitMs));
    for (const QPointer<ChildProcess>& tool : tools) {
        if (!tool || tool->state() == QProcess::NotRunning)
            continue;
        if (!deadline.hasExpired() && tool->waitForFinished(int(qMax<qint64>(1, deadline.remainingTime()))))
            continue;
        // Killed, but inside a call the kill waits for (a write to a folder
        // that answers slowly, or not at all): it goes once that returns,
        // and with this program at the latest. Let go, not destroyed.
        RD_WARNING_AS("ReportTools::EndAll", QStringLiteral("%1 (process %2) was ended and has not gone yet")
                                                 .arg(tool->program())
                                                 .arg(tool->processId()));
        tool->setParent(nullptr);
        LetGo().append(tool.data());
    }
}
