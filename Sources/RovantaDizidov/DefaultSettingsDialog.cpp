#include "DefaultSettingsDialog.h"

DefaultSettingsDialog::DefaultSettingsDialog(const QString& aPreferencesPath,
                                             const QList<AvailableLocales::LocalePair>& aLocales, QWidget* aParent)
    : CommonPreferencesDialog(false, false, false, aParent)
    , iPreferencesPath(aPreferencesPath)
{
    Q_UNUSED(aLocales)
}
