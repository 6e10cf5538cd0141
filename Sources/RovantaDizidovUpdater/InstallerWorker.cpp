#include "InstallerWorker.h"

#include "Log.h"

#include <QThread>

InstallerWorker::InstallerWorker(const QString& aPackagePath, const Timings& aTimings)
    : iPackagePath(aPackagePath)
    , iTimings(aTimings)
{
}

InstallerWorker::~InstallerWorker() = default;

void InstallerWorker::onInstall()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onInstall"), QStringLiteral("delaying start of install to allow RVL to stop"));
    if (iTimings.sleep)
        iTimings.sleep(iTimings.installDelayMs);
    else
        QThread::msleep(static_cast<unsigned long>(qMax(0, iTimings.installDelayMs)));
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onInstall"), QStringLiteral("delay finished"));
}
