/*
 * Builds the extras that hold a text or two unsigned values: the ints stay at -1, and the storage
 * kind tells which fields were filled.
 */
#include "ErrorExtras.h"

ErrorExtras ErrorExtras::Text(const QString& text)
{
    return KindText(LoggerDefs::ExtraText, text);
}

ErrorExtras ErrorExtras::KindText(LoggerDefs::ExtraErrorInfoType kind, const QString& text)
{
    ErrorExtras extras(kind, -1, -1);
    extras.iStorage = Storage::Text;
    extras.iText = text;
    return extras;
}

ErrorExtras ErrorExtras::TwoHex(unsigned x, unsigned y)
{
    ErrorExtras extras(LoggerDefs::TwoHexValues, -1, -1);
    extras.iStorage = Storage::Hex;
    extras.iX = x;
    extras.iY = y;
    return extras;
}
