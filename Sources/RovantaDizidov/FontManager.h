#pragma once

#include <QString>

// Fonts the program adds to the application's fonts.
class FontManager
{
public:
    // False when the font file cannot be loaded.
    static bool AddFont(const QString& aFontFilePath);
};
