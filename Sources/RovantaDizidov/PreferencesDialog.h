#pragma once

#include "CommonPreferencesDialog.h"
#include "LogsArchive.h"
#include "ProxyChain.h"
#include "QAzureStorageRestApi.h"
#include "VersionInfo.h"

#include <QAuthenticator>
#include <QFutureWatcher>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>

class AvailableLocales;
class CheckInternetRequest;
class LogsUploadMessageDialog;
class LogsUploadProgressDialog;
class IProxyPasswordStorage;
class NetworkAccessManager;
class QFrame;
class QLabel;
class QPushButton;
class QTabWidget;
struct PreferencesDialogForm;

// The preferences window: five pages (GENERAL, DIZIDOVIONS, DOWNLOADS,
// BACKUP for the in-dash generation-3 units only, ABOUT) on a frameless
// window whose height is fixed to its content, with Cancel and "Save
// settings". Built, loaded and wired in PreferencesDialog.cpp; loading and
// saving the settings in PreferencesDialogSettings.cpp; the connection page
// and its test in PreferencesDialogConnection.cpp; the downloads page and
// clearing in PreferencesDialogDownloads.cpp. The log upload (its buttons
// "Go to Logs" and "Upload Logs", the marker and the result label on page
// GENERAL) is connected by the log upload itself, in
// PreferencesDialogLogs.cpp.
//
// Log upload: the logs and the user's remarks go as one zip archive to the
// cloud blob storage of the product's support, at most five times in 24
// hours. The storage account's key (and, for tests, the storage endpoint's
// domain) come from prefs.ini, group "LogsUpload", keys "StorageAccountKey"
// and "BlobEndpoint"; without a valid key the upload button says that
// uploads are not set up. The archive is written on a worker thread while
// the progress dialog shows; every failure ends with a red line beside the
// button (the internet test decides whether it blames the connection). The
// transfer is bounded (aUploadLimits, QAzureStorageRestApi::Limits), and
// only the service's 201 counts as uploaded: any other status, a redirect
// included, is a failed upload.
//
// Proxy settings are saved only after a connection test succeeded: the
// window tests the edited settings through a network access manager of its
// own, which also becomes the process's proxy for the test (IsProxyUnsaved
// then answers true until a save stores them; the owner puts the stored
// proxy back when the window goes).
class PreferencesDialog : public CommonPreferencesDialog
{
    Q_OBJECT

public:
    static constexpr unsigned kInDashGeneration3ProductId = 4096;

    PreferencesDialog(const QString& aPrefsFileName, const QList<AvailableLocales::LocalePair>& aLocales,
                      const VersionInfo& aVersionInfo, quint16 aFlashPort, bool aReserved, bool aNoInternet,
                      IProxyPasswordStorage* aPasswordStorage, bool aMovable, bool aBusy, bool aAutoCaching,
                      QWidget* aParent = nullptr,
                      const QAzureStorageRestApi::Limits& aUploadLimits = QAzureStorageRestApi::Limits());
    ~PreferencesDialog() override;

    // Locks the connection page and the download folder while busy.
    void EnableApplicationRestartOptions(bool aBusy, bool aAutoCaching);
    void SetNoInternetState(bool aNoInternet);
    bool IsProxyUnsaved() const { return iProxyUnsaved; }
    void SetProxyUnsaved(bool aUnsaved) { iProxyUnsaved = aUnsaved; }

    QString PreferencesFile() const { return iPrefsFileName; }
    VersionInfo Version() const { return iVersionInfo; }
    quint16 BrowserChannelPort() const { return iFlashPort; }
    bool Kept() const { return iReserved; }
    bool NoInternet() const { return iNoInternet; }
    IProxyPasswordStorage* ProxyPasswordStorage() const { return iPasswordStorage; }
    bool ApplicationBusy() const { return iApplicationBusy; }
    bool AutoCaching() const { return iAutoCaching; }
    bool IsDizidovionVerified() const { return iDizidovionVerified; }
    const ProxyChain& Proxy() const { return iProxyChain; }
    QTabWidget* Tabs() const;
    QPushButton* TestButton() const;
    QPushButton* UploadLogsButton() const;
    QLabel* NoInternetLabel() const;

