#pragma once

#include "VorlixCaretakerProxyExport.h"

#include <QByteArray>

// A rule that may change the URL of a device's request before the relay
// looks it up in the download cache or sends it upstream. Holders keep their
// own heap copies (Clone) and release them with Delete; a filter keeps no
// memory of earlier calls.
//
// Rewrite contract: the output is first set to a copy of the URL; true when
// the rule changed the URL (the output holds the new one), false when it does
// not apply (the output equals the URL). Comparisons are on bytes and
// case-sensitive.
class VORLIXCARETAKERPROXY_EXPORT IUrlRewriteFilter
{
public:
    virtual IUrlRewriteFilter* Clone() const = 0;
    virtual bool Rewrite(const QByteArray& aUrl, QByteArray& aOutput) = 0;
    virtual void Delete() = 0;
    virtual ~IUrlRewriteFilter();
};
