// PackageInstallation: what it says of the package manager's work while a
// job of it runs long, and where a stop left it.
#include "PackageInstallation.h"

namespace {
// Whole seconds, rounded.
qint64 Seconds(qint64 aMs)
{
    // Half a second rounds up: 1499 ms gives 1 and 1500 ms gives 2. Negative times, which mean "no
    // script", are sorted out by the callers first.
    return (aMs + 500) / 1000;
}
} // namespace

// Gives a phrase without capital or full stop, for DoingSaid() and WorkingSaid() to build into
// their sentences; both take an empty one as nothing to say.
QString PackageInstallation::StepSaid(const PackageManagerJob::Work& aWork)
{
    using Step = PackageManagerStatus::Step;
    const QString package = Quotable(aWork.package).isEmpty() ? QStringLiteral("a package") : Quotable(aWork.package);
    switch (aWork.step) {
    case Step::Downloading: return QStringLiteral("downloading what the update needs");
    case Step::Unpacking: return QStringLiteral("unpacking %1").arg(package);
    case Step::SettingUp: return QStringLiteral("setting up %1").arg(package);
    case Step::Removing: return QStringLiteral("removing %1").arg(package);
    case Step::Triggers: return QStringLiteral("running triggers for %1").arg(package);
    case Step::None: break;
    }
    return QString();
}

QString PackageInstallation::DoingSaid(const PackageManagerJob::Work& aWork)
{
    const QString step = StepSaid(aWork);
    if (step.isEmpty())
        return QString();
    // A negative time means that no script is known to run, so the step stands alone.
    if (aWork.scriptMs < 0)
        return QStringLiteral(", ") + step;
    return QStringLiteral(", %1, whose script has run for %2 s").arg(step).arg(Seconds(aWork.scriptMs));
}

// The function returned captures nothing, so it does not depend on any PackageInstallation object
// staying alive.
PackageManagerJob::Working PackageInstallation::WorkingSaid()
{
    return [](const PackageManagerJob::Work& aWork) {
        const QString step = StepSaid(aWork);
        if (step.isEmpty())
            return;
        // A running script's own time is told in place of the step's.
        if (aWork.scriptMs >= 0)
            Say(QStringLiteral("The package manager is %1; its script has run for %2 s.")
                    .arg(step)
                    .arg(Seconds(aWork.scriptMs)));
        else
            Say(QStringLiteral("The package manager has been %1 for %2 s.").arg(step).arg(Seconds(aWork.atStepMs)));
    };
}
