/*
 * Scripts an administrator runner without starting a process: Run and Start both go through
 * Answer, which logs the call and builds the result from the public fields, with a flag telling
 * the two apart.
 */
#include "FakeAdminRunner.h"

namespace Platform {

AdminRunner::Result FakeAdminRunner::Run(const QString& program, const QStringList& arguments)
{
    if (StopAsked())
        return StoppedBeforeStart();
    const Result result = Answer(program, arguments, true);
    int handed = 0;
    HandLines(result.output, handed, true);
    return result;
}

AdminRunner::Result FakeAdminRunner::Start(const QString& program, const QStringList& arguments)
{
    return Answer(program, arguments, false);
}

AdminRunner::Result FakeAdminRunner::Answer(const QString& program, const QStringList& arguments, bool waited)
{
    calls.append({ program, arguments, waited });
    Result result;
    result.outcome = answer;
    if (answer == Outcome::Granted) {
        // A call from Start carries no program results: with exitCode set to 7, Run reports 7 and
        // Start reports 0.
        result.exitCode = waited ? exitCode : 0;
        result.output = waited ? output : QByteArray();
        result.errorOutput = waited ? errorOutput : QByteArray();
    } else {
        result.errorText = QStringLiteral("scripted");
    }
    return result;
}

} // namespace Platform
