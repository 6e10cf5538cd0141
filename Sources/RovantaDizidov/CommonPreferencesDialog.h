#pragma once

#include "AvailableLocales.h"
#include "PreferencesCopy.h"
#include "RoundDialog.h"

#include <QList>
#include <QPair>
#include <QTime>
#include <QVector>

class QAbstractButton;
class QComboBox;
class QTimeEdit;

// The base of the two settings dialogs (the first-run settings dialog and the
// preferences window). It holds the in-memory copy of "prefs.ini" that every
// control is read from and written to until the subclass saves it, the list
// of interface languages, and the operations that bind one control to one
// key. A dialog of this family ends in exactly one of two ways, each
// reported once: store() after a save, or closeDialog() when dismissed
// (Escape released after its press reached the dialog, or the window
// closed). An Escape that closes an open drop-down list, or a box over the
// dialog, closes only that. It never closes or deletes itself.
//
// Start at log-in is shown from the login-item helper (LoginItemQuery); when
// the helper cannot tell, the box shows the stored Notifications/StartAtBoot
// and the login item is changed at save only when the user changed the box.
class CommonPreferencesDialog : public RoundDialog
{
    Q_OBJECT

public:
    enum RestartOptions
    {
        NoRestart = 0,
        RestartApplication = 1,
        NothingToApply = 2
    };
    Q_ENUM(RestartOptions)

    // The locales are copied; the dialog keeps no pointer into the caller's list.
    CommonPreferencesDialog(const QString& aPrefsFilePath, const QList<AvailableLocales::LocalePair>& aLocales,
                            bool aMovable, QWidget* aParent = nullptr);
    ~CommonPreferencesDialog() override;

    // The one-hour rule of the end time: aStart + 1 h, or aStart itself from 23:00 on.
    static QTime MinimumTime(const QTime& aStart);

    const QString& PrefsFilePath() const { return iPrefsFilePath; }
    QList<AvailableLocales::LocalePair> Locales() const;
    int InitialLocaleIndex() const { return iInitialLocaleIndex; }
    bool IsCloseNotified() const { return iCloseNotified; }
    const PreferencesCopy& Settings() const { return iSettings; }

signals:
    void store(CommonPreferencesDialog::RestartOptions aRestartApplication, QString aNewLocale);

public slots:
    virtual void onSaveSettings() = 0;
    void onStartTimeEditFinished();

protected:
    virtual void SetEndTimeMinimum(const QTime& aStartTime) = 0;
    virtual void UpdateHeaderSettings() = 0;
    virtual int CalculateHeaderFrameHeight() = 0;
    virtual void RetranslateUi() = 0;

    void keyPressEvent(QKeyEvent* aEvent) override;
    void keyReleaseEvent(QKeyEvent* aEvent) override;
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;
    void closeEvent(QCloseEvent* aEvent) override;
    void changeEvent(QEvent* aEvent) override;

    void UpdateStartAtBootCheckbox(QAbstractButton* aBox);
    void WriteStartAtBootKey(QAbstractButton* aBox);
    void SetLocalesComboBox(QComboBox* aBox);
    void SetUpdateOptionComboBox(QComboBox* aBox);
    void WriteUpdateOptionKey(QComboBox* aBox);
    void SetCacheEnabledCheckbox(QAbstractButton* aBox);
    void WriteCacheEnabledKey(QAbstractButton* aBox);
    void WriteEnableAlertsKey(QAbstractButton* aBox);
    void UpdateAutoDownloadsControls(QAbstractButton* aBox, QTimeEdit* aStart, QTimeEdit* aEnd, bool aCacheEnabled);
    bool SetAutoDownloadsCheckbox(QAbstractButton* aBox, QTimeEdit* aStart, QTimeEdit* aEnd, bool aCacheEnabled);
    void WriteAutoDownloadsKey(QAbstractButton* aBox, QTimeEdit* aStart, QTimeEdit* aEnd);
    bool HasAutoDownloadsService() const;
    // The stored inactivity days ("1" to "120") and false, or "100" and true
    // when the value is missing, bad or aForceDefault is set.
    QPair<QString, bool> GetUserInactivityDays(bool aForceDefault) const;
    void SetCloseNotified() { iCloseNotified = true; }
    // A save that failed: the dialog stays open and can still be dismissed.
    void ClearCloseNotified() { iCloseNotified = false; }
    // Writes the copy to "prefs.ini" (only the keys the dialog set or
    // removed). On failure logs an error and tells the user; false then.
    bool WritePreferencesFile();

    PreferencesCopy iSettings;
    QVector<AvailableLocales::LocalePair*> iLocales;
    bool iCloseNotified = false;
    int iInitialLocaleIndex = -1;

private:
    QString iPrefsFilePath;
    // The login item as the helper answered at opening (Failed: unknown).
    int iLoginItemAtOpening = -1;
    bool iStartAtBootShown = false;
    // An open drop-down list (or other pop-up) of this dialog.
    bool OwnsOpenPopup() const;
    // Whether the object is a widget in a pop-up of this dialog (open or
    // just closed).
    bool IsOwnPopup(const QObject* aObject) const;

    // An Escape press reached the dialog itself (not an open list or box)
    // and its release has not come yet. Both flags are set anew at every
    // Escape's shortcut override, so neither outlives the Escape it was for.
    bool iEscapePressed = false;
    // The Escape being pressed closed an open list of the dialog.
    bool iEscapeClosedList = false;
};
