/*
 * Turns the exit code of a short helper run into a three-way answer. Query starts the program that
 * HelperPath names, waits for its end within a bound, and looks at the exit code only once start,
 * end and a normal exit are established; each earlier trouble leaves with Failed and a warning.
 */
#include "LoginItemQuery.h"

#include "ChildProcess.h"
#include "Log.h"
#include "SystemConfig.h"

#include <QProcess>

QString LoginItemQuery::HelperPath()
{
    return SystemConfig::GetResourcesPath() + QStringLiteral("/VorlixCaretakerLoginMac");
}

LoginItemQuery::Result LoginItemQuery::Query(int aWaitMs)
{
    const char* function = "LoginItemQuery::Query";
    const QString program = HelperPath();
    // Bounded, and never outliving the program.
    ChildProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, {QStringLiteral("startupItem")});
    if (!process.waitForStarted()) {
        RD_WARNING_AS(function, QStringLiteral("%1 did not start: %2").arg(program, process.errorString()));
        return Failed;
    }
    if (!process.waitForFinished(aWaitMs)) {
        RD_WARNING_AS(function, QStringLiteral("%1 did not end within %2 ms; stopped").arg(program).arg(aWaitMs));
        process.kill();
        // kill only asks for the end; this second wait lets the process be gone before the local
        // object is destroyed.
        process.waitForFinished();
        return Failed;
    }
    if (process.exitStatus() != QProcess::NormalExit) {
        RD_WARNING_AS(function, QStringLiteral("%1 crashed").arg(program));
        return Failed;
    }
    switch (process.exitCode()) {
    case 100:
        return LoginItem;
    case 0:
        return NotLoginItem;
    default:
        RD_WARNING_AS(function, QStringLiteral("%1 ended with the unknown code %2").arg(program).arg(process.exitCode()));
        return Failed;
    }
}
