#pragma once

#include "ServerRequest.h"
#include "VorlixCaretakerCoreExport.h"

#include <QFile>
#include <QString>

class NetworkAccessManager;

// Downloads one file with a GET and stores it in a local file.
//
// The date of the copy already held is sent as If-Modified-Since, but only
// while that copy exists: a 304 then leaves it alone. The answer body goes
// into "<name>.part" beside the target while it arrives, opened at the
// headers of the final answer only (not at a followed redirect, not at a
// 304). When the exchange ends without a network error and with status 200,
// the part file replaces the target in one rename, so the target is never
// seen half written and a stopped download never leaves a cut copy behind.
// Any other end removes the part file; a network error (an HTTP error
// answer included) also removes the target.
//
// The target is the path passed in or, when that is empty, the last segment
// of the URL (fully decoded) with the locale worked in, in the user data
// folder (LocaleFilename). A name that is not a plain file name or that is
// one of the program's own files (DownloadPolicy) is not written: a
// warning, and status 406 as for a file that cannot be opened. Only http
// and https URLs are requested; another ends the exchange with error
// ProtocolUnknownError without a request (done() follows from the event
// loop).
//
// After done(): ErrorCode() 0 when the transfer succeeded; StatusCode() 200
// when the file was written, 304 when the copy held is current, 406 when
// the file could not be opened or written, else the HTTP status;
// LastModified() the answer's Last-Modified (after 200) or the date sent
// (after 304); FileName() the target's name.
//
// One object serves one download; its user deletes it after done(). A user
// that gives up calls Abort() and then RemovePartialFile(), or simply
// deletes the object (the part file goes with it). Main thread only.
class VORLIXCARETAKERCORE_EXPORT FileDownLoader : public ServerRequest
{
    Q_OBJECT

public:
    FileDownLoader(NetworkAccessManager* aManager, const QString& aLocale, const QString& aUrl,
                   const QString& aTargetPath, const QString& aPreviousLastModified, QObject* aParent);
    ~FileDownLoader() override;

    void SendRequestForFileDownload();

    QString FileName() const;
    const QString& Locale() const { return iLocale; }
    // The URL as passed in (URl() is the one last requested, after redirects).
    const QString& FileUrl() const { return iFileUrl; }
    const QString& PreviousLastModifiedDate() const { return iPreviousLastModified; }
    // Chooses the target's name once and returns it.
    QString LocaleFilename();
    // The part file being written ("<target>.part"); empty before the
    // headers of the final answer.
    QString PartFileName() const;
    // Closes and deletes the part file (after Abort()).
    void RemovePartialFile();

    // The name LocaleFilename would choose, without choosing it.
    QString TargetFileName() const;

protected slots:
    void onMetaDataChanged() override;
    void onReadyRead() override;
    void onRequestFinished() override;

private slots:
    void onDone();
    void onRefused();

private:
    // The name taken from the URL, with the locale worked in.
    QString UrlFileName() const;
    // Whether the target may be written: a path passed in as a whole, a
    // name from the URL as a plain name in the user data folder.
    bool MayWriteTarget(QString* aWhy = nullptr) const;
    bool OpenPart();
    void Finish();

    NetworkAccessManager* iManager;
    QString iLocale;
    QString iFileUrl;
    QFile iTarget;
    QFile iPart;
    QString iPreviousLastModified;
    bool iTargetGiven = false;
    bool iHeadersSeen = false;   // the final answer's headers arrived
    bool iWriteFailed = false;   // the part file could not be opened or written
    bool iAnswerEnded = false;   // the answer ended (not a time-out or a limit)
    bool iFinished = false;
};
