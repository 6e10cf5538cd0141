#pragma once

#include "AvailableLocales.h"
#include "CommonPreferencesDialog.h"

#include <QList>

class QComboBox;
class QPushButton;

// The first-run settings dialog. Interim least form: the language choice and
// a Save button that emits store (without restart, with the chosen locale
// when it differs from the current one); the full settings pages come with
// the program's settings dialogs.
class DefaultSettingsDialog : public CommonPreferencesDialog
{
    Q_OBJECT

public:
    DefaultSettingsDialog(const QString& aPreferencesPath, const QList<AvailableLocales::LocalePair>& aLocales,
                          QWidget* aParent = nullptr);

    QString PreferencesPath() const { return iPreferencesPath; }
    QList<AvailableLocales::LocalePair> Locales() const { return iLocales; }
    QComboBox* LocaleBox() const { return iLocaleBox; }
    QPushButton* SaveButton() const { return iSaveButton; }

private slots:
    void onSave();

private:
    QString iPreferencesPath;
    QList<AvailableLocales::LocalePair> iLocales;
    QString iCurrentLocale;
    QComboBox* iLocaleBox = nullptr;
    QPushButton* iSaveButton = nullptr;
};
