/*
 * Translates a fixed table of texts when called and stores each under its key in the user's native
 * settings; the holder ends the object through Release.
 */
#include "UserSettings.h"

#include "Log.h"
#include "ProgramNames.h"

#include <QCoreApplication>
#include <QSettings>

UserSettings::UserSettings(QObject* aParent)
    : QObject(aParent)
{
}

UserSettings::~UserSettings() = default;

void UserSettings::AddUpdaterAppStrings()
{
    struct Text
    {
        const char* key;
        const char* source;
    };
    // QT_TRANSLATE_NOOP only marks the literals for extraction; its context must equal the one
    // passed to translate below.
    static const Text kTexts[] = {
        {"strInstallIn_0", QT_TRANSLATE_NOOP("QObject", "Installing update.")},
        {"strInstallFailed_0", QT_TRANSLATE_NOOP("QObject", "Installation failed")},
        {"strInstallFailedWith_0", QT_TRANSLATE_NOOP("QObject", "Installation failed with error:")},
        {"strUserCancelled_0", QT_TRANSLATE_NOOP("QObject", "User cancelled Authorization")},
        {"strRovantaDizidovWill_0", QT_TRANSLATE_NOOP("QObject", "Rovanta Dizidov will open the installer folder")},
        {"strRovantaDizidovUpdater_0", QT_TRANSLATE_NOOP("QObject", "Rovanta Dizidov Updater")},
    };
    // Explicit names keep the store independent of the application name, which main changes during
    // startup.
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, OrganizationName(), ApplicationDisplayName());
    store.beginGroup(QStringLiteral("RVLUpdater"));
    const int count = int(sizeof kTexts / sizeof kTexts[0]);
    for (int i = 0; i < count; ++i) {
        // Without a matching translation this yields the English source text.
        const QString text = QCoreApplication::translate("QObject", kTexts[i].source);
        if (i + 1 < count)
            RD_TRACE_AS(RD_CLASS_FUNCTION(this, "AddUpdaterAppStrings"),
                        QStringLiteral("Id %1 string %2").arg(QLatin1String(kTexts[i].key), text));
        store.setValue(QLatin1String(kTexts[i].key), text);
    }
    store.endGroup();
}

void UserSettings::Release()
{
    // The object must come from new and not be used afterwards; a QObject parent forgets it here.
    delete this;
}
