/*
 * Gives the feed entry its value behaviour, copying, comparing and clearing, and derives the local
 * path of its icon.
 */
#include "ConfigurationItem.h"

#include "SystemConfig.h"

#include <QDir>

ConfigurationItem::ConfigurationItem() = default;
ConfigurationItem::ConfigurationItem(const ConfigurationItem& aOther) = default;
ConfigurationItem& ConfigurationItem::operator=(const ConfigurationItem& aOther) = default;
ConfigurationItem::~ConfigurationItem() = default;

bool ConfigurationItem::operator==(const ConfigurationItem& aOther) const
{
    // Every field takes part, so a field added to the class must be added here too.
    return title == aOther.title && link == aOther.link && enclosureUrl == aOther.enclosureUrl
        && enclosureType == aOther.enclosureType && enclosureLength == aOther.enclosureLength
        && spare == aOther.spare && id == aOther.id && updated == aOther.updated && content == aOther.content;
}

void ConfigurationItem::Clear()
{
    *this = ConfigurationItem();
}

QString ConfigurationItem::GetFilePath() const
{
    QString folder = SystemConfig::GetUserDataPath();
    const QString separator = QDir::separator();
    if (!folder.endsWith(separator))
        folder += separator;
    // Without a slash lastIndexOf gives -1, so mid(0) takes the whole URL. "icons/a.png?x=1" gives
    // "a.png?x=1".
    return folder + enclosureUrl.mid(enclosureUrl.lastIndexOf(QLatin1Char('/')) + 1);
}
