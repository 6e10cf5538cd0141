#pragma once

#include "RoundDialog.h"

// Base of the preferences window and the first-run settings dialog.
// Interim least form (names, constructor, signal) until the settings and
// dialogs of the program are built.
class CommonPreferencesDialog : public RoundDialog
{
    Q_OBJECT

public:
    enum RestartOptions
    {
        StoreWithoutRestart = 0,
        RestartApplication = 1,
        LocaleOnly = 2
    };
    Q_ENUM(RestartOptions)

    CommonPreferencesDialog(bool aFadeOnLeave, bool aCloseWhenFaded, bool aMovable, QWidget* aParent = nullptr);

signals:
    void store(CommonPreferencesDialog::RestartOptions aRestartApplication, QString aNewLocale);
};
