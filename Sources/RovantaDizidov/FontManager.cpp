#include "FontManager.h"

#include <QFontDatabase>

bool FontManager::AddFont(const QString& aFontFilePath)
{
    return QFontDatabase::addApplicationFont(aFontFilePath) >= 0;
}
