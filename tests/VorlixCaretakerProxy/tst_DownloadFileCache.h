/*
 * Builds cache folders on disk out of small XML helpers and opens a DownloadFileCache on them, so
 * that its queries, copies and removals can be checked against known files. A test writes item
 * elements with Url() and Muid() into the status file and adds the content and response files with
 * Touch(). It then calls Open(), after which the shared iCache pointer is used. That order
 * matters, as a file changed after Open() tests something else: content that no longer fits the
 * record already read.
 */
#pragma once

// The download cache without a network; the test's sources are split by
// concern (tst_DownloadFileCache.cpp: its folder, status file, folder
// maintenance, removals and progress report; tst_DownloadFileCacheQueries.cpp:
// the queries of the relay and the copy of the application's installer).
#include "CachedItem.h"
#include "DownloadFileCache.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

using Pairs = QList<CachedItem::MuidPair>;

inline const QString kA = QStringLiteral("http://h/a.bin");
inline const QString kB = QStringLiteral("http://h/b.bin");
inline const QString kC = QStringLiteral("http://h/c.bin");
// Here ".md5" stands in a folder name and in the middle of the file name, but not at the end.
inline const QString kD = QStringLiteral("http://h/sums.md5/d.md5.bin");

// A "url" element of a status file.
inline QByteArray Url(int aIndex, const QString& aHref, qint64 aContentLength, qint64 aCacheLength, int aStatus,
                      const QByteArray& aChildren = QByteArray(), const QByteArray& aExtra = QByteArray())
{
    // Each arg() replaces the lowest numbered marker left, so the calls must follow the numbers.
    // Nothing is escaped, so an address with an ampersand must arrive already escaped.
    return QStringLiteral("<url index=\"%1\" href=\"%2\" contentLength=\"%3\" cacheLength=\"%4\" statusCode=\"%5\" ")
               .arg(aIndex).arg(aHref).arg(aContentLength).arg(aCacheLength).arg(aStatus).toUtf8()
           + aExtra + ">" + aChildren + "</url>";
}

inline QByteArray Muid(const char* aType, const char* aMuid)
{
    return QByteArray("<muid type=\"") + aType + "\">" + aMuid + "</muid>";
}

class tst_DownloadFileCache : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void names_data();
    void names();
    void urls_data();
    void urls();
    void checksumEntryUrls_data();
    void checksumEntryUrls();
    void newItemNumbers();
    void newItemNumbersAcrossRestarts();
    void lookupByUrl();
    void prepareCache();
    void statusFileRoundTrip();
    void statusFileReading();
    void statusFileDamaged();
    void checkedFileEndsAtItsLimit();
    void bytesBeyondTheRecordedLength_data();
    void bytesBeyondTheRecordedLength();
    void statusFileWriteFailureKeepsEverything();
    void statusWritesNeverGoBack();
    void folderCheck();
    void cleanCacheFolder();
    void removals();
    void cleanCacheByAge();
    void report();
    void jobStatus();
    void freeSpace();
    void queries();
    void installerPath_data();
    void installerPath();
    void copyInstaller();
    void checkedInstallerCopy_data();
    void checkedInstallerCopy();
    void relayQueriesFromAnotherThread();
    void relayPathsWhileTheFolderMoves();

private:
    QString Folder() const { return iDir.filePath(QStringLiteral("cache")); }
    void WriteStatus(const QByteArray& aUrls, const QByteArray& aRootAttributes = QByteArray());
    void Touch(const QStringList& aNames, const QByteArray& aData = QByteArray("x"));
    DownloadFileCache* Open();
    QStringList Files() const;

    // Lives as long as the test object, so files left by one data row can meet the next one.
    QTemporaryDir iDir;
    DownloadFileCache* iCache = nullptr;
};
