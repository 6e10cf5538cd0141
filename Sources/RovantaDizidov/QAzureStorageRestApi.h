#pragma once

#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

// How long a blob upload may stall and how much of the service's answer is
// read. The defaults are the program's; tests shorten them.
struct BlobTransferLimits
{
    int stallMs = 60000;          // nothing sent for this long while the file goes out
    int answerMs = 60000;         // the whole answer, from the moment the file was sent
    qint64 answerBytes = 64 * 1024;
};

// Uploads one local file as a blob into a container of a storage account of
// the cloud blob storage service: one Put Blob request over https, signed
// with the account's Shared Key.
//
// - UploadFile() reads the whole file into memory (the request body), sends
//   the request through the client's own network access manager (which
//   follows the process's default proxy) and hands the reply back at once;
//   the caller follows its uploadProgress/finished signals, reads the outcome
//   from it and deletes it (deferred). The reply's upload progress counts
//   the bytes sent; its total is no more than that (the body's size travels
//   only in the Content-Length header), so a caller that shows a share takes
//   the file's size as the whole. A file that cannot be opened gives a
//   null reply, a warning "Failed to read the file <path>" and no traffic.
// - The request goes to "https://<account>.<endpoint domain>/<container>/
//   <blob>", the blob name percent-encoded ("/" kept); the signed resource
//   names the blob as given. The endpoint domain may carry a port
//   ("blob.example.localhost:8443"); empty means kDefaultEndpointDomain.
// - Headers in this order: Authorization ("SharedKey <account>:<signature>"),
//   x-ms-date, x-ms-version ("2019-12-12"), Content-Length, x-ms-blob-type.
// - The account key (base64 text) never reaches a log line; the
//   Authorization value is logged as "SharedKey <account>:***".
// - Server certificates are checked against the program's trusted
//   authorities (TlsTrust); certificate errors are never ignored.
// - The transfer is bounded (Limits): it fails (the reply is aborted,
//   OperationCanceledError, with a warning that says why) when nothing moves
//   for stallMs while the body goes out, when the whole answer has not come
//   answerMs after the last byte went out, or when the answer is larger than
//   answerBytes (refused at its Content-Length or as it arrives; no more of
//   it is read). Redirects are not followed: a 3xx ends the transfer as it
//   is. Only 201 (Created) means the blob was stored; the caller checks it.
// Destroying the client destroys its network access manager and any reply
// still in flight (such an upload ends without a finished signal).
// Main thread only.
class QAzureStorageRestApi : public QObject
{
    Q_OBJECT

public:
    static constexpr const char* kApiVersion = "2019-12-12";
    static constexpr const char* kDefaultEndpointDomain = "blob.core.windows.net";

    using Limits = BlobTransferLimits;

    QAzureStorageRestApi(const QString& aAccountName, const QString& aAccountKey, const QString& aContainerName,
                         QObject* aParent = nullptr, const QString& aEndpointDomain = QString(),
                         const Limits& aLimits = Limits());
    ~QAzureStorageRestApi() override;

    QNetworkReply* UploadFile(const QString& aFilePath, const QString& aBlobName, const QString& aBlobType);

    // "https://<account>.<domain>/<container>/<blob>" and, when the query
    // parameters are not empty, "?" and them.
    QString GenerateUrl(const QString& aBlobName, const QString& aQueryParameters) const;
    // "SharedKey <account>:<base64 HMAC-SHA256 of the string to sign>". A
    // content length of 0 is signed as an empty line, as the service expects.
    QString GenerateAutorizationHeader(const QString& aVerb, qint64 aContentLength, const QString& aCanonicalHeaders,
                                       const QString& aCanonicalResource) const;
    // The string to sign: the 14 texts joined with line feeds.
    static QString GenerateHeader(const QString& aVerb, const QString& aContentEncoding,
                                  const QString& aContentLanguage, const QString& aContentLength,
                                  const QString& aContentMD5, const QString& aContentType, const QString& aDate,
                                  const QString& aIfModifiedSince, const QString& aIfMatch,
                                  const QString& aIfNoneMatch, const QString& aIfUnmodifiedSince,
                                  const QString& aRange, const QString& aCanonicalHeaders,
                                  const QString& aCanonicalResource);
    // The current UTC time as "ddd, dd MMM yyyy hh:mm:ss GMT" in English.
    static QString GetRfc1123Date();

    QString AccountName() const { return iAccountName; }
    QString ContainerName() const { return iContainerName; }
    QString EndpointDomain() const { return iEndpointDomain; }
    QNetworkAccessManager* AccessManager() const { return iNetworkAccessManager; }

private:
    const QString iApiVersion;
    const QString iAccountName;
    const QString iAccountKey;
    const QString iContainerName;
    const QString iEndpointDomain;
    const Limits iLimits;
    QNetworkAccessManager* iNetworkAccessManager;
};
