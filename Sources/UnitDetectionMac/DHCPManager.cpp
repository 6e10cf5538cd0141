/*
 * Renews the DHCP lease of an interface by running, with administrator rights, the program that
 * the network configuration names for it. renewDHCP hands the work to runIfConfigAsRoot, which
 * checks the name, asks for the command, runs it and folds the runner's outcome into a bool and an
 * error text. The only state is the listener pointer; it may be null, and log lines are then
 * dropped.
 */
#include "DHCPManager.h"

#include "AdminRunner.h"
#include "IDeviceListener.h"
#include "NetworkConfiguration.h"

DHCPManager::DHCPManager(IDeviceListener* aListener)
    : iListener(aListener)
{
}

int DHCPManager::renewDHCP(const QString& aBSDName)
{
    static const char* const kTag = "DHCPManager::renewDHCP";
    QString output;
    QString error;
    if (runIfConfigAsRoot(aBSDName, QStringLiteral("temp"), output, error)) {
        logMessage(kTag, QStringLiteral("Authorization granted"));
        return 0;
    }
    logMessage(kTag, QStringLiteral("User cancelled Authorization"));
    return kFailure;
}

bool DHCPManager::runIfConfigAsRoot(const QString& aBSDName, const QString& aTranslatedMessage, QString& aOutput,
                                    QString& aErrorDescription)
{
    static const char* const kTag = "DHCPManager::runIfConfigAsRoot";
    // Both texts are cleared first, so a caller that reuses its strings never sees those of an
    // earlier call; aOutput stays empty whenever the result is false.
    aOutput = QString();
    aErrorDescription = QString();
    // This check has to stay ahead of the command lookup: past it the name becomes an argument of
    // a program run as administrator. The log gets only the length, so unchecked text stays out of
    // it.
    if (!Platform::NetworkConfiguration::IsValidInterfaceName(aBSDName)) {
        aErrorDescription = QStringLiteral("not a valid interface name");
        logMessage(kTag, QStringLiteral("refusing to renew the lease of an interface whose name is not valid (%1 characters)")
                             .arg(aBSDName.size()));
        return false;
    }
    const auto configuration = Platform::NetworkConfiguration::Create();
    const auto command = configuration->DhcpRenewCommand(aBSDName);
    if (!command) {
        aErrorDescription = QStringLiteral("no program renews DHCP leases on this machine");
        logMessage(kTag, aErrorDescription);
        return false;
    }
    logMessage(kTag, command->first + QLatin1Char(' ') + command->second.join(QLatin1Char(' ')));

    const auto runner = Platform::AdminRunner::Create();
    const Platform::AdminRunner::Result result = runner->Run(command->first, command->second);
    switch (result.outcome) {
    case Platform::AdminRunner::Outcome::Granted:
        // Granted only says that the program was run. The exit code decides: 0 is success, while 1
        // gives the text "... ended with status 1" and a false result.
        if (result.exitCode == 0) {
            aOutput = QString::fromLocal8Bit(result.output);
            return true;
        }
        aErrorDescription = QStringLiteral("%1 ended with status %2").arg(command->first).arg(result.exitCode);
        break;
    case Platform::AdminRunner::Outcome::Cancelled:
        aErrorDescription = aTranslatedMessage;
        break;
    case Platform::AdminRunner::Outcome::Refused:
    case Platform::AdminRunner::Outcome::NoAgent:
    case Platform::AdminRunner::Outcome::Failed:
        aErrorDescription = result.errorText;
        break;
    }
    logMessage(kTag, aErrorDescription);
    return false;
}

void DHCPManager::logMessage(const char* aFunction, const QString& aText) const
{
    if (iListener)
        iListener->LogInformation(aFunction, aText.toUtf8().toStdString());
}

void DHCPManager::logErrorMessage(unsigned int aCode, const char* aFunction, const QString& aText) const
{
    if (iListener)
        iListener->LogError(aCode, aFunction, aText.toUtf8().toStdString());
}
