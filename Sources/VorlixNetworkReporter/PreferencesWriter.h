#pragma once

#include "PreferenceLayer.h"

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

    const QString& BSDName() const { return iBSNName; }

protected:
    void LogLookup(const QString& aText) override;

private:
    QString iBSNName;
};
