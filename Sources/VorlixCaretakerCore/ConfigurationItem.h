#pragma once

#include "VorlixCaretakerCoreExport.h"

#include <QString>

// One entry of the configuration feed: a service address, a menu entry with
// its icon, a table, a support link. A plain value, copied freely.
class VORLIXCARETAKERCORE_EXPORT ConfigurationItem
{
public:
    // A record the core manager hands on with its traffic signal; nothing in
    // the feed fills it.
    struct Traffic
    {
        QString first;
        qint32 interval = 1000;
        QString second;
        QString third;
    };

    ConfigurationItem();
    ConfigurationItem(const ConfigurationItem& aOther);
    ConfigurationItem& operator=(const ConfigurationItem& aOther);
    ~ConfigurationItem();

    bool operator==(const ConfigurationItem& aOther) const;
    bool operator!=(const ConfigurationItem& aOther) const { return !(*this == aOther); }

    // Empties every text and sets the enclosure length to 0.
    void Clear();

    // Where this entry's menu icon is kept: the user data folder followed by
    // the text after the enclosure URL's last "/" (the whole URL when it has
    // none, query included), exactly as the feed writes it. Whether that name
    // may be written is DownloadPolicy's decision.
    QString GetFilePath() const;

    QString title;
    QString link;
    QString enclosureUrl;
    QString enclosureType;
    qint32 enclosureLength = 0;
    QString spare;
    QString id;
    QString updated;
    QString content;
};
