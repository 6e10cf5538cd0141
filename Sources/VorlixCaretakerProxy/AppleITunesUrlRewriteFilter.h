#pragma once

#include "IUrlRewriteFilter.h"

// Removes a trailing dot from the host name of a URL ("http://host.example./a"
// becomes "http://host.example/a"). Always active in the relay.
class VORLIXCARETAKERPROXY_EXPORT AppleITunesUrlRewriteFilter : public IUrlRewriteFilter
{
public:
    IUrlRewriteFilter* Clone() const override;
    bool Rewrite(const QByteArray& aUrl, QByteArray& aOutput) override;
    void Delete() override;
};
