#pragma once

#include "VorlixCaretakerBaseExport.h"

#include <QByteArray>
#include <QSettings>
#include <QStringList>

class QIODevice;

// The INI format in which IniFile and SettingsIniFile read and write
// "prefs.ini" and "application.ini": the text layout of Qt's IniFormat, so
// that files written by either read back alike, but with values that are
// never decoded as serialized objects.
//
// Reading (outside input: the user's file, a hand edit, disk damage):
// - sections "[Name]", keys "Name=value", ";" comments, "\" line
//   continuations, quoted values, escapes (\n, \t, \", \\, \xhhhh, octal)
//   and lists ("a, b") as Qt writes them; "[General]" holds the keys outside
//   any group and "[%General]" the group named General; %XX and %UXXXX
//   escapes and "\" (sub-group separator) in names;
// - "@@text" is the text "@text"; "@String(...)", "@ByteArray(...)",
//   "@Size(w h)", "@Point(x y)", "@Rect(x y w h)" and "@Invalid()" are read
//   as Qt reads them (plain values, nothing is deserialized);
// - "@Variant(...)" and "@DateTime(...)" values (binary serialized objects)
//   are not decoded: the key is skipped;
// - a line that is no section, key or comment, a key or section with an
//   empty name and a skipped value are each reported (Parse's problems) and
//   logged as a Warning by the file reader; the other keys are kept.
//   Bytes outside ASCII are read as Latin-1, as Qt's IniFormat does.
// Writing: every value as text in Qt's IniFormat layout (strings escaped and
// quoted as Qt does, lists "a, b", "@Size(w h)" and the other plain forms;
// a byte array whole, NUL bytes included, as "@ByteArray(...)"); a value
// without such a form is written as its text, never as a serialized object:
// a date and time as IniFile::SettingValue gives it, a time or date in ISO
// form, any other type as QVariant converts it to text (empty without one).
// Sections and keys come in name order; the file is replaced atomically by
// QSettings.
class VORLIXCARETAKERBASE_EXPORT IniFormat
{
public:
    // The QSettings format to open settings files with (registered once).
    static QSettings::Format Format();

    // The keys and values of an INI text ("Group/Key" -> value; keys outside
    // any group without a prefix). Each line that was skipped adds a problem
    // "line <n>: <reason>" (no values) to *aProblems.
    static QSettings::SettingsMap Parse(const QByteArray& aText, QStringList* aProblems = nullptr);
    // The INI text of the keys and values.
    static QByteArray Serialize(const QSettings::SettingsMap& aMap);

private:
    static bool Read(QIODevice& aDevice, QSettings::SettingsMap& aMap);
    static bool Write(QIODevice& aDevice, const QSettings::SettingsMap& aMap);
};
