/*
 * Decides whether a newly arrived interface needs a network service and, if so, has the privileged
 * helper started for it. The name is checked, looked up among the system's interfaces through the
 * owned network detector, and remembered so that repeated arrivals do nothing. RemoveName ends
 * that memory. Log lines also go through the detector and are dropped while there is none.
 */
#include "USBNetworkSystemPreferences.h"

#include "NetworkDetector.h"
#include "UpdateUSBNetworkSystemPreferences.h"

USBNetworkSystemPreferences::USBNetworkSystemPreferences() = default;

USBNetworkSystemPreferences::~USBNetworkSystemPreferences() = default;

NetworkDetector* USBNetworkSystemPreferences::SetDeviceDetector(USBDeviceDetector* aDetector)
{
    // Replaces and destroys any earlier detector, so pointers returned before become invalid; the
    // remembered names stay.
    iNetworkDetector.reset(new NetworkDetector(aDetector));
    return iNetworkDetector.get();
}

bool USBNetworkSystemPreferences::UpdatePreferencesForBSDName(const std::string& aName)
{
    static const char* const kTag = "USBNetworkSystemPreferences::UpdatePreferencesForBSDName";
    // Without a detector the interfaces can't be read, so one is made with a null device detector.
    if (!iNetworkDetector)
        SetDeviceDetector(nullptr);
    const QString name = QString::fromStdString(aName);
    if (!Platform::NetworkConfiguration::IsValidInterfaceName(name)) {
        LogMessage(QString::fromLatin1(kTag), QStringLiteral("no valid interface name (%1 characters)").arg(name.size()));
        return false;
    }
    const auto interfaces = iNetworkDetector->copyAllInterfaces();
    // An unreadable interface list returns before the name is remembered, so a later arrival can
    // try again.
    if (!interfaces)
        return false;
    if (iKnownBSDNames && iKnownBSDNames->contains(name))
        return false;
    if (!iKnownBSDNames)
        iKnownBSDNames = QStringList();
    // Remembered before the search: when no interface matches, or the helper is cancelled or
    // fails, the name isn't tried again until RemoveName.
    iKnownBSDNames->append(name);
    if (interfaces->isEmpty())
        return false;
    for (const Platform::NetworkInterfaceInfo& interface : *interfaces) {
        // Case is ignored here, so "EN5" finds "en5"; the calls below use the system's spelling.
        if (interface.type.isEmpty() || interface.name.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        LogMessage(QString::fromLatin1(kTag), QStringLiteral("Found matching bsdName"));
        if (!iNetworkDetector->findSCCopyServiceIDs(interface.name).isNull()) {
            LogMessage(QString::fromLatin1(kTag), QStringLiteral("network interface detected, nothing to do"));
            continue;
        }
        LogMessage(QString::fromLatin1(kTag), QStringLiteral("No network interface detected, creating new"));
        UpdateUSBNetworkSystemPreferences update;
        // The first match without a service ends the search, and only status 0 counts as started.
        return update.updateSystemPreferences(interface.name, iNetworkDetector.get()) == 0;
    }
    return false;
}

void USBNetworkSystemPreferences::RemoveName(const std::string& aName)
{
    static const char* const kTag = "USBNetworkSystemPreferences::RemoveName";
    if (!iKnownBSDNames)
        return;
    const QString name = QString::fromStdString(aName);
    if (iKnownBSDNames->removeAll(name) > 0)
        LogMessage(QString::fromLatin1(kTag), QStringLiteral("removing network interface id from list"));
    else
        LogMessage(QString::fromLatin1(kTag), QStringLiteral("network interface id no longer in list"));
}

void USBNetworkSystemPreferences::LogMessage(const QString& aTag, const QString& aMessage) const
{
    if (iNetworkDetector)
        iNetworkDetector->logMessage(aTag.toLatin1().constData(), aTag + aMessage);
}

void USBNetworkSystemPreferences::LogErrorMessage(unsigned int aCode, const char* aTag, const QString& aMessage) const
{
    if (iNetworkDetector)
        iNetworkDetector->logErrorMessage(aCode, aTag, QString::fromLatin1(aTag) + aMessage);
}
