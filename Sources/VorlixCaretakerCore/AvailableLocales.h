#pragma once

#include "VorlixCaretakerCoreExport.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

class CaretakerConfiguration;
class FileDownLoader;
class NetworkAccessManager;

// "LastModified": the last part of the preferences keys
// Environment/<locale>.<file number>.LastModified that hold the date of each
// downloaded translation file.
extern VORLIXCARETAKERCORE_EXPORT const char* const gKeyTranslationLastModified;

// The user-interface languages the configuration feed offers, with the URLs
// of their translation files, and the keeper of those files in the user data
// folder.
//
// GetTranslationFile(locale) makes a locale's files current: it downloads
// them one after the other (file 0 the program's, file 1 the web UI's) with
// the date stored for each, so unchanged files are answered 304, and ends
// every series with exactly one localeReady(). Retryable network errors are
// retried at once, at most 11 times since the last good answer; other
// failures are logged (0x020000B5, 0x020000B4) and end the series.
//
// Asked for another locale while a series runs whose files are not in
// place, the running download is abandoned silently and the new series
// starts; asked for the same locale, the running series is left to finish.
//
// The object owns its entries (LocalePair) and its download (a child).
// DisconnectDownload() detaches it before its owner deletes it. Main thread
// only.
class VORLIXCARETAKERCORE_EXPORT AvailableLocales : public QObject
{
    Q_OBJECT

public:
    struct LocaleItem
    {
        QString name;
        QString language;
        QStringList urls;
        QString version;
    };

    struct LocalePair : LocaleItem
    {
        QString locale;
    };

    // The most retries of one file since the last good answer.
    static constexpr int kMaxRetries = 11;

    // Copies every given entry; the given ones stay with the caller.
    AvailableLocales(NetworkAccessManager* aManager, const QVector<LocalePair*>& aLocales, QObject* aParent);
    ~AvailableLocales() override;

    // Replaces the entries by those of a parsed feed: one per locale that has
    // both a translation and a locale-table row.
    void CreateVector(const CaretakerConfiguration& aConfiguration);
    const QVector<LocalePair*>& GetVector() const { return iLocales; }
    int IndexofLocale(const QString& aLocale);
    // True when a download was started.
    bool GetTranslationFile(const QString& aLocale);
    QString GetTranslationFileVersion(const QString& aLocale);
    static bool NeedResendRequest(int aErrorCode);
    bool CanRestart() const { return iRestartAllowed; }
    void ResetAccessManager(NetworkAccessManager* aManager) { iNetworkAccess = aManager; }
    void ClearLocales();
    // Disconnects every signal of this object and abandons a running
    // download (its part file is deleted). The object is not used after.
    void DisconnectDownload();
    QString LastModifiedDate(const QString& aLocale, int aFileNumber) const;
    void UpdateLastModifiedDate(const QString& aLocale, int aFileNumber, const QString& aDate);
    // Starts one download and makes it the running one.
    FileDownLoader* SendTranslationRequest(const QString& aUrl, const QString& aLocale, const QString& aLastModified);

signals:
    void localeReady();
    void preferencesChanged(const QString& aSection, const QString& aKey, const QString& aValue);

public slots:
    void onDownloadLocaleFile();

private:
    bool FilesInPlace(const LocalePair& aEntry) const;
    void AbandonDownload();
    void FinishSeries();
    static QString DateKey(const QString& aLocale, int aFileNumber);

    NetworkAccessManager* iNetworkAccess;
    QVector<LocalePair*> iLocales;
    bool iRestartAllowed = true;
    FileDownLoader* iDownload = nullptr;
    int iFileNumber = 0;
    int iRetries = 0;
};