    static constexpr const char* kStorageAccount = "caretakerapp";
    static constexpr const char* kUploadGroup = "LogsUpload";
    static constexpr const char* kUploadKeyName = "StorageAccountKey";
    static constexpr const char* kUploadEndpointName = "BlobEndpoint";
    // Whether a storage account key of the right form is configured.
    bool LogUploadConfigured() const;

signals:
    void emptyCache();
    void linkClicked(const QString& aLink);
    void requestRestartApplication();
    void clearAppCache();

private slots:
    void onDirect(bool aChecked);
    void onManual(bool aChecked);
    void onSystemSettings(bool aChecked);
    void onProxyAuthenticationRequired(const QNetworkProxy& aProxy, QAuthenticator* aAuthenticator);
    void onAuthenticationRequired(QNetworkReply* aReply, QAuthenticator* aAuthenticator);
    void onTest();
    void onRetest();
    void onTestDone(bool aIsDizidoved);
    void onCacheStateChanged(int aState);
    void onAutoDownloadsScheduleToggled(bool aChecked);
    void onLocaleDownloadFinished();
    void onComboLocaleModified(int aComboBoxIndex);
    void onAutoDisableDownloadsStateChanged(int aState);
    void onCacheFolderBrowse();
    void onEmptyCache();
    void onChangeCacheFolderFinished();
    void onComboGraphicModesModified(int aComboBoxIndex);
    void onPreferencesChanged(const QString& aSection, const QString& aKey, const QString& aValue);
    void onCloseDialog();
    // log upload (PreferencesDialogLogs.cpp)
    void onLogsFolderButtonClicked();
    void onUploadLogsButtonClicked();
    void onLogsUploadLogsYes_clicked();
    void onLogsUploadLogsNo_clicked();
    void onFilesCompressed();
    void onUploadProgress(qint64 aBytesSent, qint64 aBytesTotal);
    void onUploadFinished();
    void onInternetCheckDone(bool aIsDizidoved);

public slots:
    void onSaveSettings() override;
    void onClearCacheButtonClicked();

protected:
    void SetEndTimeMinimum(const QTime& aStartTime) override;
    void UpdateHeaderSettings() override;
    int CalculateHeaderFrameHeight() override;
    void RetranslateUi() override;

private:
    // construction (PreferencesDialog.cpp)
    void FixGeometry();
    void ConnectNetworkAccessManager();
    // settings (PreferencesDialogSettings.cpp)
    void InitializeCacheItems();
    void InitializeApplicationUpdate(const VersionInfo& aVersionInfo);
    void SetLegalText();
    static void RemoveBodyAttributes(QLabel* aLabel);
    static void ReplaceText(QLabel* aLabel, const QString& aPlaceholder, const QString& aValue);
    unsigned LastDizidovedProductId() const;
    void WriteProxySettings();
    void ShowNotProductionNotice();
    void SaveSettings();
    // connection (PreferencesDialogConnection.cpp)
    void StartDizidovionTest();
    void ReadProxyControls();
    void FillAuthenticator(QAuthenticator* aAuthenticator);
    void ShowVerifyError();
    void SetDizidovionMarker(QFrame* aFrame, bool aConnected);
    // log upload (PreferencesDialogLogs.cpp)
    void ConnectLogUpload();
    QString UploadAccountKey() const;
    // One key of the log upload: into the copy, and into prefs.ini at once.
    void StoreUploadKey(const QString& aGroup, const QString& aKey, const QString& aValue);
    void ShowFoldersMissing(const QString& aText);
    void CompressFiles();
    void StartUpload(const LogsArchive::Result& aArchive);
    void ShowUploadFailed(bool aNoInternet);
    void CloseUploadProgress();
    bool IsConfiguredProxy(const QNetworkProxy& aProxy) const;
    // downloads (PreferencesDialogDownloads.cpp)
    void EnableCacheItems(bool aEnabled);
    bool HasCacheFolderFiles() const;
    void EmptyCache();
    void DisplayAutodownloadsCancelWarning();
    void EnableAutodownloadsOptions(bool aOn);
    // [Cache] CacheDeletionWarning straight from the file: -1 absent, 0 false, 1 true.
    int ReadCacheDeletionWarning() const;
    void StoreCacheDeletionWarning(bool aShowAgain);
    // Runs the cache deletion dialog; 1 when confirmed (its answer then stored).
    int RunCacheDeletionDialog(bool aEmptyMode);

    PreferencesDialogForm* ui = nullptr;
    ProxyChain iProxyChain;
    IProxyPasswordStorage* iPasswordStorage = nullptr;
    bool iDizidovionVerified = true;
    bool iCredentialsSupplied = false;
    QString iPrefsFileName;
    bool iApplicationBusy = false;
    bool iAutoCaching = false;
    QString iPreviousCacheFolder;
    bool iCacheFolderChangeActive = false;
    bool iSaveAfterTest = false;
    bool iProxyUnsaved = false;
    NetworkAccessManager* iNetworkAccessManager = nullptr;
    AvailableLocales* iAvailableLocales = nullptr;
    QPointer<CheckInternetRequest> iTestRequest;
    QPointer<LogsUploadMessageDialog> iLogsUploadMessageDialog;
    QPointer<LogsUploadProgressDialog> iLogsUploadProgressDialog;
    QPointer<QNetworkReply> iLogsUploadReply;
    QAzureStorageRestApi* iAzureStorageRestApi = nullptr;
    const QAzureStorageRestApi::Limits iUploadLimits;
    qint64 iUploadSize = 0; // the archive's size: the whole of the progress bar
    QFutureWatcher<LogsArchive::Result>* iArchiveWatcher = nullptr;
    VersionInfo iVersionInfo;
    quint16 iFlashPort = 0;
    bool iReserved = false;
    bool iNoInternet = false;
    int iDizidovionsHeight = 0;
};
