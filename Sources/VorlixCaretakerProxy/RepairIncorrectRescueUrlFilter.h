#pragma once

#include "IUrlRewriteFilter.h"

// In rescue mode: turns a URL of the maker's device-type service
// ("http://<device-type host>/devicetypes/<type>/...?<query>") into the
// device service's restore URL for that type
// ("http://<device-service host>/csl/packages/restore/<type>?<query>").
class VORLIXCARETAKERPROXY_EXPORT RepairIncorrectRescueUrlFilter : public IUrlRewriteFilter
{
public:
    IUrlRewriteFilter* Clone() const override;
    bool Rewrite(const QByteArray& aUrl, QByteArray& aOutput) override;
    void Delete() override;
};
