#pragma once

#include <QString>

class QFont;

// The brand font of the program and the header fonts of the settings
// dialogs. Main thread only.
class FontManager
{
public:
    // The family of the brand font the program ships (resource
    // ":/fonts/Gibson-SemiBold.otf", one semi-bold face under the SIL Open
    // Font License, artwork/fonts/OFL.txt): what the dialogs ask for.
    static const char* const kBrandFamily;

    // Adds the font file to the application's fonts; when it is accepted,
    // the family name "Gibson" is substituted by the file's families, so that
    // a font asked for by the brand's old name finds the shipped face. False
    // when the file cannot be loaded (no substitution is set then).
    static bool AddFont(const QString& aFontFilePath);

    // A new font (the caller deletes it) of aPointSize points: the fallback
    // family in bold for an empty locale or one of the locales whose
    // characters the brand font lacks, else aFamily at its default weight.
    // The families are resolved by the system's font configuration.
    static QFont* CreateFont(const QString& aFamily, const QString& aLocale, const QString& aFallbackFamily,
                             int aPointSize);
};
