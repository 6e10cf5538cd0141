/*
 * Uploads a file as a blob with one signed PUT request. UploadFile() reads the file, builds the
 * canonical headers and resource, has GenerateAutorizationHeader() sign them, and sends the bytes
 * through a RequestBody device. WatchTransfer() then ties a timer and a size check to the reply.
 * The account data and limits are fixed at construction, and each reply owns its own body and
 * timer, so uploads do not share progress. What is signed and what is sent must come from the same
 * values, or the service refuses the request.
 */
#include "QAzureStorageRestApi.h"

#include "Log.h"
#include "NetReply.h"
#include "TlsTrust.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {
// Used both to set the header and to recognise it in the debug listing, so the masking there
// cannot miss it through a different spelling.
const QByteArray kAuthorization = QByteArrayLiteral("Authorization");

// The request body, read into memory. The network stack moves a
// Content-Length header of its own making behind every other header; with a
// body whose size only the Content-Length header tells (a sequential device
// that can still start over for a resend), the header stays where the
// request puts it.
class RequestBody : public QIODevice
{
public:
    RequestBody(const QByteArray& aContent, QObject* aParent)
        : QIODevice(aParent)
        , iContent(aContent)
    {
        // Opened here because the network stack needs a readable device. Unbuffered keeps
        // QIODevice from reading ahead, so iPosition matches what was handed out and reset()
        // leaves no stale bytes behind.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return true; }
    // The unread rest plus whatever the base class holds: 10 bytes with 4 read gives 6.
    qint64 bytesAvailable() const override { return iContent.size() - iPosition + QIODevice::bytesAvailable(); }
    // QIODevice refuses to rewind a sequential device; this override allows it, so the body can be
    // sent again from its first byte.
    bool reset() override
    {
        iPosition = 0;
        return true;
    }

protected:
    // Hands out at most the remaining bytes: with 10 bytes, position 8 and room for 4, it copies
    // 2. At the end it returns -1, because 0 on a sequential device would mean that more may come
    // later. An empty body gives -1 at once.
    qint64 readData(char* aData, qint64 aMaxSize) override
    {
        const qint64 count = qMin(aMaxSize, qint64(iContent.size()) - iPosition);
        if (count <= 0)
            return -1;
        memcpy(aData, iContent.constData() + iPosition, size_t(count));
        iPosition += count;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const QByteArray iContent;
    qint64 iPosition = 0;
};

// Keeps one upload within its limits: a timer that runs while the body goes
// out (restarted by every progress) and then once for the whole answer, and
// the answer's size. Lives as the reply's child.
void WatchTransfer(QNetworkReply* aReply, qint64 aBodySize, const QAzureStorageRestApi::Limits& aLimits)
{
    // Written out because a free function has no object to take the class name from; the lambda
    // keeps its own copy, as it runs after this function has returned.
    const QByteArray function("QAzureStorageRestApi::UploadFile");
    // The timer and the size check can both come here; once the reply has finished, its result is
    // left as it is.
    auto fail = [aReply, function](const QString& aReason) {
        if (aReply->isFinished())
            return;
        RD_WARNING_AS(function.constData(), QStringLiteral("The upload is given up: %1").arg(aReason));
        NetReply::Abort(aReply);
    };
    // Received bytes wait in the network layer only up to the limit (and
    // one more, which shows that the answer is larger).
    aReply->setReadBufferSize(aLimits.answerBytes + 1);
    auto* timer = new QTimer(aReply);
    timer->setSingleShot(true);
    // Shared by the timeout and progress handlers, which outlive this call. An empty body counts
    // as sent from the start, so the wait for the answer begins without any progress signal.
    auto bodySent = std::make_shared<bool>(aBodySize == 0);
    QObject::connect(timer, &QTimer::timeout, aReply, [fail, bodySent, aLimits] {
        fail(*bodySent ? QStringLiteral("no whole answer %1 ms after the file was sent").arg(aLimits.answerMs)
                       : QStringLiteral("nothing was sent for %1 ms").arg(aLimits.stallMs));
    });
    // For a 1000-byte body, progress of 400 restarts the stall time; progress of 1000 sets the
    // flag and starts the answer time. Later signals return early, so they cannot prolong the wait
    // for the answer.
    QObject::connect(aReply, &QNetworkReply::uploadProgress, timer,
                     [timer, bodySent, aBodySize, aLimits](qint64 aSent, qint64) {
                         if (*bodySent)
                             return;
                         *bodySent = aSent >= aBodySize;
                         timer->start(*bodySent ? aLimits.answerMs : aLimits.stallMs);
                     });
    // Checks the announced length first, then the bytes waiting. Without a Content-Length,
    // announced stays false and only the second test counts. With the default limit 65536 bytes
    // pass and 65537 fail.
    auto checkSize = [aReply, fail, aLimits] {
        bool announced = false;
        const qint64 length = aReply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&announced);
        if ((announced && length > aLimits.answerBytes) || aReply->bytesAvailable() > aLimits.answerBytes)
            fail(QStringLiteral("the answer is larger than %1 bytes").arg(aLimits.answerBytes));
    };
    // The headers come before the content, so an answer announced as too large ends before its
    // body is read.
    QObject::connect(aReply, &QNetworkReply::metaDataChanged, timer, checkSize);
    QObject::connect(aReply, &QNetworkReply::readyRead, timer, checkSize);
    // Without this, a timer still running would fire on a reply that is already done.
    QObject::connect(aReply, &QNetworkReply::finished, timer, &QTimer::stop);
    // Started before any progress, so the first stall period also covers connecting: a host that
    // never responds ends the upload too.
    timer->start(*bodySent ? aLimits.answerMs : aLimits.stallMs);
}

// The Authorization value as it may appear in a log line: the scheme and
// the account, never the signature.
QString LoggableAuthorization(const QString& aAccountName)
{
    return QStringLiteral("SharedKey %1:***").arg(aAccountName);
}
} // namespace

