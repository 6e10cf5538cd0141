#pragma once

#include "AdminRunner.h"

#include <QVector>

namespace Platform {

// An administrator runner that tests drive: it records every call and
// answers with the scripted outcome without running anything (Run hands the
// scripted output's lines to the line handler first). As the machine's
// runner, Run() starts nothing once the stop check answers true: such a call
// is not recorded and fails.
class FakeAdminRunner : public AdminRunner
{
public:
    struct Call
    {
        QString program;
        QStringList arguments;
        bool waited = false; // Run (true) or Start (false)
    };

    Outcome answer = Outcome::Granted;
    int exitCode = 0;
    QByteArray output;
    QByteArray errorOutput;
    QVector<Call> calls;

    Result Run(const QString& program, const QStringList& arguments) override;
    Result Start(const QString& program, const QStringList& arguments) override;

private:
    Result Answer(const QString& program, const QStringList& arguments, bool waited);
};

} // namespace Platform
