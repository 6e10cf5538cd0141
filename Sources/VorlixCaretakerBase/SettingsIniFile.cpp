#include "SettingsIniFile.h"

#include "IniFile.h"
#include "IniFormat.h"
#include "Log.h"
#include "LogRedaction.h"

#include <QSettings>
#include <QStringList>

SettingsIniFile::SettingsIniFile() = default;

SettingsIniFile::SettingsIniFile(const SettingsIniFile& aOther)
    : IIniFileBase()
{
    CopyValuesFrom(aOther);
}

SettingsIniFile& SettingsIniFile::operator=(const SettingsIniFile& aOther)
{
    if (this == &aOther)
        return *this;
    Clear();
    CopyValuesFrom(aOther);
    return *this;
}

SettingsIniFile::~SettingsIniFile() = default;

void SettingsIniFile::CopyValuesFrom(const SettingsIniFile& aOther)
{
    for (auto group = aOther.iValues.cbegin(); group != aOther.iValues.cend(); ++group) {
        for (auto key = group.value().cbegin(); key != group.value().cend(); ++key)
            SetKeyValue(QString(group.key()), QString(key.key()), key.value());
    }
}

void SettingsIniFile::Clear()
{
    iValues.clear();
}

bool SettingsIniFile::ReadFile(const QString& aPath)
{
    RD_DEBUG(QStringLiteral("The file is %1").arg(aPath));
    QSettings settings(aPath, IniFormat::Format());
    const QStringList groups = settings.childGroups();
    for (const QString& group : groups) {
        RD_TRACE(QStringLiteral("The group is %1").arg(group));
        settings.beginGroup(group);
        const QStringList keys = settings.childKeys();
        for (const QString& key : keys)
            SetKeyValue(group, key, settings.value(key));
        settings.endGroup();
    }
    return true;
}

bool SettingsIniFile::WriteFile(const QString& aPath)
{
    QSettings settings(aPath, IniFormat::Format());
    const bool writable = settings.isWritable();
    RD_DEBUG(QStringLiteral("The file is %1 and can be written %2").arg(aPath).arg(writable ? 1 : 0));
    if (!writable)
        return false;

    for (auto group = iValues.cbegin(); group != iValues.cend(); ++group) {
        settings.beginGroup(group.key());
        for (auto key = group.value().cbegin(); key != group.value().cend(); ++key)
            settings.setValue(key.key(), key.value());
        settings.endGroup();
    }
    for (auto group = iRemovals.cbegin(); group != iRemovals.cend(); ++group) {
        settings.beginGroup(group.key());
        for (auto key = group.value().cbegin(); key != group.value().cend(); ++key)
            settings.remove(key.key());
        settings.endGroup();
    }
    settings.sync();
    // A format error only means the old file held a line the settings layer
    // could not read; the values were still written.
    return settings.status() != QSettings::AccessError;
}

bool SettingsIniFile::GetKeyValue(const QString& aGroup, const QString& aKey, QString& aValue) const
{
    const auto group = iValues.constFind(aGroup);
    if (group == iValues.cend())
        return false;
    const auto key = group.value().constFind(aKey);
    if (key == group.value().cend())
        return false;
    aValue = LogRedaction::IsSecretSettingName(aKey) ? IniFile::SettingText(key.value()) : IniFile::SettingValue(key.value());
    RD_TRACE(QStringLiteral("getting group=%1 key=%2 value=%3").arg(aGroup, aKey, IniFile::LoggableValue(aKey, aValue)));
    return true;
}

void SettingsIniFile::SetKeyValue(const QString& aGroup, const QString& aKey, const QVariant& aValue)
{
    // The file holds keys of named groups only (ReadFile loads no others):
    // what has no group or key name could not be written and read back.
    if (aGroup.isEmpty() || aKey.isEmpty()) {
        RD_WARNING(QStringLiteral("not stored: group \"%1\", key \"%2\" (a name is empty)").arg(aGroup, aKey));
        return;
    }
    auto group = iValues.find(aGroup);
    if (group == iValues.end())
        group = iValues.insert(aGroup, Group());
    auto key = group.value().find(aKey);
    if (key != group.value().end()) {
        key.value() = aValue; // keeps the key's stored case
        return;
    }

    // A key set again after its removal is no longer to be removed: the
    // user's new value must reach the file, under the name the file has.
    QString name = aKey;
    auto removed = iRemovals.find(aGroup);
    if (removed != iRemovals.end()) {
        auto pending = removed.value().find(aKey);
        if (pending != removed.value().end()) {
            name = pending.key();
            removed.value().erase(pending);
        }
    }
    group.value().insert(name, aValue);
}

void SettingsIniFile::SetKeyValue(const QString& aGroup, const QString& aKey, const QString& aValue)
{
    SetKeyValue(aGroup, aKey, QVariant(aValue));
}

void SettingsIniFile::RemoveKey(const QString& aGroup, const QString& aKey)
{
    auto group = iValues.find(aGroup);
    if (group == iValues.end())
        return;
    RD_DEBUG(QStringLiteral("section key %1").arg(aGroup));
    int count = 0;
    auto key = group.value().find(aKey);
    if (key != group.value().end()) {
        // Recorded under the names as stored (as read from the file): the
        // file's own keys are case-sensitive.
        const IniString storedKey = key.key();
        group.value().erase(key);
        count = 1;
        auto removed = iRemovals.find(group.key());
        if (removed == iRemovals.end())
            removed = iRemovals.insert(group.key(), Group());
        removed.value().insert(storedKey, QVariant());
    }
    RD_DEBUG(QStringLiteral("number of keys removed %1 for key %2").arg(count).arg(aKey));
}
