#include "ReportTools.h"

#include "ChildProcess.h"
#include "Log.h"

#include <QDeadlineTimer>
#include <QTimer>

namespace {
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

void ReportTools::Start(const QString& aProgram, const QStringList& aArguments, const QString& aOutput, int aBoundMs)
{
    auto* tool = new ChildProcess(this);
    tool->setProgram(aProgram);
    tool->setArguments(aArguments);
    tool->setStandardInputFile(QProcess::nullDevice());
    tool->setStandardOutputFile(aOutput);
    tool->setStandardErrorFile(QProcess::nullDevice());
    connect(tool, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), tool, &QObject::deleteLater);
    connect(tool, &QProcess::errorOccurred, tool, [tool](QProcess::ProcessError aError) {
        if (aError == QProcess::FailedToStart)
            tool->deleteLater();
    });
    iTools.removeAll(nullptr);
    iTools.append(tool);
    tool->start();
    QTimer::singleShot(aBoundMs, tool, [tool, aProgram, aBoundMs] {
        if (tool->state() == QProcess::NotRunning)
            return;
        RD_WARNING_AS("ReportTools::Start", QStringLiteral("%1 did not end within %2 ms; ended").arg(aProgram).arg(aBoundMs));
        tool->KillGroup();
    });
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
        if (tool)
            tool->KillGroup();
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
