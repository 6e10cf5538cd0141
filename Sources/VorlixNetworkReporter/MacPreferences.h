#pragma once

#include "PreferenceLayer.h"
#include "SCDigest.h"

#include <QVariantMap>

#include <array>
#include <cstdint>

// The creation: makes sure that the current network set holds a service
// for an interface, and creates one that takes its IPv4 address by DHCP
// when none names it.
//
// WriteSytemPreferences() answers 0 when the service exists or was made;
// otherwise a status of PreferenceLayer (nothing is written then: a
// creation that fails at any step commits nothing). Every line goes to the
// context's log. It works from the interface as the caller found and
// checked it (its name, display name and hardware address), never from a
// listing of its own: the name may have passed to another interface since.
class MacPreferences : public PreferenceLayer
{
public:
    explicit MacPreferences(const Context& aContext);
    ~MacPreferences() override;

    // aInterface: one with a type and a name (kStatusMissing otherwise).
    int WriteSytemPreferences(const NetworkPreferences::Interface& aInterface);

    // The steps, in the order the creation uses them.
    int CreateSCNewSet(const QString& aSetId, const NetworkPreferences::Interface& aInterface, QString& aServiceId);
    static QVariantMap SCCreateServiceDictionary(const NetworkPreferences::Interface& aInterface);
    int SCNewService(const QString& aSetId, const QVariantMap& aDescription, QString& aServiceId);
    int AddServiceToSet(const QString& aSetId, const QString& aServiceId);
    int SCRenameService(const QString& aSetId, const QString& aServiceId, const QString& aName);
    int AddEntityToService(const QString& aSetId, const QString& aServiceId, SCDigest::EntityKind aKind,
                           const QVariantMap& aEntity);
    // The entity at the service (or, without a service id, in the set's
    // global settings).
    int SCNewEntity(const QString& aSetId, const QString& aServiceId, SCDigest::EntityKind aKind,
                    const QVariantMap& aEntity);
    // Gives the set's global settings the entity of the kind, built from
    // the digest's member of that kind, when they have none yet (an entity
    // already there is kept as it is). The global settings take an IPv4
    // entity (GlobalIPv4Entity, from global.ipv4) and an AppleTalk entity
    // (SCCreateAppleTalkEntity); another kind gives kStatusMalformed, a set
    // that does not exist kStatusMissing.
    int AddGlobalEntityToSet(const QString& aSetId, SCDigest::EntityKind aKind, const SCDigest::Digest& aDigest);

    // "aa:bb:cc:dd:ee:ff" (at most 17 ASCII characters, hexadecimal fields
    // of one or two digits): 0 with the bytes; kStatusMalformed for fewer
    // than six fields; kStatusMissing for a text that does not fit.
    static int SCFStringToMacAddress(const QString& aText, std::array<std::uint8_t, 6>& aBytes);
};
