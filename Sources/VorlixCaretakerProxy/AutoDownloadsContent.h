#pragma once

#include "VorlixCaretakerProxyExport.h"

#include <QString>
#include <QStringList>

// One content entry of an automatic-download reply: the device it is for,
// its content type and its download URLs, in the order added.
class VORLIXCARETAKERPROXY_EXPORT AutoDownloadsContent
{
public:
    AutoDownloadsContent(const QString& aMUID, const QString& aContentType);
    virtual ~AutoDownloadsContent();

    void AddUrl(const QString& aUrl);

    const QString& MUID() const { return iMUID; }
    const QString& ContentType() const { return iContentType; }
    const QStringList& URLs() const { return iURLs; }

private:
    QString iMUID;
    QString iContentType;
    QStringList iURLs;
};
