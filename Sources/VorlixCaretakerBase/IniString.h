#pragma once

#include "VorlixCaretakerBaseExport.h"

#include <QString>

// A group or key name of an in-memory settings file: keeps the text as first
// given, compares and orders ignoring case (Locale, locale and LOCALE are one
// key).
class VORLIXCARETAKERBASE_EXPORT IniString
{
public:
    IniString(const QString& aText);
    IniString(const IniString& aOther);
    IniString& operator=(const IniString& aOther);

    operator QString() const;

    bool operator==(const QString& aOther) const;
    bool operator==(const IniString& aOther) const;
    bool operator<(const IniString& aOther) const;

private:
    QString iText;
};
