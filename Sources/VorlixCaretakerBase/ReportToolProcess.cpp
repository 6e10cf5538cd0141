#include "ReportToolProcess.h"

#include <csignal>

ReportToolProcess::ReportToolProcess(const QString& aRunner, const QString& aProgram, const QStringList& aArguments,
                                     const QString& aOutput, const QString& aPartialOutput, QObject* aParent)
    : ChildProcess(aParent)
    , iProgramName(aProgram)
    , iOutputName(aOutput)
    , iPartialName(aPartialOutput)
{
    setProgram(aRunner);
    setArguments(QStringList{QStringLiteral("run"), aOutput, aPartialOutput, aProgram} + aArguments);
    setStandardInputFile(QProcess::nullDevice());
    setStandardErrorFile(QProcess::nullDevice());
    // The tool's number comes first, while it runs.
    connect(this, &QProcess::readyReadStandardOutput, this, &ReportToolProcess::TakeSaid);
}

ReportToolProcess::~ReportToolProcess() = default;

void ReportToolProcess::TakeSaid()
{
    Take(readAllStandardOutput());
}

void ReportToolProcess::Take(const QByteArray& aSaid)
{
    iSaid += aSaid;
    const int firstEnd = iSaid.indexOf('\n');
    if (firstEnd < 0)
        return;
    if (iTool == 0 && iSaid.startsWith("tool "))
        iTool = iSaid.mid(5, firstEnd - 5).toLongLong();
    // Its first line says whether it looked and found nothing: it then
    // starts the tool ("tool"), or could not make its process
    // ("unstarted").
    if (!iToldMissing && (iSaid.startsWith("tool ") || iSaid.startsWith("unstarted "))) {
        iToldMissing = true;
        emit OutputMissing();
    }
}

void ReportToolProcess::End()
{
    if (state() == QProcess::NotRunning)
        return;
    // What the runner has said and Qt has not read yet (the tool's number).
    waitForReadyRead(0);
    if (iTool > 0 && !Moving()) {
        // The tool's group; the runner goes once the tool has gone, and
        // moves nothing into place.
        ::kill(-pid_t(iTool), SIGKILL);
        ::kill(pid_t(iTool), SIGKILL);
        return;
    }
    // No tool yet (a tool it starts from now on dies with it), or one that
    // has ended by itself while its output moves into place.
    KillGroup();
}

QString ReportToolProcess::Program() const
{
    return iProgramName;
}

QString ReportToolProcess::Output() const
{
    return iOutputName;
}

QString ReportToolProcess::PartialOutput() const
{
    return iPartialName;
}

qint64 ReportToolProcess::ToolProcessId() const
{
    return iTool;
}

bool ReportToolProcess::Moving() const
{
    return iSaid.contains("\nmoving\n");
}

ReportToolProcess::Outcome ReportToolProcess::ReadOutcome()
{
    Take(readAllStandardOutput());
    return ParseOutcome(iSaid);
}

ReportToolProcess::Outcome ReportToolProcess::ParseOutcome(const QByteArray& aSaid)
{
    Outcome outcome;
    QList<QByteArray> lines = aSaid.split('\n');
    // The last line is whole when the text ends with a line end.
    if (lines.size() < 2 || !lines.last().isEmpty())
        return outcome;
    lines.removeLast();
    if (!lines.isEmpty() && lines.first().startsWith("tool "))
        lines.removeFirst();
    if (!lines.isEmpty() && lines.first() == "moving")
        lines.removeFirst();
    if (lines.size() != 1)
        return outcome;
    const QList<QByteArray> words = lines.first().split(' ');
    if (words.size() != 4)
        return outcome;
    long numbers[3] = {};
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        numbers[i] = words.at(i + 1).toLong(&ok);
        if (!ok)
            return outcome;
    }
    const QByteArray& word = words.at(0);
    if (word == "present") {
        outcome.kind = Outcome::Present;
    } else if (word == "unstarted") {
        outcome.kind = Outcome::Unstarted;
        outcome.error = int(numbers[0]);
        outcome.removeError = int(numbers[1]);
    } else if (word == "exited") {
        outcome.kind = Outcome::Exited;
        outcome.code = int(numbers[0]);
        outcome.renameError = int(numbers[1]);
        outcome.removeError = int(numbers[2]);
    } else if (word == "signalled") {
        outcome.kind = Outcome::Signalled;
        outcome.code = int(numbers[0]);
    }
    return outcome;
}
