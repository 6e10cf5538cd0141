#pragma once

#include "LogInformation.h"
#include "NetworkPreferences.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

// The part of the program that both jobs share: the preferences handle with
// its nesting rules (SCOpen/SCClose), the preference paths, and the search
// of an interface's service. MacPreferences (the creation) and
// PreferencesWriter (the renewal) each hold one handle of their own.
//
// Statuses: 0 is success; kStatusMissing: a value the program looked for is
// missing or could not be made; kStatusMalformed: malformed input (a
// hardware address); kStatusNotRoot: the program lacks super-user rights; a
// failed call of the preferences store gives the store's error code
// (NetworkPreferences::Error(), never 0).
//
// The handle: every operation opens it and closes it again, so operations
// nest and only the outermost close writes. A close with a non-zero status
// marks the whole nesting as failed; the outermost close then commits
// nothing, so that a half-made change never reaches the store. Otherwise,
// when a nested close marked it dirty, it commits and, when that worked,
// applies; a failure there is the close's status.
class PreferenceLayer
{
public:
    static constexpr int kStatusMissing = -4960;
    static constexpr int kStatusMalformed = -1;
    static constexpr int kStatusNotRoot = -60005;

    struct Context
    {
        NetworkPreferences& store;
        const LogInformation& log;
        // The effective user id (0: super-user).
        std::function<unsigned()> effectiveUserId;
        // The system version number, 0x1050 standing for 10.5.
        std::function<int()> systemVersion;
    };

    static const char* const kDefaultClientName; // "VorlixPreferencesReporter"

    explicit PreferenceLayer(const Context& aContext, const QString& aClientName = QString());
    virtual ~PreferenceLayer();

    PreferenceLayer(const PreferenceLayer&) = delete;
    PreferenceLayer& operator=(const PreferenceLayer&) = delete;

    // One nesting level of the handle; a non-zero status when the handle
    // cannot be made (then there is nothing to close).
    int SCOpen(bool aLock, bool aWaitForLock);
    // Ends one nesting level; gives aStatus, or the failure of the commit or
    // apply at the outermost close.
    int SCClose(int aStatus, bool aIsDirty);

    // The set's services dictionary and service order (current set when
    // aSetId is empty). A missing order gives an empty list and
    // aOrderFound false; that is no failure.
    int FindSCCopyServicesDict(const QString& aSetId, QVariantMap& aServices, QStringList& aOrder, bool& aOrderFound);
    // The service of the set's order whose Interface entity names the BSD
    // name (ignoring case). Services without a link, an Interface entity or
    // a device name are passed over. A current set without a service order
    // (or without the global IPv4 entity that holds it) gives
    // kStatusMissing, and nothing is found.
    int FindSCCopyServiceIDs(const QString& aBSDName, QString& aServiceId, bool& aFound);

    // Paths; empty when the current set is not known.
    QString CurrentSetPath();
    QString SetPath(const QString& aSetId);
    QString ServicesPath(const QString& aSetId);
    QString GlobalPath(const QString& aSetId);
    QString GlobalIPv4Path(const QString& aSetId);
    // The service's own path: the target of its link in the set (or its
    // place under /NetworkServices when the set holds no link).
    QString ServicePath(const QString& aSetId, const QString& aServiceId);
    // The third piece of the path split at "/" (index 2); empty when there
    // is none.
    static QString IdFromPath(const QString& aPath);

    // Look-ups and changes of one service that neither job makes
    // (PreferenceLayerServices.cpp). A service is named by its id in the set
    // (current set when aSetId is empty); one that the set does not list
    // gives kStatusMissing.
    //
    // The same as FindSCCopyServicesDict.
    int FindSCCopyNetInfoDict(const QString& aSetId, QVariantMap& aServices, QStringList& aOrder, bool& aOrderFound);
    // Whether the set lists the service (an entry that is a link).
    bool CheckServicePathExists(const QString& aSetId, const QString& aServiceId);
    // The service's name for people (kSCPropUserDefinedName).
    int GetSCCopyUserVisibleNameOfService(const QString& aSetId, const QString& aServiceId, QString& aName);
    // The service's IPv4 entity: the method and, where the service has fixed
    // ones, its addresses, masks and router.
    int GetSCCopyIPv4ofService(const QString& aSetId, const QString& aServiceId, QVariantMap& aIPv4);
    // Any entity of the service by its name (such as "Interface").
    int GetSCCopyEntityDictofService(const QString& aSetId, const QString& aServiceId, const QString& aEntity,
                                     QVariantMap& aValue);
    // Stores several entities of the service at once (entity name to its
    // dictionary); every one or, on a failure, none.
    int SCSetEntities(const QString& aSetId, const QString& aServiceId, const QVariantMap& aEntities);
    // "/NetworkServices/<id>" and "/Sets/<id>".
    static QString CreateServicePathWithServiceID(const QString& aServiceId);
    static QString CreateSetPathWithSetID(const QString& aSetId);

    // The system version, read once and remembered.
    int SystemVersion();
    bool IsSuperUser() const;

    const QString& ClientName() const { return iClientName; }

protected:
    // The service's own path when the set lists it (a link), else empty.
    QString ListedServicePath(const QString& aSetId, const QString& aServiceId);
    // The store's error as a status (never 0).
    int StoreStatus() const;
    // Renewal look-ups are logged ("name %@", "service path %@", ...).
    virtual void LogLookup(const QString&) {}

    Context iContext;
    NetworkPreferences& iStore;

private:
    int iPrefsOpenCount = 0;
    bool iPrefsLocked = false;
    bool iPrefsDirty = false;
    bool iPrefsFailed = false;
    QString iClientName;
    int iSystemVersion = -1;
};
