#pragma once

#include "LoggerDefs.h"
#include "VorlixCaretakerBaseExport.h"

#include <QString>

// The report extras of an Error line: what is stored with it and how its
// report id is built (LoggerDefs::ExtraErrorInfoType).
//   RD_ERROR(0x02000046, ErrorExtras::First(status), text);  // id "33554502_<status>"
class VORLIXCARETAKERBASE_EXPORT ErrorExtras
{
public:
    // "code": nothing stored.
    static ErrorExtras None() { return ErrorExtras(LoggerDefs::NoExtraInfo, -1, -1); }
    // "code_<b in hex>", a and b stored.
    static ErrorExtras HexSecond(int a, int b) { return ErrorExtras(LoggerDefs::HexSecondInt, a, b); }
    // "code_<b in hex>_<a>", a and b stored.
    static ErrorExtras HexSecondAndFirst(int a, int b)
    {
        return ErrorExtras(LoggerDefs::HexSecondIntAndFirstInt, a, b);
    }
    // "code_<a>", a (and b) stored.
    static ErrorExtras First(int a, int b = -1) { return ErrorExtras(LoggerDefs::FirstInt, a, b); }
    // "code_<text>", the text stored.
    static ErrorExtras Text(const QString& text);
    // "code_<x hex>_<y hex>", x and y stored as hexadecimal texts.
    static ErrorExtras TwoHex(unsigned x, unsigned y);
    // A kind named by number (a message table) with two ints stored.
    static ErrorExtras Ints(LoggerDefs::ExtraErrorInfoType kind, int a, int b = -1)
    {
        return ErrorExtras(kind, a, b);
    }
    // A kind named by number with a text stored.
    static ErrorExtras KindText(LoggerDefs::ExtraErrorInfoType kind, const QString& text);

    enum class Storage { Ints, Text, Hex };
    LoggerDefs::ExtraErrorInfoType Kind() const { return iKind; }
    Storage Stored() const { return iStorage; }
    int A() const { return iA; }
    int B() const { return iB; }
    unsigned X() const { return iX; }
    unsigned Y() const { return iY; }
    const QString& ExtraText() const { return iText; }

private:
    ErrorExtras(LoggerDefs::ExtraErrorInfoType kind, int a, int b) : iKind(kind), iA(a), iB(b) {}
    LoggerDefs::ExtraErrorInfoType iKind;
    Storage iStorage = Storage::Ints;
    int iA = -1;
    int iB = -1;
    unsigned iX = 0;
    unsigned iY = 0;
    QString iText;
};
