#pragma once

#include "AvailableLocales.h"
#include "CommonPreferencesDialog.h"

#include <QList>

class IProxyPasswordStorage;
class QLabel;
class QPushButton;
class QTabWidget;

// The preferences window. Interim least form: the constructor with the
// values the main window hands over, the signals, the restart options and
// the no-internet view, on two tabs; the settings pages themselves come
// with the program's settings dialogs.
class PreferencesDialog : public CommonPreferencesDialog
{
    Q_OBJECT

public:
    struct VersionInformation
    {
        QString currentVersion;
        QString latestVersion;
        bool updateAvailable = false;
        bool betaUpdate = false;
        bool runningBeta = false;
    };

    PreferencesDialog(const QString& aPreferencesFile, const QList<AvailableLocales::LocalePair>& aLocales,
                      const VersionInformation& aVersion, quint16 aBrowserChannelPort, bool aKept, bool aNoInternet,
                      IProxyPasswordStorage* aProxyPasswordStorage, bool aMovable, bool aApplicationBusy,
                      bool aAutoCaching, QWidget* aParent = nullptr);

    void EnableApplicationRestartOptions(bool aBusy, bool aAutoCaching);
    void SetNoInternetState(bool aNoInternet);
    // True after a connection test installed proxy settings that were not
    // saved; cleared when the settings are saved.
    bool IsProxyUnsaved() const { return iProxyUnsaved; }
    void SetProxyUnsaved(bool aUnsaved) { iProxyUnsaved = aUnsaved; }

    QString PreferencesFile() const { return iPreferencesFile; }
    VersionInformation Version() const { return iVersion; }
    quint16 BrowserChannelPort() const { return iPort; }
    bool Kept() const { return iKept; }
    bool NoInternet() const { return iNoInternet; }
    IProxyPasswordStorage* ProxyPasswordStorage() const { return iProxyPasswordStorage; }
    bool ApplicationBusy() const { return iBusy; }
    bool AutoCaching() const { return iAutoCaching; }
    QTabWidget* Tabs() const { return iTabs; }
    QPushButton* TestButton() const { return iTestButton; }
    QPushButton* UploadLogsButton() const { return iUploadLogsButton; }
    QLabel* NoInternetLabel() const { return iNoInternetLabel; }

    void onSaveSettings() override {}

protected:
    void SetEndTimeMinimum(const QTime&) override {}
    void UpdateHeaderSettings() override {}
    int CalculateHeaderFrameHeight() override { return 0; }
    void RetranslateUi() override {}

signals:
    void linkClicked(QString aLink);
    void requestRestartApplication();
    void clearAppCache();
    void emptyCache();

private:
    QString iPreferencesFile;
    VersionInformation iVersion;
    quint16 iPort = 0;
    bool iKept = false;
    bool iNoInternet = false;
    IProxyPasswordStorage* iProxyPasswordStorage = nullptr;
    bool iBusy = false;
    bool iAutoCaching = false;
    bool iProxyUnsaved = false;
    QTabWidget* iTabs = nullptr;
    QWidget* iConnectionsTab = nullptr;
    QPushButton* iTestButton = nullptr;
    QPushButton* iUploadLogsButton = nullptr;
    QLabel* iNoInternetLabel = nullptr;
};
