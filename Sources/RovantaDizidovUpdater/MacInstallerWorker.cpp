#include "MacInstallerWorker.h"

#include "Log.h"

MacInstallerWorker::MacInstallerWorker(const QString& aPackagePath, const QString& aCancelledText,
                                       const MacInstaller::Settings& aInstaller, const Timings& aTimings)
    : InstallerWorker(aPackagePath, aTimings)
    , iCancelledText(aCancelledText)
    , iInstaller(aInstaller)
{
}

MacInstallerWorker::~MacInstallerWorker() = default;

void MacInstallerWorker::onInstall()
{
    InstallerWorker::onInstall();
    MacInstaller installer(iInstaller);
    QString errorDescription;
    const auto status = [this](const QString& aLine) { emit installStatus(aLine); };
    if (installer.launchInstaller(PackagePath(), iCancelledText, errorDescription, status) != 0) {
        RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onInstall"), QStringLiteral("install failed"));
        emit installFinished(false, errorDescription);
        return;
    }
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onInstall"), QStringLiteral("install complete"));
    emit installFinished(true, QString());
}
