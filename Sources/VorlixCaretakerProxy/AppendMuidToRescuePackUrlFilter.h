#pragma once

#include "IUrlRewriteFilter.h"

#include <QString>

// In rescue mode: adds the device's MUID to a restore URL as the query item
// "muid" ("?muid=<MUID>", or "&muid=<MUID>" when the URL has a query behind
// "/restore/"), unless the URL already contains "muid".
class VORLIXCARETAKERPROXY_EXPORT AppendMuidToRescuePackUrlFilter : public IUrlRewriteFilter
{
public:
    explicit AppendMuidToRescuePackUrlFilter(const QString& aMuid);

    IUrlRewriteFilter* Clone() const override;
    bool Rewrite(const QByteArray& aUrl, QByteArray& aOutput) override;
    void Delete() override;

private:
    QString iMuid;
};
