#pragma once

#include "ChildProcess.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <functional>

// The reads and removals of files in the Logs folder that the error reports
// make (ReportTools::ReadFiles): the helper program ReportToolRunner
// ("files" mode) takes the steps in order in a process of its own, so that
// a folder that does not answer (a network home) holds that process, never
// the program's thread that starts it. The runner is started with an
// argument list (no shell) and says what each step found on its standard
// output; a read step brings at most the file's first 16 MiB.
//
// The receiver of the answers (SetDone) is called once, on the thread that
// started the runner, by Deliver(): with every answer once the runner has
// ended, or with those that came when the caller gives up on it (its bound,
// the program's end). End() kills the runner; one inside a call on a folder
// that does not answer goes once that call returns.
class ReportFilesProcess : public ChildProcess
{
    Q_OBJECT

public:
    struct Step
    {
        enum Kind
        {
            Read,  // the file's content
            Remove // the file removed (one that is not there is fine)
        };
        Kind kind = Read;
        QString path;
    };
    // What a step found.
    struct Answer
    {
        bool answered = false; // false: the runner did not get to it (or said it only in part)
        int error = 0;         // errno of the open, the read or the removal; 0 when it worked
        QByteArray content;    // Read: what was read (also before a failed read)
    };
    using Done = std::function<void(const QVector<Answer>&)>;

    // aRunner: the path of ReportToolRunner. Call start() to run it.
    ReportFilesProcess(const QString& aRunner, const QVector<Step>& aSteps, QObject* aParent = nullptr);
    ~ReportFilesProcess() override;

    const QVector<Step>& Steps() const { return iSteps; }
    void SetDone(Done aDone);
    // Calls the receiver with the answers the runner has given so far; a
    // second call does nothing.
    void Deliver();
    bool Delivered() const { return iDelivered; }
    // The answers the runner has given so far.
    QVector<Answer> Answers();
    // The path of the first step the runner has not answered (where the
    // folder does not answer); empty when all are.
    QString WaitingAt();
    // Kills the runner (SIGKILL); nothing when it has ended.
    void End();

    // The runner's words ("removed <errno>", or "read <errno> <length>"
    // and that many bytes, per step in order) as one answer per step; those
    // not said in whole are not answered.
    static QVector<Answer> ParseAnswers(const QByteArray& aSaid, int aSteps);

private:
    QVector<Step> iSteps;
    Done iDone;
    bool iDelivered = false;
};
