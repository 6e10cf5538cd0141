#pragma once

#include "AvailableLocales.h"
#include "CommonPreferencesDialog.h"

#include <QList>

// The first-run settings dialog. Interim least form (name, constructor,
// inherited signals) until the settings and dialogs of the program are built.
class DefaultSettingsDialog : public CommonPreferencesDialog
{
    Q_OBJECT

public:
    DefaultSettingsDialog(const QString& aPreferencesPath, const QList<AvailableLocales::LocalePair>& aLocales,
                          QWidget* aParent = nullptr);

    QString PreferencesPath() const { return iPreferencesPath; }

private:
    QString iPreferencesPath;
};
