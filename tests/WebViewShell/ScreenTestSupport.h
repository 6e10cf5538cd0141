#pragma once
// Helpers for the screen tests: a preferences folder of its own, the
// recording window levels, and a translator whose texts a test sets.
#include "FakeWindowLevels.h"
#include "PlatformFactory.h"
#include "SystemConfig.h"

#include <QHash>
#include <QSettings>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include <memory>

// SystemConfig's user folders in a temporary folder; prefs.ini written with
// Set().
class PrefsFolder
{
public:
    PrefsFolder() { SystemConfig::SetTestPath(iDir.path()); }
    ~PrefsFolder() { SystemConfig::SetTestPath(QString()); }
    void Set(const QString& aKey, const QVariant& aValue)
    {
        QSettings settings(SystemConfig::GetPrefsIniPath(), QSettings::IniFormat);
        settings.setValue(aKey, aValue);
    }
    QVariant Get(const QString& aKey) const
    {
        QSettings settings(SystemConfig::GetPrefsIniPath(), QSettings::IniFormat);
        return settings.value(aKey);
    }
    QString Path() const { return iDir.path(); }

private:
    QTemporaryDir iDir;
};

// The fake window levels installed for the object's lifetime.
class RecordedLevels
{
public:
    RecordedLevels()
        : iLevels(std::make_shared<Platform::FakeWindowLevels>())
        , iGuard(iLevels)
    {
    }
    Platform::FakeWindowLevels& operator*() { return *iLevels; }
    Platform::FakeWindowLevels* operator->() { return iLevels.get(); }

private:
    std::shared_ptr<Platform::FakeWindowLevels> iLevels;
    Platform::ScopedFactory<Platform::WindowLevels> iGuard;
};

// A translator that answers the texts a test gives it, by context and source
// text; installing or removing it sends every widget a language change.
class TableTranslator : public QTranslator
{
public:
    void Add(const char* aContext, const char* aSource, const QString& aTranslation)
    {
        iTable.insert(QString::fromLatin1(aContext) + QLatin1Char('|') + QString::fromUtf8(aSource), aTranslation);
    }
    bool isEmpty() const override { return iTable.isEmpty(); }
    QString translate(const char* aContext, const char* aSource, const char* = nullptr, int = -1) const override
    {
        return iTable.value(QString::fromLatin1(aContext) + QLatin1Char('|') + QString::fromUtf8(aSource));
    }

private:
    QHash<QString, QString> iTable;
};
