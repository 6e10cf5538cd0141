#pragma once

#include "IIniFileBase.h"
#include "IniString.h"
#include "VorlixCaretakerBaseExport.h"

#include <QMap>

// A whole INI file held in memory: loaded with ReadFile, edited through the
// settings interface, written back in one step with WriteFile (or dropped).
// Group and key names compare ignoring case and keep the case under which
// they were first stored.
//
// Keys removed in memory are remembered (under the names as stored) and
// removed from the file by WriteFile; setting such a key again cancels its
// removal and stores the new value under the removed key's name.
//
// Files are read and written in IniFormat (see IniFormat.h). A group or key
// with an empty name is not stored (a Warning line): it could not be written
// so that ReadFile finds it again.
class VORLIXCARETAKERBASE_EXPORT SettingsIniFile : public IIniFileBase
{
public:
    SettingsIniFile();
    // Copies the values; the other's pending removals are not copied.
    SettingsIniFile(const SettingsIniFile& aOther);
    // Clears the values and copies the other's; pending removals stay.
    SettingsIniFile& operator=(const SettingsIniFile& aOther);
    ~SettingsIniFile() override;

    // Forgets every value; pending removals stay.
    void Clear();
    // Adds the groups of an INI file (replacing values of keys already
    // present). A missing or unreadable file adds nothing. Always true.
    bool ReadFile(const QString& aPath);
    // Writes every value, then removes the removed keys. Keys of the file
    // that were never loaded stay as they were. False, writing nothing, when
    // the file cannot be written.
    bool WriteFile(const QString& aPath);

    bool GetKeyValue(const QString& aGroup, const QString& aKey, QString& aValue) const override;
    void SetKeyValue(const QString& aGroup, const QString& aKey, const QVariant& aValue) override;
    void SetKeyValue(const QString& aGroup, const QString& aKey, const QString& aValue);
    void RemoveKey(const QString& aGroup, const QString& aKey) override;

private:
    using Group = QMap<IniString, QVariant>;
    void CopyValuesFrom(const SettingsIniFile& aOther);

    QMap<IniString, Group> iValues;
    QMap<IniString, Group> iRemovals;
};
