#pragma once

#include "VorlixCaretakerCoreExport.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class AutoDownloadsContent;
class NetworkAccessManager;
class ServerRequest;

// One series of requests over a list of device MUIDs against one service,
// with one combined result.
//
// Count mode (SendNextRequest): GET <service>/<MUID>/count, a plain-text
// integer; the series stops at the first MUID with new items or the first
// failure. Automatic mode (SendNextAutoRequest): GET <service>/<MUID>, an
// Atom feed whose contents give AutoDownloadsContent objects; a failure for
// one device does not stop the series, an authorisation failure does. The
// MUID is percent-encoded as one path segment.
//
// One request is in flight at a time (a child ServerRequest with the
// response cache, 30000 ms for the first response, redirects followed).
// done() comes once per series; Stop() ends it without done().
//
// Ownership of the contents: this object creates the AutoDownloadsContent
// objects and hands them over with UrlsToDownload(); it never deletes one it
// has handed over, not even in its destructor. The owner (the core manager)
// frees them once it has passed their URLs to the download cache. A content
// that a broken feed left unfinished, or that a new content type replaced
// before it was finished, is never handed over and is freed here at once.
//
// Main thread only.
class VORLIXCARETAKERCORE_EXPORT CheckForNewItems : public QObject
{
    Q_OBJECT

public:
    enum Status
    {
        NothingNew = 0,
        NewItems = 1,
        AutoDownloads = 2,
        Failed = 3
    };

    enum ErrorKind
    {
        NoError = 0,
        NotAnInteger = 1,
        BadFeed = 2,
        RequestFailed = 3,
        NotAuthorized = 4
    };

    struct Result
    {
        qint32 errorCode = 0;
        qint32 statusCode = 0;
        qint32 errorKind = NoError;
        qint32 status = NothingNew;
        QString errorString;
        QByteArray response;
    };

    // Wait for the first response of each request.
    static constexpr int kRequestTimeout = 30000;

    // aMUIDs: the MUIDs separated by ":" (empty parts kept); empty: none.
    CheckForNewItems(NetworkAccessManager* aManager, const QString& aServiceUrl, const QString& aMUIDs,
                     QObject* aParent);
    ~CheckForNewItems() override;

    bool SendNextRequest(bool aEmitDone);
    bool SendNextAutoRequest(bool aEmitDone);
    const Result& NewItemsStatus() const { return iResult; }
    const QList<AutoDownloadsContent*>& UrlsToDownload() const { return iContents; }
    void Stop();

    // The request URL for one MUID.
    QUrl RequestUrl(const QString& aMUID, bool aCount) const;
    // Tests shorten the wait for the first response.
    void SetRequestTimeout(int aMilliseconds) { iTimeout = aMilliseconds; }

signals:
    void done();

public slots:
    void onNewItemsDone();
    void onAutoDownloadsDone();

private:
    void Send(bool aCount);
    void ParseUpdatesXML(const QByteArray& aBody, const QString& aMUID);

    NetworkAccessManager* iNetworkAccess;
    QString iServiceUrl;
    QStringList iMUIDs;
    qint32 iNextIndex = 0;
    Result iResult;
    QList<AutoDownloadsContent*> iContents;
    int iTimeout = kRequestTimeout;
};
