#pragma once

// Levels and report-id kinds shared by every caller of the Logger.
namespace LoggerDefs
{
// Level bits. A line is accepted only when its single bit is in the mask.
enum LogValues : int
{
    Information = 1,
    Error = 2,
    Warning = 4,
    Trace = 8,
    Exception = 16,
    Debug = 32
};

// Mask at start: Error and Exception.
constexpr int kDefaultLevel = Error | Exception;
// A mask of 255 is locked: ResetLoggingLevel refuses to change it.
constexpr int kLockedLevel = 255;

// How the report id of an Error line is built from the stored extras
// (a, b: ints; x, y: hexadecimal texts; the extra text). Callers may pass the
// number directly: LoggerDefs::ExtraErrorInfoType(3).
enum ExtraErrorInfoType : int
{
    NoExtraInfo = 0,     // "code"
    HexSecondInt = 1,    // "code_b(hex)"
    HexSecondIntAndFirstInt = 2, // "code_b(hex)_a"
    FirstInt = 3,        // "code_a"
    ExtraText = 4,       // "code_text"
    TwoHexValues = 5     // "code_x_y"
};
}
