/*
 * Registers a font file with the application and makes fonts for a given locale. The locale alone
 * decides between the requested family and the bold fallback; whether AddFont() succeeded plays no
 * part in that choice.
 */
#include "FontManager.h"

#include "Log.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>

namespace {
// Locales whose characters the brand font does not carry.
const char* const kFallbackLocales[] = {"ru_RU", "cs_CZ", "zh_CN", "hu_HU", "pl_PL",
                                        "zh_TW", "th_TH", "tr_TR", "el_GR"};

bool UsesFallback(const QString& aLocale)
{
    if (aLocale.isEmpty())
        return true;
    for (const char* locale : kFallbackLocales) {
        // The whole name is compared without regard to case: "TR_tr" matches, a bare "tr" does not
        // and gets the requested family.
        if (aLocale.compare(QLatin1String(locale), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
} // namespace

const char* const FontManager::kBrandFamily = "Inter";

bool FontManager::AddFont(const QString& aFontFilePath)
{
    const int id = QFontDatabase::addApplicationFont(aFontFilePath);
    if (id == -1)
        return false;
    // The families are read from the loaded file, so the substitution follows whatever name the
    // file itself carries.
    QFont::insertSubstitutions(QStringLiteral("Gibson"), QFontDatabase::applicationFontFamilies(id));
    return true;
}

QFont* FontManager::CreateFont(const QString& aFamily, const QString& aLocale, const QString& aFallbackFamily,
                               int aPointSize)
{
    QFont* font = nullptr;
    if (UsesFallback(aLocale)) {
        font = new QFont(aFallbackFamily);
        font->setWeight(QFont::Bold);
    } else {
        font = new QFont(aFamily);
    }
    font->setPointSize(aPointSize);
    // The size was set in points, so pixelSize() shows as -1 in this line.
    RD_DEBUG_AS("FontManager::CreateFont", QStringLiteral("font details %1, %2, %3, %4")
                                               .arg(font->styleName(), font->family())
                                               .arg(font->pixelSize())
                                               .arg(font->pointSize()));
    return font;
}
