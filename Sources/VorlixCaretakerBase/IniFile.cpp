/*
 * Keeps one QSettings object on an INI file and hands its values out as text. Each keyed access
 * enters the group, works on the key and leaves the group again, so between calls the object
 * stands at the root. Reads sync before looking and writes sync after changing, while Merge only
 * changes the object in memory and leaves the sync to a later call. GetTimeFromPrefs works on any
 * settings interface and uses no state of this class.
 */
#include "IniFile.h"

#include "IniFormat.h"
#include "Log.h"
#include "LogRedaction.h"
#include "SystemConfig.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSettings>
#include <QSize>
#include <QStringList>

namespace RVL_GLOBALS {
const char* const gAutoDownloadsStartTime = "AutoDownloadsStart";
const char* const gAutoDownloadsEndTime = "AutoDownloadsEnd";
}

IniFile::IniFile(const QString& aPath)
{
    if (!aPath.isEmpty())
        Open(aPath);
}

// The copy opens its own QSettings on the same file and format, because each object deletes its
// own pointer; a shared one would be deleted twice. A copy of an unopened object is unopened too.
IniFile::IniFile(const IniFile& aOther)
    : IIniFileBase()
{
    if (aOther.iSettings)
        iSettings = new QSettings(aOther.iSettings->fileName(), aOther.iSettings->format());
}

IniFile& IniFile::operator=(const IniFile& aOther)
{
    // Without this check a self-assignment would delete the settings whose file name it is about
    // to read.
    if (this == &aOther)
        return *this;
    delete iSettings;
    iSettings = nullptr;
    if (aOther.iSettings)
        iSettings = new QSettings(aOther.iSettings->fileName(), aOther.iSettings->format());
    return *this;
}

IniFile::~IniFile()
{
    delete iSettings;
}

// Overwrites iSettings without deleting it, so it may run only while none is open: from the
// constructor, from SetFilePath after its delete, and from Merge on an unopened object.
void IniFile::Open(const QString& aPath)
{
    iSettings = new QSettings(aPath, IniFormat::Format());
}

void IniFile::SetFilePath(const QString& aPath)
{
    RD_DEBUG(QStringLiteral("The file is %1").arg(aPath));
    if (iSettings) {
        RD_DEBUG(QStringLiteral("Clear the old settings first."));
        delete iSettings;
        iSettings = nullptr;
    }
    Open(aPath);
}

QString IniFile::GetFileName() const
{
    return iSettings ? iSettings->fileName() : QString();
}

bool IniFile::GetKeyValue(const QString& aGroup, const QString& aKey, QString& aValue) const
{
    // A key needs a name (the settings layer refuses an empty one).
    if (!iSettings || aKey.isEmpty())
        return false;
    iSettings->beginGroup(aGroup);
    iSettings->sync();
    const QVariant value = iSettings->value(aKey, QVariant());
    // SettingValue writes the text it returns to the trace log, so a secret key goes through
    // SettingText, which does not.
    const QString text = LogRedaction::IsSecretSettingName(aKey) ? SettingText(value) : SettingValue(value);
    bool found = false;
    // Empty text alone cannot tell a missing key from one stored empty, as in "name="; contains is
    // asked only in that case.
    if (!text.isEmpty() || iSettings->contains(aKey)) {
        aValue = text;
        found = true;
        RD_TRACE(QStringLiteral("The key is %1 value is %2").arg(aKey, LoggableValue(aKey, text)));
    }
    // The QSettings object outlives this call; without endGroup the next call's group would be
    // looked up inside this one.
    iSettings->endGroup();
    return found;
}

void IniFile::SetKeyValue(const QString& aGroup, const QString& aKey, const QVariant& aValue)
{
    if (!iSettings)
        return;
    if (aKey.isEmpty()) {
        RD_WARNING(QStringLiteral("a key without a name in group \"%1\" is not stored").arg(aGroup));
        return;
    }
    iSettings->beginGroup(aGroup);
    iSettings->setValue(aKey, aValue);
    iSettings->sync();
    iSettings->endGroup();
}

void IniFile::RemoveKey(const QString& aGroup, const QString& aKey)
{
    // An empty key would remove the whole group.
    if (!iSettings || aKey.isEmpty())
        return;
    iSettings->beginGroup(aGroup);
    iSettings->remove(aKey);
    iSettings->sync();
    iSettings->endGroup();
}