// The key is kept as base64 text and decoded at each signing. An empty endpoint domain falls back
// to the default one here, so the other methods can rely on iEndpointDomain being set.
QAzureStorageRestApi::QAzureStorageRestApi(const QString& aAccountName, const QString& aAccountKey,
                                           const QString& aContainerName, QObject* aParent,
                                           const QString& aEndpointDomain, const Limits& aLimits)
    : QObject(aParent)
    , iApiVersion(QString::fromLatin1(kApiVersion))
    , iAccountName(aAccountName)
    , iAccountKey(aAccountKey)
    , iContainerName(aContainerName)
    , iEndpointDomain(aEndpointDomain.isEmpty() ? QString::fromLatin1(kDefaultEndpointDomain) : aEndpointDomain)
    , iLimits(aLimits)
    , iNetworkAccessManager(new QNetworkAccessManager(this))
{
}

QAzureStorageRestApi::~QAzureStorageRestApi()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "~QAzureStorageRestApi"), QStringLiteral("Enter."));
    // The manager is also a child of this object, so QObject's destructor deletes it right after
    // this body and the deferred deletion lapses. A pointer from AccessManager() must not be used
    // after that.
    iNetworkAccessManager->deleteLater();
}

// The C locale keeps day and month names in English whatever the user's language. The time is
// already UTC, so "GMT" is simply appended; hh runs from 00 to 23, as the format has no AM/PM
// part.
QString QAzureStorageRestApi::GetRfc1123Date()
{
    return QLocale::c().toString(QDateTime::currentDateTimeUtc(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss"))
        + QStringLiteral(" GMT");
}

// The blob name keeps its slashes as virtual folders: "logs/a b.txt" becomes "logs/a%20b.txt". The
// container is a single path segment, so a slash in it would be encoded as %2F.
QString QAzureStorageRestApi::GenerateUrl(const QString& aBlobName, const QString& aQueryParameters) const
{
    const QByteArray function = Log::ClassFunction(this, "GenerateUrl");
    RD_TRACE_AS(function.constData(), QStringLiteral("Enter."));
    const QByteArray keep("/");
    QString url = QStringLiteral("https://") + iAccountName + QLatin1Char('.') + iEndpointDomain + QLatin1Char('/')
        + QString::fromLatin1(QUrl::toPercentEncoding(iContainerName)) + QLatin1Char('/')
        + QString::fromLatin1(QUrl::toPercentEncoding(aBlobName, keep));
    // Appended as given: the caller does the escaping and leaves out the leading "?".
    if (!aQueryParameters.isEmpty())
        url += QLatin1Char('?') + aQueryParameters;
    RD_DEBUG_AS(function.constData(), QStringLiteral("The Request url is %1").arg(url));
    return url;
}

// The place of a value tells its meaning, so an empty text must stay as an empty line. Fourteen
// texts give 13 line feeds between them and none at the end; aCanonicalHeaders may hold several
// lines itself.
QString QAzureStorageRestApi::GenerateHeader(const QString& aVerb, const QString& aContentEncoding,
                                             const QString& aContentLanguage, const QString& aContentLength,
                                             const QString& aContentMD5, const QString& aContentType,
                                             const QString& aDate, const QString& aIfModifiedSince,
                                             const QString& aIfMatch, const QString& aIfNoneMatch,
                                             const QString& aIfUnmodifiedSince, const QString& aRange,
                                             const QString& aCanonicalHeaders, const QString& aCanonicalResource)
{
    return QStringList{aVerb,       aContentEncoding,   aContentLanguage, aContentLength,    aContentMD5,
                       aContentType, aDate,             aIfModifiedSince, aIfMatch,          aIfNoneMatch,
                       aIfUnmodifiedSince, aRange,      aCanonicalHeaders, aCanonicalResource}
        .join(QLatin1Char('\n'));
}

QString QAzureStorageRestApi::GenerateAutorizationHeader(const QString& aVerb, qint64 aContentLength,
                                                         const QString& aCanonicalHeaders,
                                                         const QString& aCanonicalResource) const
{
    const QByteArray function = Log::ClassFunction(this, "GenerateAutorizationHeader");
    RD_TRACE_AS(function.constData(), QStringLiteral("Enter."));
    RD_TRACE_AS(function.constData(), QStringLiteral("theCanonicalHeader is %1").arg(aCanonicalHeaders));
    RD_TRACE_AS(function.constData(), QStringLiteral("theCanonicalizedResource is %1").arg(aCanonicalResource));

    // The service signs an empty body's length as an empty line, not "0".
    const QString length = aContentLength == 0 ? QString() : QString::number(aContentLength);
    // For a 512-byte PUT this is "PUT", three line feeds, "512", nine line feeds, the canonical
    // headers, one line feed and the resource. The date slot is empty because the date is signed
    // as x-ms-date among the canonical headers. A request header that has a slot here must be
    // passed in it once it is sent.
    const QString stringToSign = GenerateHeader(aVerb, QString(), QString(), length, QString(), QString(), QString(),
                                                QString(), QString(), QString(), QString(), QString(),
                                                aCanonicalHeaders, aCanonicalResource);
    // Despite its label, this logs the text to be signed, not the signature; the key plays no part
    // in it yet.
    RD_TRACE_AS(function.constData(), QStringLiteral("theSignature is %1").arg(stringToSign));

    // The HMAC takes the decoded key bytes, not their base64 text. Its 32-byte result becomes 44
    // base64 characters.
    const QByteArray key = QByteArray::fromBase64(iAccountKey.toUtf8());
    const QString signature = QString::fromLatin1(
        QMessageAuthenticationCode::hash(stringToSign.toUtf8(), key, QCryptographicHash::Sha256).toBase64());
    RD_TRACE_AS(function.constData(), QStringLiteral("The SharedKey is %1:%2").arg(iAccountName, QStringLiteral("***")));
    return QStringLiteral("SharedKey %1:%2").arg(iAccountName, signature);
}

// Returns before anything has been sent; the transfer runs from the event loop. Null comes back
// only when the file cannot be opened, so the caller must test for it before connecting signals.
QNetworkReply* QAzureStorageRestApi::UploadFile(const QString& aFilePath, const QString& aBlobName,
                                                const QString& aBlobType)
{
    const QByteArray function = Log::ClassFunction(this, "UploadFile");
    RD_TRACE_AS(function.constData(), QStringLiteral("Enter."));
    RD_DEBUG_AS(function.constData(), QStringLiteral("File is %1, Container is %2, Blob name is %3, Blob type is %4")
                                          .arg(aFilePath, iContainerName, aBlobName, aBlobType));

    QFile file(aFilePath);
    if (!file.open(QIODevice::ReadOnly)) {
        RD_WARNING_AS(function.constData(), QStringLiteral("Failed to read the file %1").arg(aFilePath));
        return nullptr;
    }
    const QByteArray body = file.readAll();
    file.close();
    // Taken from the bytes read, not from the file's size, so the header, the signature and the
    // body agree even if the file grows meanwhile.
    const qint64 contentLength = body.size();

    // One date for the header and the signature.
    const QString date = GetRfc1123Date();
    // The service expects these names in lower case and sorted, one per line, so a further x-ms-
    // header must be inserted at its alphabetical place and also set on the request.
    const QString canonicalHeaders =
        QStringLiteral("x-ms-blob-type:%1\nx-ms-date:%2\nx-ms-version:%3").arg(aBlobType, date, iApiVersion);
    // Account "acct", container "docs" and blob "logs/a.txt" give "/acct/docs/logs/a.txt". One
    // arg() call fills all three places at once, so a "%1" inside a blob name is not replaced.
    const QString canonicalResource = QStringLiteral("/%1/%2/%3").arg(iAccountName, iContainerName, aBlobName);
    const QUrl url(GenerateUrl(aBlobName, QString()), QUrl::TolerantMode);
    const QString authorization =
        GenerateAutorizationHeader(QStringLiteral("PUT"), contentLength, canonicalHeaders, canonicalResource);

    QNetworkRequest request(url);
    request.setRawHeader(kAuthorization, authorization.toUtf8());
    // The same strings that went into canonicalHeaders: the service rebuilds the signed text from
    // the headers it receives, and a second reading of the clock could differ.
    request.setRawHeader(QByteArrayLiteral("x-ms-date"), date.toUtf8());
    request.setRawHeader(QByteArrayLiteral("x-ms-version"), iApiVersion.toUtf8());
    // The device is sequential and is not buffered, so Qt cannot find the length itself and needs
    // it stated here.
    request.setRawHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(contentLength));
    request.setRawHeader(QByteArrayLiteral("x-ms-blob-type"), aBlobType.toUtf8());
    // sslConfiguration() returns a copy, so the changed one has to be set on the request again.
    QSslConfiguration tls = request.sslConfiguration();
    TlsTrust::Apply(tls);
    request.setSslConfiguration(tls);
    // The body is in memory already: no second copy.
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    // A redirect would take the signed request elsewhere; it ends the upload.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    // Tested first so that the texts are not built when debug logging is off.
    if (Log::IsOn(LoggerDefs::Debug)) {
        for (const QByteArray& name : request.rawHeaderList()) {
            const QString value = name == kAuthorization ? LoggableAuthorization(iAccountName)
                                                         : QString::fromUtf8(request.rawHeader(name));
            Log::Debug(function.constData(),
                             QStringLiteral("Header. %1: %2").arg(QString::fromLatin1(name), value));
        }
    }
    // Made without a parent because the reply that will own it exists only after put(). The reply
    // reads from it during the whole transfer, and as its child it is deleted together with it.
    auto* device = new RequestBody(body, nullptr);
    QNetworkReply* reply = iNetworkAccessManager->put(request, device);
    device->setParent(reply);
    // Connected before control returns to the event loop, so the limits hold from the start of the
    // transfer.
    WatchTransfer(reply, contentLength, iLimits);
    return reply;
}
