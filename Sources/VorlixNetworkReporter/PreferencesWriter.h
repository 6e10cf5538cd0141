#pragma once

#include "PreferenceLayer.h"

#include <functional>

// The renewal: renews the DHCP lease of an interface's service by setting
// its IPv4 method first to BOOTP and then back to DHCP, each change committed
// and applied on its own.
//
// RenewDHCPLease() answers 0 when both changes were made; otherwise a status
// of PreferenceLayer. Lines go to the context's log as "<operation>:<text>".
class PreferencesWriter : public PreferenceLayer
{
public:
    // aBSNName: the BSD name of the interface; aClientName: the client name
    // of the preferences handle (empty: the default).
    PreferencesWriter(const Context& aContext, const QString& aBSNName, const QString& aClientName = QString());
    ~PreferencesWriter() override;

    int RenewDHCPLease();
    int SetSCCopyIPv4ConfigMethodOfService(const QString& aSetId, const QString& aServiceId, const QString& aMethod);

    // Changes that neither job makes (PreferencesWriterServices.cpp). Each
    // runs inside one open and dirty close of the handle, needs super-user
    // rights (kStatusNotRoot) and, as the helper acts only on the device's
    // interface, touches only a service of this writer's interface: another
    // service, or one the set does not list, gives kStatusMissing.
    //
    // Removes the service from the set (its entry and its place in the
    // service order) and from the preferences.
    int removeNetworkService(const QString& aSetId, const QString& aServiceId);
    // Puts the service in use again (true) or out of use (false).
    int enableNetworkServiceSet(const QString& aSetId, const QString& aServiceId, bool aEnable);
    // Makes the running system take the interface's settings afresh.
    int refreshConfiguration();

    const QString& BSDName() const { return iBSNName; }

protected:
    void LogLookup(const QString& aText) override;

private:
    // A change of a listed service of this writer's interface (its path and
    // dictionary), inside one open and dirty close; the change's status.
    using ServiceChange = std::function<int(const QString& aPath, QVariantMap& aService)>;
    int ChangeOwnService(const QString& aSetId, const QString& aServiceId, const ServiceChange& aChange);

    QString iBSNName;
};