// Walks the top-level groups and the keys directly in them; keys outside any group and keys in
// sub-groups are not visited. With "Cache" as aOverwriteGroup, an incoming A=1 in Cache replaces a
// stored A=2, while B=1 in another group is taken only when this file has no B there.
bool IniFile::Merge(const QString& aFileToMerge, const QString& aOverwriteGroup)
{
    RD_DEBUG(QStringLiteral("File to merge is %1").arg(aFileToMerge));
    if (!iSettings)
        Open(SystemConfig::GetPrefsIniPath());
    // QFileInfo reports size 0 for a file that does not exist, so a missing file ends here as
    // well.
    if (QFileInfo(aFileToMerge).size() < 1) {
        RD_WARNING(QStringLiteral("The file to merge is empty"));
        return false;
    }

    QSettings other(aFileToMerge, IniFormat::Format());
    other.setFallbacksEnabled(false);
    bool written = false;
    const QStringList groups = other.childGroups();
    for (const QString& group : groups) {
        other.beginGroup(group);
        // Both objects enter the same group, so a bare key name means the same setting on either
        // side.
        iSettings->beginGroup(group);
        const bool overwrite = (group == aOverwriteGroup);
        const QStringList keys = other.childKeys();
        for (const QString& key : keys) {
            const QVariant value = other.value(key);
            if (overwrite) {
                RD_DEBUG(QStringLiteral("Overwrite (if existing) setting value %1 for key %2, section %3")
                             .arg(LoggableValue(key, SettingText(value)), key, group));
                iSettings->setValue(key, value);
                written = true;
            } else if (!iSettings->contains(key)) {
                // A key this file has, even with an empty value, keeps it.
                RD_DEBUG(QStringLiteral("setting value %1 for key %2, section %3").arg(LoggableValue(key, SettingText(value)), key, group));
                iSettings->setValue(key, value);
                written = true;
            }
        }
        iSettings->endGroup();
        other.endGroup();
    }
    return written;
}

bool IniFile::ToBool(const QString& aText)
{
    return aText.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

QString IniFile::ToString(bool aValue)
{
    return aValue ? QStringLiteral("true") : QStringLiteral("false");
}

QString IniFile::SettingText(const QVariant& aValue)
{
    QString text;
    // A null value, such as one read from "@Invalid()", keeps the empty text.
    if (!aValue.isNull()) {
        switch (aValue.userType()) {
        case QMetaType::Bool:
            text = ToString(aValue.toBool());
            break;
        case QMetaType::Int:
            text = QString::number(aValue.toInt());
            break;
        case QMetaType::UInt:
            text = QString::number(aValue.toUInt());
            break;
        case QMetaType::ULongLong:
            text = QString::number(aValue.toULongLong());
            break;
        case QMetaType::QString:
            text = aValue.toString();
            break;
        case QMetaType::QStringList:
            // The file text "a, b" is read as a list and comes out here as "a b".
            text = aValue.toStringList().join(QLatin1Char(' '));
            break;
        case QMetaType::QDateTime:
            text = aValue.toDateTime().toString(Qt::TextDate);
            break;
        case QMetaType::QSize: {
            const QSize size = aValue.toSize();
            // The same form IniFormat writes: 800 by 600 gives "@Size(800 600)".
            text = QStringLiteral("@Size(%1 %2)").arg(size.width()).arg(size.height());
            break;
        }
        case QMetaType::QByteArray:
            break;
        // A type without a case, a double for example, gives empty text; only its type number is
        // logged.
        default:
            RD_TRACE(QStringLiteral("type is %1").arg(aValue.userType()));
            break;
        }
    }
    return text;
}

QString IniFile::SettingValue(const QVariant& aValue, bool)
{
    const QString text = SettingText(aValue);
    RD_TRACE(QStringLiteral("the return value is %1").arg(text));
    return text;
}

QString IniFile::LoggableValue(const QString& aKey, const QString& aText)
{
    return LogRedaction::IsSecretSettingName(aKey) ? LogRedaction::Secret(aText) : aText;
}

QTime IniFile::GetTimeFromPrefs(const IIniFileBase& aFile, const QString& aGroup, const QString& aKey)
{
    QString text;
    aFile.GetKeyValue(aGroup, aKey, text);
    // Decides between the written time and the default. "7:30" leaves it true with 7 and 30. "7"
    // fails on the absent minute and takes the default. "24:00" has a readable hour, so it stays
    // true while hour is -1, and QTime is built from invalid parts.
    bool parsed = false;
    int hour = -1;
    int minute = -1;
    if (!text.isEmpty()) {
        const QStringList parts = text.split(QLatin1Char(':'), Qt::KeepEmptyParts);
        // Splitting with KeepEmptyParts gives at least one part, so at(0) exists; value(1) below
        // gives an empty string when there is no ":".
        const uint h = parts.at(0).toUInt(&parsed, 10);
        if (parsed && h <= 23) {
            hour = int(h);
            // A bare hour without a minute part reads as unreadable.
            const int m = parts.value(1).toInt(&parsed, 10);
            minute = (parsed && m >= 0 && m <= 59) ? m : -1;
        }
    }
    if (parsed)
        return QTime(hour, minute, 0, 0);
    if (aKey == QLatin1String(RVL_GLOBALS::gAutoDownloadsStartTime))
        return QTime(16, 0);
    return QTime(20, 0);
}
