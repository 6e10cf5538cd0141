/*
 * Holds the proxy settings and moves them between memory, the preferences file and the password
 * storage. The host is kept twice: as the user typed it, for display and storing, and in the form
 * used for connecting. ReadSettings() and StoreSettings() mirror each other, and the password
 * takes part only when the method is not Direct and a password is required.
 */
#include "ProxyChain.h"

#include "IIniFileBase.h"
#include "IniFile.h"
#include "Log.h"

namespace
{
const QString kGroup = QStringLiteral("Proxy");

QString HostFor(const QString& aText)
{
    return aText.toLower() == QLatin1String("localhost") ? QStringLiteral("127.0.0.1") : aText;
}

// Writes the key when the file's text differs; true when written. A key
// ReadSettings cannot do without ("Hostname", "Port") is also written when
// the file lacks it, even with an empty value: else an empty host name was
// never stored and the whole group could not be read back.
bool WriteIfChanged(IIniFileBase& aFile, const char* aKey, const QString& aValue, bool aRequired = false)
{
    QString current;
    const bool present = aFile.GetKeyValue(kGroup, QLatin1String(aKey), current);
    if (current == aValue && (present || !aRequired))
        return false;
    aFile.SetKeyValue(kGroup, QLatin1String(aKey), aValue);
    return true;
}
}

const char* const ProxyChain::kMethodNames[4] = {"Direct", "AutoDetect", "Manual", "Automatic"};

ProxyChain::ProxyChain() = default;

// Takes the host as it is: the localhost mapping and the display name come only with SetHostname()
// or ReadSettings().
ProxyChain::ProxyChain(const QString& aHost, int aPort)
    : iHost(aHost)
    , iPort(aPort)
{
}

bool ProxyChain::operator==(const ProxyChain& aOther) const
{
    return iMethod == aOther.iMethod && iHost == aOther.iHost && iPort == aOther.iPort && iUser == aOther.iUser
        && iPassword == aOther.iPassword && iDisplayHost == aOther.iDisplayHost && iPac == aOther.iPac
        && iRequiresPassword == aOther.iRequiresPassword;
}

QString ProxyChain::MethodName() const
{
    // Only the four values are ever set; anything else reads as Direct
    // rather than indexing outside the table.
    const int m = (iMethod >= kDirect && iMethod <= kAutomatic) ? int(iMethod) : int(kDirect);
    return QString::fromLatin1(kMethodNames[m]);
}

QString ProxyChain::MethodString() const
{
    // Not the stored names: kAutoDetect reads "System" here but "AutoDetect" in the file, and
    // SetMethodByName() does not know "System".
    switch (iMethod) {
    case kAutoDetect: return QStringLiteral("System");
    case kManual: return QStringLiteral("Manual");
    case kAutomatic: return QStringLiteral("Automatic");
    case kDirect:
    default: return QStringLiteral("Direct");
    }
}

void ProxyChain::SetHostname(const QString& aHost)
{
    iDisplayHost = aHost;
    iHost = HostFor(aHost);
}

void ProxyChain::SetMethodByName(const QString& aName)
{
    // An unknown name leaves the method as it was.
    for (int m = kDirect; m <= kAutomatic; ++m) {
        if (aName.compare(QLatin1String(kMethodNames[m]), Qt::CaseInsensitive) == 0) {
            iMethod = kProxyMethod(m);
            return;
        }
    }
}

void ProxyChain::ReadSettings(const IIniFileBase& aFile, const IProxyPasswordStorage& aStorage)
{
    QString host, port;
    // Without both host and port the object keeps all its former values, so nothing is assigned
    // before the two checks.
    if (!aFile.GetKeyValue(kGroup, QStringLiteral("Hostname"), host))
        return;
    if (!aFile.GetKeyValue(kGroup, QStringLiteral("Port"), port))
        return;
    iDisplayHost = host;
    iHost = HostFor(host);
    iPort = port.toInt();
    iUser.clear();
    iPassword.clear();
    // Set before the name is looked up, so a missing or unknown method ends as Direct.
    iMethod = kDirect;

    QString method;
    if (aFile.GetKeyValue(kGroup, QStringLiteral("Method"), method))
        SetMethodByName(method);

    QString flag;
    aFile.GetKeyValue(kGroup, QStringLiteral("ProxyRequiresPassword"), flag);
    iRequiresPassword = IniFile::ToBool(flag);
    RD_DEBUG_AS("ReadSettings", QStringLiteral("Proxy Requires Password:%1").arg(int(iRequiresPassword)));

    QString user;
    aFile.GetKeyValue(kGroup, QStringLiteral("Username"), user);
    iUser = user;

    // Needs the method, the flag and the user name, so it comes after all three are read.
    if (iMethod != kDirect && iRequiresPassword)
        iPassword = aStorage.RetrievePassword(iUser);
    // Without a password there is nothing to answer a challenge with, so the flag is dropped
    // whatever the file says.
    if (iPassword.isEmpty())
        iRequiresPassword = false;

    QString pac;
    aFile.GetKeyValue(kGroup, QStringLiteral("PAC"), pac);
    iPac = pac;
}

bool ProxyChain::StoreSettings(IIniFileBase& aFile, IProxyPasswordStorage& aStorage) const
{
    bool changed = false;
    changed |= WriteIfChanged(aFile, "Hostname", iDisplayHost, true);
    changed |= WriteIfChanged(aFile, "Port", QString::number(iPort), true);
    changed |= WriteIfChanged(aFile, "Username", iUser);
    // Written without a comparison and left out of the result.
    aFile.SetKeyValue(kGroup, QStringLiteral("ProxyRequiresPassword"), IniFile::ToString(iRequiresPassword));
    // Counts as a change even when the same password was stored before.
    if (iRequiresPassword && !iPassword.isEmpty() && iMethod != kDirect) {
        aStorage.StorePassword(iUser, iPassword);
        changed = true;
    }
    changed |= WriteIfChanged(aFile, "Method", MethodName());
    changed |= WriteIfChanged(aFile, "PAC", iPac);
    return changed;
}
