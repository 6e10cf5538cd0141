/*
 * Hands file steps to a runner as command-line arguments and turns its standard output into one
 * answer per step, matched by position. Answers can be asked for repeatedly while the runner
 * works. Delivery parses what has come by then and passes it to the receiver once.
 */
#include "ReportFilesProcess.h"

#include <QStringList>

ReportFilesProcess::ReportFilesProcess(const QString& aRunner, const QVector<Step>& aSteps, QObject* aParent)
    : ChildProcess(aParent)
    , iSteps(aSteps)
{
    QStringList arguments(QStringLiteral("files"));
    for (const Step& step : aSteps)
        arguments << (step.kind == Step::Read ? QStringLiteral("read") : QStringLiteral("remove")) << step.path;
    setProgram(aRunner);
    setArguments(arguments);
    setStandardInputFile(QProcess::nullDevice());
    setStandardErrorFile(QProcess::nullDevice());
}

ReportFilesProcess::~ReportFilesProcess() = default;

void ReportFilesProcess::SetDone(Done aDone)
{
    iDone = std::move(aDone);
}

void ReportFilesProcess::Deliver()
{
    if (iDelivered)
        return;
    // Set before Answers(), whose wait can emit finished(): a handler that calls Deliver() again
    // then returns at once.
    iDelivered = true;
    const QVector<Answer> answers = Answers();
    const Done done = std::move(iDone);
    iDone = nullptr;
    if (done)
        done(answers);
}

QVector<ReportFilesProcess::Answer> ReportFilesProcess::Answers()
{
    // What the runner said and Qt has not read yet.
    if (state() != QProcess::NotRunning)
        waitForReadyRead(0);
    // peek() leaves the bytes in the buffer, so the next call parses again from the first step.
    return ParseAnswers(peek(bytesAvailable()), iSteps.size());
}

QString ReportFilesProcess::WaitingAt()
{
    const QVector<Answer> answers = Answers();
    for (int i = 0; i < answers.size(); ++i) {
        if (!answers.at(i).answered)
            return iSteps.at(i).path;
    }
    return QString();
}

void ReportFilesProcess::End()
{
    KillGroup();
}

QVector<ReportFilesProcess::Answer> ReportFilesProcess::ParseAnswers(const QByteArray& aSaid, int aSteps)
{
    QVector<Answer> answers(qMax(0, aSteps));
    int at = 0;
    // With three steps, "removed 2\nread 0 5\nhello" gives error 2, then content "hello" (at goes
    // 0, 10, 19, 24); the third stays unanswered.
    for (Answer& answer : answers) {
        const int end = aSaid.indexOf('\n', at);
        if (end < 0)
            break;
        const QList<QByteArray> words = aSaid.mid(at, end - at).split(' ');
        at = end + 1;
        bool ok = false;
        if (words.size() == 2 && words.at(0) == "removed") {
            answer.error = words.at(1).toInt(&ok);
        } else if (words.size() == 3 && words.at(0) == "read") {
            bool lengthOk = false;
            answer.error = words.at(1).toInt(&ok);
            const int length = words.at(2).toInt(&lengthOk);
            ok = ok && lengthOk && length >= 0 && length <= aSaid.size() - at;
            if (ok) {
                answer.content = aSaid.mid(at, length);
                at += length;
            }
        }
        // Drops a half-filled answer, such as an error number whose content is still incomplete,
        // and stops: where the next answer starts is unknown.
        if (!ok) {
            answer = Answer();
            break;
        }
        answer.answered = true;
    }
    return answers;
}
