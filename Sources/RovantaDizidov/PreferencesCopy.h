#pragma once

#include "IIniFileBase.h"
#include "SettingsIniFile.h"

#include <QVector>

// The settings dialogs' in-memory copy of "prefs.ini": read once when the
// dialog is built, edited while it is open, written back once on save.
// Reads answer from the file as it was read plus the dialog's own changes.
// WriteFile writes only the keys the dialog set or removed, in the order it
// did so, over the file as it is at that moment: what others (the core
// manager, the log upload) wrote to the file meanwhile stays. Group and key
// names compare ignoring case, as in SettingsIniFile.
class PreferencesCopy : public IIniFileBase
{
public:
    PreferencesCopy() = default;

    // Forgets the copy and its changes, then reads the file (a missing or
    // unreadable file gives an empty copy).
    void ReadFile(const QString& aPath);
    // False, writing nothing, when the file cannot be written.
    bool WriteFile(const QString& aPath) const;
    // True when the dialog set or removed at least one key.
    bool HasChanges() const { return !iChanges.isEmpty(); }

    bool GetKeyValue(const QString& aGroup, const QString& aKey, QString& aValue) const override;
    void SetKeyValue(const QString& aGroup, const QString& aKey, const QVariant& aValue) override;
    void SetKeyValue(const QString& aGroup, const QString& aKey, const QString& aValue);
    void RemoveKey(const QString& aGroup, const QString& aKey) override;

private:
    struct Change
    {
        QString group;
        QString key;
        QVariant value;
        bool removed = false;
    };

    SettingsIniFile iCopy;
    QVector<Change> iChanges;
};
