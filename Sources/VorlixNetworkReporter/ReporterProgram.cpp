#include "ReporterProgram.h"

#include "MacPreferences.h"
#include "PreferencesWriter.h"

#include <QRegularExpression>

#include <sys/utsname.h>

bool ReporterProgram::IsValidInterfaceName(const QString& aName)
{
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9._-]{1,15}$"));
    // "." and ".." name folders, never an interface.
    return valid.match(aName).hasMatch() && aName != QLatin1String(".") && aName != QLatin1String("..");
}

int ReporterProgram::SystemVersionFromRelease(const QString& aRelease)
{
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("^(\\d+)\\.(\\d+)")).match(aRelease);
    if (!match.hasMatch())
        return 0;
    const int major = qMin(match.captured(1).toInt(), 99);
    const int minor = qMin(match.captured(2).toInt(), 9);
    return ((major / 10) << 12) | ((major % 10) << 8) | (minor << 4);
}

int ReporterProgram::SystemVersion()
{
    struct utsname name;
    if (uname(&name) != 0)
        return 0;
    return SystemVersionFromRelease(QString::fromLatin1(name.release));
}

int ReporterProgram::Run(const QStringList& aArguments, const PreferenceLayer::Context& aContext)
{
    aContext.log(QStringLiteral("Started VorlixNetworkReporter"));
    if (aArguments.size() != 2)
        return kExitDone;
    const QString& option = aArguments.at(0);
    const QString& name = aArguments.at(1);
    const bool create = option.compare(QLatin1String("--bsdname"), Qt::CaseInsensitive) == 0;
    const bool reset = !create && option.compare(QLatin1String("--reset"), Qt::CaseInsensitive) == 0;
    if (!create && !reset)
        return kExitDone;
    aContext.log(create ? QStringLiteral("bsdname argument found.") : QStringLiteral("reset argument found."));
    // The program runs as root: a name that is not a plain interface name is
    // neither used nor written to the log.
    if (!IsValidInterfaceName(name)) {
        aContext.log(QStringLiteral("the passed value is not an interface name"));
        return kExitBadName;
    }
    aContext.log(QStringLiteral("the passed value is %1").arg(name));
    // The interface as the jobs find it (the first with a type and that
    // name, ignoring case), read once: the creation works from this record,
    // checked here, and never from a later listing in which the name may
    // belong to another interface. One that is not there is a failure.
    const QVector<NetworkPreferences::Interface> interfaces = aContext.store.CopyAllInterfaces();
    const NetworkPreferences::Interface* checked = nullptr;
    for (const NetworkPreferences::Interface& interface : interfaces) {
        if (interface.type.isEmpty() || interface.bsdName.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (!interface.usb) {
            aContext.log(QStringLiteral("the passed value is not a USB network interface"));
            return kExitBadName;
        }
        checked = &interface;
        break;
    }
    int status = PreferenceLayer::kStatusMissing;
    if (checked && create) {
        MacPreferences preferences(aContext);
        status = preferences.WriteSytemPreferences(*checked);
    } else if (checked) {
        PreferencesWriter writer(aContext, name);
        status = writer.RenewDHCPLease();
    }
    if (status != 0) {
        aContext.log(QStringLiteral("failed with status %1: %2")
                         .arg(status)
                         .arg(aContext.store.Error() != 0 ? aContext.store.ErrorText() : QString()));
        return kExitFailed;
    }
    return kExitDone;
}
