/*
 * Setting names that compare and sort without regard to case. Equality and order fold case alike,
 * so a sorted map keyed by these finds "locale" under "Locale", while conversion to QString
 * returns the stored spelling.
 */
#include "IniString.h"

IniString::IniString(const QString& aText)
    : iText(aText)
{
}

IniString::IniString(const IniString& aOther) = default;

IniString& IniString::operator=(const IniString& aOther) = default;

IniString::operator QString() const
{
    return iText;
}

bool IniString::operator==(const QString& aOther) const
{
    return QString::compare(iText, aOther, Qt::CaseInsensitive) == 0;
}

bool IniString::operator==(const IniString& aOther) const
{
    return QString::compare(iText, aOther.iText, Qt::CaseInsensitive) == 0;
}

bool IniString::operator<(const IniString& aOther) const
{
    return QString::compare(iText, aOther.iText, Qt::CaseInsensitive) < 0;
}
