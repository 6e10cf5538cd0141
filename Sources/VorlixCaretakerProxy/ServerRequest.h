#pragma once

#include "TlsTrust.h"
#include "VorlixCaretakerProxyExport.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QMutex>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslError>
#include <QSslKey>
#include <QString>
#include <QUrl>

#include <memory>

class NetworkAccessManager;
class RegisteredTimer;

// An observer of every finished exchange (none is registered by the system).
class VORLIXCARETAKERPROXY_EXPORT IServerRequestInspector
{
public:
    virtual bool InspectRequest(const QDateTime& aSendTime, QNetworkReply* aReply, const QByteArray& aBody,
                                bool aUseResponseCache) = 0;
    virtual ~IServerRequestInspector();
};

// At most one inspector for the whole process; the first one wins.
class VORLIXCARETAKERPROXY_EXPORT ServerRequestInspectorHook
{
public:
    static bool RegisterInspector(IServerRequestInspector* aInspector);
    static void UnregisterInspector();
    static IServerRequestInspector* GetInspector();

    static IServerRequestInspector* iInspector;
    static QMutex iMutex;
};

// The system's one HTTP client object. One instance sends one GET, POST or
// HEAD through the shared NetworkAccessManager and keeps what came back (the
// status, the response headers with lower-cased names, the body, the error
// code and text). It adds User-Agent, Accept, If-Modified-Since and extra
// headers, trusts the system's certificate authorities and the shipped root
// certificate on https (certificate errors end the exchange), can present a
// client certificate, can let the in-memory response cache answer, follows
// 301/302/307 redirects within one scheme when asked (at most
// kMaxRedirects in a row; credentials and a POST body do not follow a
// redirect to another origin), and limits the wait for the first sign of an
// answer. The whole exchange may be given a deadline too (SetReplyDeadline):
// the first-answer time-out stops at the headers, and a server that then
// trickles its body would otherwise hold the exchange open for good. An
// answer whose body is larger than the maximum body size is refused as soon
// as that shows: at its headers when its Content-Length says so, else at the
// byte that passes the limit; nothing more of it is read
// (UnknownContentError, BodyTooLarge()). A subclass may refuse an answer by
// its content as it arrives (CheckChunk), and a redirect before it is
// followed (CheckRedirect). Every exchange that is not aborted
// ends with done(); unresponsive() comes first when the network failed, the
// server never answered, the answer did not end by the deadline or it was
// refused.
//
// A request object serves one exchange (with its redirects) and is then
// deleted; SendRequest again only after done() or Abort(). It may be deleted
// at any moment: a running exchange is then aborted without a signal. Its
// answer belongs to the network access manager; when that goes first (its
// owner was deleted or replaced it), the exchange ends from the event loop
// like one that could not be sent: UnknownNetworkError, unresponsive(),
// done().
class VORLIXCARETAKERPROXY_EXPORT ServerRequest : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDefaultTimeout = 20000;
    static constexpr int kMaxRedirects = 10;
    // The most body bytes kept in memory; a larger answer ends the exchange.
    static constexpr qint64 kDefaultMaximumBodySize = qint64(1) << 30;
    // The most received bytes the network layer keeps for this request.
    static constexpr qint64 kReadBufferSize = qint64(1) << 20;
    // The most memory set aside at once for an announced body.
    static constexpr qint64 kMaximumReservation = qint64(256) << 20;
    // The shipped root certificate, in the resources folder.
    static constexpr const char* kRootCertificateFile = TlsTrust::kRootCertificateFile;

    explicit ServerRequest(QObject* parent);
    ServerRequest(bool aUseResponseCache, QObject* parent);
    ~ServerRequest() override;

    void SetTimeout(int aMilliseconds) { iTimeout = aMilliseconds; }
    // The most the whole exchange may take, from SendRequest to the last
    // byte of the answer, redirects included; 0 (the default): no bound.
    // Past it the exchange ends like one that got no first answer in time:
    // TimeoutError, unresponsive(), then done(). Set before SendRequest.
    void SetReplyDeadline(int aMilliseconds) { iReplyDeadline = aMilliseconds; }
    void SetLastModified(const QString& aLastModified) { iLastModified = aLastModified; }
    void AddHeader(const QString& aName, const QString& aValue);
    void AddUserAgent(const QString& aUserAgent);
    void AddSSLCertificate(const QSslCertificate& aCertificate, const QSslKey& aKey);
    void SetMaximumBodySize(qint64 aBytes) { iMaximumBodySize = aBytes; }
    // A null accept means "application/xml", a null method "get".
    void SendRequest(NetworkAccessManager* aManager, const QUrl& aUrl, const char* aAccept, const char* aMethod,
                     const QByteArray& aBody, bool aFollowRedirects);
    void Abort();

    const QByteArray& Body() const { return iBody; }
    int StatusCode() const { return iStatusCode; }
    int ErrorCode() const { return iErrorCode; }
    const QString& ErrorString() const { return iErrorString; }
    const QString& LastModified() const { return iLastModified; }
    const QString& URl() const { return iUrl; }
    bool ResponseReceived() const { return iResponseReceived; }
    // Whether the last answer was refused for its size.
    bool BodyTooLarge() const { return iBodyTooLarge; }
    QByteArray GetHeader(const char* aName) const;
    // "[name:value] " per response header in name order, secrets replaced.
    QByteArray ReportAllHeaders();
    qint64 ContentLength();

    static QString UserFriendlyErrorString(QNetworkReply::NetworkError aError);

