// Proxy credentials of the core manager.
//
// Interim: trace lines only; the bodies follow in this file.
#include "CaretakerManager.h"

#include "Logger.h"

bool CaretakerManager::GetProxyCredentials(QString& aUser, QString& aPassword) const
{
    RD_TRACE(QStringLiteral("Enter."));
    return false;
}

void CaretakerManager::SetProxyUserAndPassword(const QString& aUser, const QString& aPassword, bool aRequiresPassword)
{
    RD_TRACE(QStringLiteral("Enter."));
}
