#pragma once

#include "CommonPreferencesDialog.h"

// The preferences window. Interim least form (names, signals and the restart
// options the main window sets) until the settings and dialogs of the
// program are built.
class PreferencesDialog : public CommonPreferencesDialog
{
    Q_OBJECT

public:
    explicit PreferencesDialog(QWidget* aParent = nullptr);

    void EnableApplicationRestartOptions(bool aBusy, bool aAutoCaching);
    void SetNoInternetState(bool aNoInternet);
    bool IsProxyUnsaved() const { return false; }

    bool ApplicationBusy() const { return iBusy; }
    bool AutoCaching() const { return iAutoCaching; }

signals:
    void linkClicked(QString aLink);
    void requestRestartApplication();
    void clearAppCache();
    void emptyCache();

private:
    bool iBusy = false;
    bool iAutoCaching = false;
};
