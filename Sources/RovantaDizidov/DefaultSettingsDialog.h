#pragma once

#include "CommonPreferencesDialog.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QTimeEdit;
class QVBoxLayout;
class QWidget;

// The first-run settings dialog: start at log-in, downloads on this
// computer, the automatic-download window and the interface language (update
// alerts and the update-check interval are built but hidden, and saved with
// their loaded values). "Ok" saves everything to "prefs.ini" and emits
// store(0 or 1, locale); Escape or closing the window emits closeDialog().
// Modal, movable, centred on the default screen.
class DefaultSettingsDialog : public CommonPreferencesDialog
{
    Q_OBJECT

public:
    DefaultSettingsDialog(const QString& aPreferencesPath, const QList<AvailableLocales::LocalePair>& aLocales,
                          QWidget* aParent = nullptr);
    ~DefaultSettingsDialog() override;

    void ShowDialogAndFixGeometry(const QRect& aTrayIconRect) override;

    QString PreferencesPath() const { return PrefsFilePath(); }
    QPushButton* SaveButton() const;

public slots:
    void onSaveSettings() override;
    void onEnableCacheStateChanged(int aState);
    void onAutoDownloadsScheduleToggled(bool aChecked);

protected:
    void SetEndTimeMinimum(const QTime& aStartTime) override;
    void UpdateHeaderSettings() override;
    int CalculateHeaderFrameHeight() override;
    void RetranslateUi() override;

private:
    struct Form;
    Form* ui = nullptr;
    bool iAutoDownloadsReset = false;
};
