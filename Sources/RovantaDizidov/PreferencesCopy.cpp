/*
 * Keeps an edited copy of the settings together with a journal of the edits. A set or remove goes
 * to both: the copy answers later reads, and the journal is replayed over a fresh read of the file
 * on writing.
 */
#include "PreferencesCopy.h"

#include "Log.h"

void PreferencesCopy::ReadFile(const QString& aPath)
{
    // The journal is dropped with the copy, so edits made against an earlier file are not replayed
    // onto this one.
    iCopy = SettingsIniFile();
    iChanges.clear();
    if (!aPath.isEmpty())
        iCopy.ReadFile(aPath);
}

bool PreferencesCopy::WriteFile(const QString& aPath) const
{
    if (aPath.isEmpty())
        return false;
    // The file as it is now, with the dialog's changes on top: keys keep the
    // names the file gives them, and keys written by others stay.
    SettingsIniFile current;
    current.ReadFile(aPath);
    // Order matters: a key set and then removed ends up absent.
    for (const Change& change : iChanges) {
        if (change.removed)
            current.RemoveKey(change.group, change.key);
        else
            current.SetKeyValue(change.group, change.key, change.value);
    }
    const bool written = current.WriteFile(aPath);
    RD_DEBUG_AS("PreferencesCopy::WriteFile",
                QStringLiteral("%1 changes to %2, written %3").arg(iChanges.size()).arg(aPath).arg(written ? 1 : 0));
    return written;
}

bool PreferencesCopy::GetKeyValue(const QString& aGroup, const QString& aKey, QString& aValue) const
{
    return iCopy.GetKeyValue(aGroup, aKey, aValue);
}

void PreferencesCopy::SetKeyValue(const QString& aGroup, const QString& aKey, const QVariant& aValue)
{
    if (aGroup.isEmpty() || aKey.isEmpty())
        return;
    iCopy.SetKeyValue(aGroup, aKey, aValue);
    iChanges.append({aGroup, aKey, aValue, false});
}

void PreferencesCopy::SetKeyValue(const QString& aGroup, const QString& aKey, const QString& aValue)
{
    // The explicit QVariant selects the other overload; passing the string as it is would call
    // this function again without end.
    SetKeyValue(aGroup, aKey, QVariant(aValue));
}

void PreferencesCopy::RemoveKey(const QString& aGroup, const QString& aKey)
{
    if (aGroup.isEmpty() || aKey.isEmpty())
        return;
    iCopy.RemoveKey(aGroup, aKey);
    iChanges.append({aGroup, aKey, QVariant(), true});
}
