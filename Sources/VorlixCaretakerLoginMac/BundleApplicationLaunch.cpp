/*
 * Turns an application URL into a program path, checks that this is an executable file and starts
 * it detached, reporting a failure as a code with a reason.
 */
#include "BundleApplicationLaunch.h"

#include "ApplicationBundle.h"

#include <QFileInfo>
#include <QProcess>

ApplicationLaunch::Outcome BundleApplicationLaunch::Launch(const QUrl& aApplication, const QStringList& aArguments)
{
    Outcome outcome;
    const QString bundle = aApplication.isLocalFile() ? aApplication.toLocalFile() : QString();
    const QString program = bundle.isEmpty() ? QString() : ApplicationBundle::Executable(bundle);
    // A URL that is not a local file has left the program empty, so it ends here as kNotFound too.
    if (program.isEmpty() || !QFileInfo(program).isFile() || !QFileInfo(program).isExecutable()) {
        outcome.code = kNotFound;
        outcome.reason = QStringLiteral("no application at %1").arg(aApplication.toString());
        return outcome;
    }
    QProcess process;
    process.setProgram(program);
    process.setArguments(aArguments);
    process.setWorkingDirectory(QFileInfo(program).path());
    process.setStandardInputFile(QProcess::nullDevice());
    // The detached program outlives this local QProcess; success says that it was started, not how
    // it fares afterwards.
    if (!process.startDetached()) {
        outcome.code = kNotStarted;
        outcome.reason = QStringLiteral("%1 cannot be started: %2").arg(program, process.errorString());
    }
    return outcome;
}
