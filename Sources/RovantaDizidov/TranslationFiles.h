#pragma once

#include <QString>

// The rule for the locale part of a translation file's name: a language code
// of two or three small letters, optionally "_" and a country code of two
// capital letters ("en_GB", "de", "fil_PH"). A locale from the preferences
// that does not follow it names no file (it could name one elsewhere).
class TranslationFiles
{
public:
    static bool IsValidLocale(const QString& aLocale);
};
