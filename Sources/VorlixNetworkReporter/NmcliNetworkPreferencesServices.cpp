// NetworkManager's side of the service changes that neither job makes:
// removal, autoconnect for a service in or out of use, the fixed addresses
// of a connection, and a refresh of an interface.
#include "NmcliNetworkPreferences.h"

#include "SCDigest.h"
#include "SCSchema.h"

#include <optional>

namespace {
// A dotted IPv4 address ("a.b.c.d", decimal octets of 0 to 255).
std::optional<quint32> ParseIPv4(const QString& aText)
{
    // Splitting keeps empty parts, so "1..2.3" has four parts and is turned down only by the octet
    // test below.
    const QStringList parts = aText.trimmed().split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    quint32 address = 0;
    for (const QString& part : parts) {
        bool ok = false;
        const uint octet = part.toUInt(&ok, 10);
        // The length limit turns down padded octets such as "0001", which toUInt() alone would
        // read as 1.
        if (!ok || part.isEmpty() || part.size() > 3 || octet > 255)
            return std::nullopt;
        address = (address << 8) | octet;
    }
    return address;
}

} // namespace

void NmcliNetworkPreferences::AddAddresses(const Connection& aConnection, QVariantMap& aIPv4)
{
    QStringList addresses;
    QStringList masks;
    for (const QString& entry : aConnection.addresses.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // "a.b.c.d/n"
        const QStringList parts = entry.trimmed().split(QLatin1Char('/'));
        bool ok = false;
        const uint prefix = parts.value(1).toUInt(&ok, 10);
        const std::optional<quint32> address = ParseIPv4(parts.value(0));
        // An entry that fails any test is dropped whole, so addresses and masks stay paired by
        // index. value() gives an empty string past the end, so the part count can be tested this
        // late.
        if (parts.size() != 2 || !ok || prefix > 32 || !address)
            continue;
        addresses << SCDigest::SCFCreateStringWithInetAddress(*address);
        // Prefix 24 shifts by 8 and gives 0xffffff00. Prefix 0 needs its own case because shifting
        // a 32-bit value by 32 is undefined.
        masks << SCDigest::SCFCreateStringWithInetAddress(prefix == 0 ? 0u : quint32(0xffffffffu << (32 - prefix)));
    }
    if (!addresses.isEmpty()) {
        aIPv4.insert(SCSchema::kSCPropNetIPv4Addresses, addresses);
        aIPv4.insert(SCSchema::kSCPropNetIPv4SubnetMasks, masks);
    }
    // An empty or unreadable gateway does not parse, and the entity then gets no router key.
    if (const std::optional<quint32> router = ParseIPv4(aConnection.gateway))
        aIPv4.insert(SCSchema::kSCPropNetIPv4Router, SCDigest::SCFCreateStringWithInetAddress(*router));
}

// Walks the services known before, so services found only in aNow are not handled here. The first
// nmcli failure ends the walk; commands that already succeeded are not undone, and their entries
// stay in iPending.
bool NmcliNetworkPreferences::CommitRemovalsAndUse(const QVariantMap& aNow, const QVariantMap& aBefore)
{
    for (auto it = aBefore.constBegin(); it != aBefore.constEnd(); ++it) {
        const QString& uuid = it.key();
        if (aNow.contains(uuid)) {
            // A service without the key converts to 0 and so counts as in use.
            const bool wasInactive = it.value().toMap().value(SCSchema::kSCResvInactive).toInt() == 1;
            const bool inactive = aNow.value(uuid).toMap().value(SCSchema::kSCResvInactive).toInt() == 1;
            if (wasInactive == inactive)
                continue;
            if (!RunChecked({QStringLiteral("connection"), QStringLiteral("modify"), QStringLiteral("uuid"), uuid,
                             QStringLiteral("connection.autoconnect"), inactive ? QStringLiteral("no") : QStringLiteral("yes")}))
                return false;
            // Queued only after nmcli accepted the autoconnect change.
            iPending.append({uuid, inactive ? Activation::Down : Activation::Up});
            continue;
        }
        if (!RunChecked({QStringLiteral("connection"), QStringLiteral("delete"), QStringLiteral("uuid"), uuid}))
            return false;
        iBootp.remove(uuid);
    }
    return true;
}

bool NmcliNetworkPreferences::RefreshInterface(const QString& aBSDName)
{
    ClearError();
    // nmcli would take a name with a leading "-" for an option.
    if (aBSDName.isEmpty() || aBSDName.startsWith(QLatin1Char('-')))
        return Fail(kErrorFailed, QStringLiteral("no interface to refresh"));
    return RunChecked({QStringLiteral("device"), QStringLiteral("reapply"), aBSDName});
}
