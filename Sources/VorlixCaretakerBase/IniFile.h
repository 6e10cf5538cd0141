#pragma once

#include "IIniFileBase.h"
#include "VorlixCaretakerBaseExport.h"

#include <QTime>

class QSettings;

namespace RVL_GLOBALS {
// Keys of group "Cache": the daily window of automatic downloads.
extern VORLIXCARETAKERBASE_EXPORT const char* const gAutoDownloadsStartTime; // "AutoDownloadsStart"
extern VORLIXCARETAKERBASE_EXPORT const char* const gAutoDownloadsEndTime;   // "AutoDownloadsEnd"
}

// A settings file in INI format that writes every change through to the
// file at once, and the helpers that turn setting values into text and back.
// The file is read and written in IniFormat (see IniFormat.h): values are
// only ever text, a damaged line is logged and skipped. A key without a name
// is neither stored nor found.
//
// Unopened (built with an empty path): reads answer false, writes do
// nothing. Several IniFile objects may be open on one file: each write is
// synced at once and each read syncs first.
class VORLIXCARETAKERBASE_EXPORT IniFile : public IIniFileBase
{
public:
    explicit IniFile(const QString& aPath);
    IniFile(const IniFile& aOther);
    IniFile& operator=(const IniFile& aOther);
    ~IniFile() override;

    // Reopens on the path (also on an empty one).
    void SetFilePath(const QString& aPath);
    QString GetFileName() const;

    bool GetKeyValue(const QString& aGroup, const QString& aKey, QString& aValue) const override;
    void SetKeyValue(const QString& aGroup, const QString& aKey, const QVariant& aValue) override;
    void RemoveKey(const QString& aGroup, const QString& aKey) override;

    // Folds another INI file into this one: keys of aOverwriteGroup
    // (case-sensitive) take the other file's value, keys of every other group
    // are added only where this file lacks them. Unopened, this object opens
    // the user preferences first. True when at least one value was written.
    // The written values reach the disk with this object's next sync.
    bool Merge(const QString& aFileToMerge, const QString& aOverwriteGroup);

    // True exactly for "true", ignoring case.
    static bool ToBool(const QString& aText);
    // "true" or "false".
    static QString ToString(bool aValue);
    // The text form of a setting value (empty for types without one).
    static QString SettingValue(const QVariant& aValue, bool aUnused = false);
    // The same without its trace line, for values that must not reach the
    // log (LogRedaction::IsSecretSettingName).
    static QString SettingText(const QVariant& aValue);
    // The value as a log line may show it: redacted for a secret key.
    static QString LoggableValue(const QString& aKey, const QString& aText);
    // A time written "H:M". Missing or unreadable: 16:00 for the key
    // "AutoDownloadsStart", 20:00 for every other key. Numbers out of range
    // (24:00, 12:60) give a null time.
    static QTime GetTimeFromPrefs(const IIniFileBase& aFile, const QString& aGroup, const QString& aKey);

private:
    void Open(const QString& aPath);

    QSettings* iSettings = nullptr;
};