signals:
    void done();
    void unresponsive();

protected slots:
    virtual void onMetaDataChanged();
    virtual void onReadyRead();
    virtual void onError(QNetworkReply::NetworkError aError);
    virtual void onSSLError(QList<QSslError> aErrors);
    virtual void onRequestFinished();
    virtual void onTimer();

private slots:
    void onReplyDestroyed();
    void onDeadline();

protected:
    // Called once per chunk read, before the chunk is appended.
    virtual void ReportBytesRead(qint64 aBytes);
    // Called once per chunk read, with its bytes, before the chunk is
    // appended; aOffset counts the bytes of this answer's body before it (0
    // for the first chunk of every answer, a redirect's included). A text
    // returned refuses the answer at once: nothing more of it is read and
    // the exchange ends as an unanswered one (UnknownContentError with that
    // text, unresponsive(), then done()). The base accepts every chunk.
    virtual QString CheckChunk(qint64 aOffset, const char* aData, qint64 aCount);
    // Called before a redirect is followed (the exchange follows redirects
    // and the answer has one of the redirect statuses), with the URL of that
    // answer, its Location as written and the redirects already followed in
    // this exchange. A text returned refuses the redirect: nothing is sent
    // to its target and the exchange ends as an unanswered one
    // (UnknownContentError with that text, unresponsive(), then done()).
    // The base refuses none; its own rules then apply (same scheme, at most
    // kMaxRedirects).
    virtual QString CheckRedirect(const QUrl& aFrom, const QString& aLocation, int aRedirects);

    void StartTimer();
    void StopTimer();
    QNetworkReply* Reply() const { return iReply; }
    // For a subclass that judges the answer itself (a local file that cannot
    // be written turns a good answer into a failed one).
    void SetStatusCode(int aStatusCode) { iStatusCode = aStatusCode; }
    // For a subclass that ends an exchange itself, before or instead of
    // sending it: the outcome done() then reports.
    void SetError(int aErrorCode, const QString& aErrorString)
    {
        iErrorCode = aErrorCode;
        iErrorString = aErrorString;
    }
    // For a subclass that moves the body elsewhere as it arrives: empties
    // Body() but keeps its memory for the next chunk. The bytes already
    // received still count when the end of the answer is checked.
    void ClearBody() { iBody.resize(0); }
    // For such a subclass: onReadyRead reads one piece of at most this size
    // per call (instead of everything available in pieces of 1024 bytes)
    // and sets no memory aside for the announced length; the subclass
    // calls it again while the answer has bytes available.
    void SetStreamChunk(qint64 aBytes) { iStreamChunk = aBytes; }

private:
    void Send(NetworkAccessManager* aManager, const QUrl& aUrl, bool aRedirect);
    QNetworkReply* GiveUpReply();
    bool Redirect(QNetworkReply* aReply);
    bool BodyCutShort();
    // Ends the exchange on an answer larger than the maximum body size.
    void RefuseBody(const char* aOperation);
    // Ends the exchange as an unanswered one: the answer is dropped, the
    // error is UnknownContentError with the text, unresponsive(), done().
    void EndRefused(const QString& aErrorString);
    void StartDeadline();
    void StopDeadline();
    QByteArray Function(const char* aOperation) const;

    QByteArray iBody;
    qint64 iReceived = 0; // body bytes of the current answer, also those moved out of iBody
    qint64 iStreamChunk = 0;
    QByteArray iChunk;
    QMap<QByteArray, QByteArray> iResponseHeaders;
    int iStatusCode = 0;
    int iErrorCode = 0;
    bool iResponseReceived = false;
    QPointer<QNetworkReply> iReply;
    // Counts the exchanges started and given up: an end reported from the
    // event loop belongs to the exchange it was posted for.
    quint32 iExchange = 0;
    QPointer<RegisteredTimer> iTimer;
    QPointer<RegisteredTimer> iDeadline;
    int iReplyDeadline = 0;
    QByteArray iAccept;
    QByteArray iMethod;
    QByteArray iRequestBody;
    QString iUrl;
    QString iLastModified;
    QString iErrorString;
    QByteArray iUserAgent;
    int iTimeout = kDefaultTimeout;
    QMap<QByteArray, QByteArray> iExtraHeaders;
    QDateTime iSendTime;
    bool iFollowRedirects = false;
    bool iUseResponseCache = false;
    std::unique_ptr<QPair<QSslKey, QSslCertificate>> iClientIdentity;
    int iRedirects = 0;
    qint64 iMaximumBodySize = kDefaultMaximumBodySize;
    bool iBodyTooLarge = false;
};
