/*
 * Turns one HTTP request read from a local device into a connection to its server or to the
 * configured upstream proxy, and reads the head of the answer. ParseRequest rewrites the request
 * and builds the object with its bytes queued in iPending; DizidovToHost has the target checked
 * before ConnectChecked opens the socket; Send writes iPending and keeps what the socket did not
 * take. InspectResponse gathers the answer head in iResponse and, on 401 or 407, stores the
 * challenge, from which an AuthenticationInfo can be made for another attempt. Socket errors
 * before the first answer byte become a status block for the device.
 */
#include "ProxyRequest.h"

#include "Log.h"
#include "NetLog.h"
#include "ProxyDebugUtils.h"
#include "RelayTargetPolicy.h"

#include <QAuthenticator>
#include <QCryptographicHash>
#include <QHostAddress>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QRandomGenerator>
#include <QSslSocket>

namespace
{
const char* const kParseFunction = "ProxyRequest::ParseRequest";
// Limit for unread data in the remote socket. Once it is full the socket stops reading from the
// network, so a slow device slows the server down instead of filling memory.
const qint64 kReadBufferBytes = 102400;

// Gives 32 lower-case hex characters, not the 16 raw bytes: the Digest formulas hash the hex text
// of the inner hashes.
QByteArray Md5Hex(const QByteArray& aData)
{
    return QCryptographicHash::hash(aData, QCryptographicHash::Md5).toHex();
}

// The lines of aText, each without its "\r\n".
QList<QByteArray> Lines(const QByteArray& aText)
{
    // An empty line in the middle is kept as an empty entry, but a final "\r\n" adds none:
    // "a\r\n\r\nb\r\n" gives "a", "" and "b", because the loop stops once start reaches the size.
    QList<QByteArray> lines;
    int start = 0;
    while (start < aText.size()) {
        const int end = aText.indexOf("\r\n", start);
        if (end < 0) {
            lines << aText.mid(start);
            break;
        }
        lines << aText.mid(start, end - start);
        start = end + 2;
    }
    return lines;
}

bool IsProxyAuthorizationLine(const QByteArray& aLine)
{
    return aLine.trimmed().toLower().startsWith("proxy-authorization");
}

// aHead (lines ended by "\r\n", the last one maybe without) without the
// Proxy-Authorization lines a device or an earlier attempt put there.
QByteArray WithoutProxyAuthorization(const QByteArray& aHead)
{
    // Kept lines are copied together with their own line end, so a last line without "\r\n" stays
    // without one and the caller must know which form it passed in.
    QByteArray result;
    int start = 0;
    while (start < aHead.size()) {
        int end = aHead.indexOf("\r\n", start);
        // next points behind the line end and end before it; for an unfinished last line both
        // become the size, which also ends the loop.
        const int next = end < 0 ? aHead.size() : end + 2;
        if (end < 0)
            end = aHead.size();
        if (!IsProxyAuthorizationLine(aHead.mid(start, end - start)))
            result += aHead.mid(start, next - start);
        start = next;
    }
    return result;
}

// "host", "host:port" or "[v6]:port"; the port stays aDefaultPort without
// one, and reads 0 when it is no number.
void SplitHostPort(const QByteArray& aText, QString& aHost, quint16& aPort, quint16 aDefaultPort)
{
    aPort = aDefaultPort;
    // Brackets are handled first because a v6 address has colons of its own. For "[::1]:8080"
    // close is 4, the host is the three characters from 1, "::1", and the port is read from index
    // 6.
    if (aText.startsWith('[')) {
        const int close = aText.indexOf(']');
        if (close > 0) {
            aHost = QString::fromLatin1(aText.mid(1, close - 1));
            if (aText.mid(close + 1).startsWith(':'))
                aPort = aText.mid(close + 2).toUShort();
            return;
        }
    }
    const int colon = aText.indexOf(':');
    if (colon < 0) {
        aHost = QString::fromLatin1(aText);
        return;
    }
    aHost = QString::fromLatin1(aText.left(colon));
    // toUShort() yields 0 for an empty text, for letters and for a number above 65535, so "host:"
    // and "host:70000" both end with port 0 and not with the default.
    aPort = aText.mid(colon + 1).toUShort();
}

// The credentials line for the configured upstream proxy, or empty when the
// scheme is neither Basic nor Digest or the header is not Proxy-Authorization.
QByteArray CredentialsLine(const AuthenticationInfo& aInfo, const ProxyChain& aChain, const QString& aMethod,
                           const QString& aUri)
{
    // The "method" option is no HTTP method but the name of the header that answers the challenge.
    // After a 401 it is "Authorization", which is meant for the server and not for the proxy, so
    // no line is made and the callers leave the head as it is.
    const QByteArray header = aInfo.iOptions.value("method");
    if (header.toLower() != "proxy-authorization")
        return QByteArray();
    QByteArray credentials;
    if (aInfo.iAuthenticationType.compare(QLatin1String("Basic"), Qt::CaseInsensitive) == 0) {
        // For user "user" and password "pass" the line becomes "Proxy-Authorization: Basic
        // dXNlcjpwYXNz".
        credentials = QStringLiteral("%1:%2").arg(aChain.Username(), aChain.Password()).toUtf8().toBase64();
    } else if (aInfo.iAuthenticationType.compare(QLatin1String("Digest"), Qt::CaseInsensitive) == 0) {
        credentials = aInfo.DigestCredentials(aMethod, aUri, aChain.Username(), aChain.Password());
    } else {
        return QByteArray();
    }
    return header + ": " + aInfo.iAuthenticationType.toLatin1() + ' ' + credentials;
}
}

// --- AuthenticationInfo -----------------------------------------------------

AuthenticationInfo::AuthenticationInfo() = default;

// Credentials for a first attempt, before any refusal was seen. The header name has to be put in
// by hand, since CredentialsLine makes no line without it.
AuthenticationInfo::AuthenticationInfo(const QString& aScheme)
    : iAuthenticationType(aScheme)
    , iValid(true)
{
    iOptions.insert("method", "Proxy-Authorization");
}

// Takes scheme and challenge values from a refused request. With a null aRefused the object still
// counts as valid, but it has no "method" option, so CredentialsLine gives an empty line.
// aNonceCount is sent as the nc value; under the Digest rules it has to grow with each request
// that uses the same server nonce.
AuthenticationInfo::AuthenticationInfo(ProxyThrottler* aRefused, int aNonceCount)
    : iAuthenticationType(aRefused ? aRefused->AuthenticationType() : QString())
    , iValid(true)
    , iOptions(aRefused ? aRefused->Options() : QHash<QByteArray, QByteArray>())
    , iNonceCount(aNonceCount)
{
}

// Joins two random 31-bit numbers as hex text and hashes them. The hex texts vary in length, the
// hash makes the result 32 characters in every case.
QByteArray AuthenticationInfo::NewClientNonce()
{
    QRandomGenerator* random = QRandomGenerator::system();
    const quint32 first = random->generate() & 0x7fffffffu;
    const quint32 second = random->generate() & 0x7fffffffu;
    return Md5Hex(QByteArray::number(first, 16) + QByteArray::number(second, 16));
}

// Draws a new client nonce per call, so two calls with the same arguments give different texts.
// The overload that takes the nonce gives a repeatable result.
QByteArray AuthenticationInfo::DigestCredentials(const QString& aMethod, const QString& aUri, const QString& aUser,
                                                 const QString& aPassword) const
{
    return DigestCredentials(aMethod, aUri, aUser, aPassword, NewClientNonce());
}

QByteArray AuthenticationInfo::DigestCredentials(const QString& aMethod, const QString& aUri, const QString& aUser,
                                                 const QString& aPassword, const QByteArray& aClientNonce) const
{
    // The Digest standard wants exactly eight hex digits: a count of 10 becomes "0000000a". This
    // same text is hashed and sent as nc; if the two differed, the proxy would work out another
    // response and refuse.
    const QByteArray nonceCount = QByteArray::number(iNonceCount, 16).rightJustified(8, '0');
    const QByteArray nonce = iOptions.value("nonce");
    const QByteArray opaque = iOptions.value("opaque");
    const QByteArray qop = iOptions.value("qop");
    const QByteArray algorithm = iOptions.value("algorithm");
    const QByteArray realm = iOptions.value("realm");
    const QByteArray method = aMethod.toLatin1();
    const QByteArray uri = aUri.toLatin1();
    const QByteArray user = aUser.toLatin1();
    const QByteArray password = aPassword.toLatin1();
    const QByteArray response =
        DigestMd5Response(user, realm, password, nonceCount, aClientNonce, method, uri, QByteArray());

    QByteArray text = "username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" + nonce + "\", uri=\"" + uri + '"';
    if (!opaque.isEmpty())
        text += ", opaque=\"" + opaque + '"';
    text += ", response=\"" + response + '"';
    // algorithm, qop and nc go without quotes, as the Digest grammar has them. A challenge without
    // qop is answered in the older form, without nc and cnonce, which matches the shorter hash in
    // DigestMd5Response.
    if (!algorithm.isEmpty())
        text += ", algorithm=" + algorithm;
    if (!qop.isEmpty())
        text += ", qop=" + qop + ", nc=" + nonceCount + ", cnonce=\"" + aClientNonce + '"';
    return text;
}

// Computes the response value. The nonce, algorithm and qop come from the stored challenge, the
// rest from the arguments, so iOptions has to belong to the challenge being answered.
QByteArray AuthenticationInfo::DigestMd5Response(const QByteArray& aUser, const QByteArray& aRealm,
                                                 const QByteArray& aPassword, const QByteArray& aNonceCount,
                                                 const QByteArray& aClientNonce, const QByteArray& aMethod,
                                                 const QByteArray& aDigestUri, const QByteArray& aEntityHash) const
{
    const QByteArray nonce = iOptions.value("nonce");
    // ha1 is held as raw bytes and turned into hex where it is used. The session variant below
    // hashes that hex once more with both nonces, and the result takes the place of the plain ha1.
    QByteArray ha1 = QCryptographicHash::hash(aUser + ':' + aRealm + ':' + aPassword, QCryptographicHash::Md5);
    if (iOptions.value("algorithm").toLower() == "md5-sess")
        ha1 = QCryptographicHash::hash(ha1.toHex() + ':' + nonce + ':' + aClientNonce, QCryptographicHash::Md5);
    QByteArray a2 = aMethod + ':' + aDigestUri;
    if (iOptions.value("qop").toLower() == "auth-int")
        a2 += ':' + aEntityHash;
    const QByteArray ha2 = Md5Hex(a2);
    // With qop the hashed text is ha1:nonce:nc:cnonce:qop:ha2, without it ha1:nonce:ha2. Order and
    // colons are fixed by the standard; a change in either makes the proxy refuse.
    if (iOptions.contains("qop")) {
        return Md5Hex(ha1.toHex() + ':' + nonce + ':' + aNonceCount + ':' + aClientNonce + ':'
                      + iOptions.value("qop") + ':' + ha2);
    }
    return Md5Hex(ha1.toHex() + ':' + nonce + ':' + ha2);
}

// --- ProxyRequest -------------------------------------------------------------

ProxyRequest::ProxyRequest(const QByteArray& aRequest, const QString& aMethod, const QString& aHost, quint16 aPort,
                           QIODevice* aLocalDevice, const QString& aUser, const QString& aPassword)
    : ProxyThrottler(aLocalDevice)
    , iRequest(aRequest)
    , iPending(aRequest)
    , iMethod(aMethod.toUpper())
    , iHost(aHost.toLower())
    , iPort(aPort)
    , iUser(aUser)
    , iPassword(aPassword)
    , iTargetHost(iHost)
    , iTargetPort(aPort)
{
    // The socket is a child of this object. Until ParseRequest says otherwise, the target is taken
    // to be the same host and port as the one connected to.
    iRemoteSocket = new QSslSocket(this);
    iRemoteSocket->setProtocol(QSsl::SecureProtocols);
    SetLocalDevice(aLocalDevice);
    SetRemoteDevice(iRemoteSocket);
    RD_INFO(QStringLiteral("%4|request %1:%2:%3").arg(iMethod, iHost).arg(iPort).arg(RequestNumber()));
    RD_INFO(QStringLiteral("%2|buffer %1").arg(NetLog::Message(aRequest)).arg(RequestNumber()));
    iRemoteSocket->setReadBufferSize(kReadBufferBytes);
    // The socket's signals are all connected with this object as receiver, so one
    // disconnect(this), as in Abandon and the destructor, cuts them all. A connection added here
    // with another receiver would outlive that call.
    connect(iRemoteSocket, &QAbstractSocket::connected, this, &ProxyRequest::connected);
    connect(iRemoteSocket, &QAbstractSocket::disconnected, this, &ProxyRequest::socketDisconnected);
    connect(iRemoteSocket, &QAbstractSocket::errorOccurred, this, &ProxyRequest::socketError);
    connect(iRemoteSocket, &QIODevice::readyRead, this, &ProxyThrottler::readyRead);
    connect(iRemoteSocket, &QAbstractSocket::stateChanged, this, &ProxyRequest::onStateChanged);
    connect(iRemoteSocket, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), this,
            &ProxyRequest::onSslErrors);
    connect(iRemoteSocket, &QSslSocket::encryptedBytesWritten, this, &ProxyRequest::onEncryptedBytesWritten);
    connect(iRemoteSocket, &QAbstractSocket::hostFound, this, &ProxyRequest::onHostFound);
    connect(iRemoteSocket, &QSslSocket::encrypted, this, &ProxyRequest::onEncrypted);
    connect(iRemoteSocket, &QAbstractSocket::proxyAuthenticationRequired, this,
            &ProxyRequest::onProxyAuthenticationRequired);
    ProxyDebugUtils::ListAvailableProxies(iHost, iPort);
    ChooseSocketProxy();
}

ProxyRequest::~ProxyRequest()
{
    // Cut the signals before abort(): it emits disconnected at once, and socketDisconnected would
    // then run on an object that is being destroyed.
    if (iRemoteSocket) {
        iRemoteSocket->disconnect(this);
        iRemoteSocket->abort();
    }
}

QString ProxyRequest::Tag() const
{
    return QString::number(RequestNumber());
}

// Gives the socket the first proxy the framework names for this host. A new socket has the type
// DefaultProxy, so an answer of NoProxy also differs and is set; DizidovToHost relies on this to
// recognise a direct connection. For a request addressed to the upstream proxy ParseRequest later
// replaces the choice with NoProxy.
void ProxyRequest::ChooseSocketProxy()
{
    const QNetworkProxyQuery query(iHost, iPort, QString(), QNetworkProxyQuery::TcpSocket);
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(query);
    RD_DEBUG(QStringLiteral("%1|proxies: %2").arg(Tag()).arg(proxies.size()));
    if (!proxies.isEmpty() && proxies.first().type() != iRemoteSocket->proxy().type()) {
        RD_DEBUG(QStringLiteral("%1|setting proxy to hostname %2").arg(Tag(), proxies.first().hostName()));
        iRemoteSocket->setProxy(proxies.first());
    }
}

QNetworkProxy ProxyRequest::SocketProxy() const
{
    return iRemoteSocket->proxy();
}

// True once the whole head has arrived; a body may still be on its way. Without the empty line end
// is -1, so the comparison with version fails and the caller can go on reading.
bool ProxyRequest::RequestComplete(const QByteArray& aBuffer)
{
    const int version = aBuffer.indexOf(" HTTP/1.");
    const int end = aBuffer.indexOf("\r\n\r\n");
    return version > 0 && version < end;
}

bool ProxyRequest::HasRequestLine(const QByteArray& aBuffer)
{
    const int lineEnd = aBuffer.indexOf("\r\n");
    const int version = aBuffer.indexOf(" HTTP/1.");
    // The searched text is 8 characters long and has to lie within the first line. In "GET /
    // HTTP/1.1" version is 5 and lineEnd 14, so 13 fits; a match in a later header line is turned
    // down.
    if (lineEnd < 0 || version <= 0 || version + 8 > lineEnd)
        return false;
    // A single '\r' or '\n' can still stand before the first "\r\n". Some servers take it as a
    // line end and would see one more line than was read here, so such a request is refused.
    for (int i = 0; i < lineEnd; ++i) {
        if (aBuffer.at(i) == '\r' || aBuffer.at(i) == '\n')
            return false;
    }
    return true;
}

bool ProxyRequest::IsPost(const QByteArray& aBuffer)
{
    return aBuffer.startsWith("POST");
}

bool ProxyRequest::IsDizidov(const QByteArray& aBuffer)
{
    return aBuffer.startsWith("CONNECT");
}

// Looks at the request's bytes and not at iMethod, because a POST sent through the upstream proxy
// has CONNECT as its iMethod.
bool ProxyRequest::IsPost() const
{
    return iRequest.startsWith("POST");
}

// Unlike the static version this tests iMethod. It is therefore also true for a plain GET that
// ParseRequest addressed to the upstream proxy, and AppendResponse and InspectResponse then treat
// its answer like a tunnel's.
bool ProxyRequest::IsDizidov() const
{
    return iMethod == QLatin1String("CONNECT");
}

// Builds one of three kinds: a plain request, a direct tunnel, or a tunnel through the upstream
// proxy. Returns null for an incomplete head, a bad request line, a plain request without a Host,
// or a direct tunnel target without a port. The new object has its bytes queued but no connection;
// DizidovToHost starts that.
ProxyRequest* ProxyRequest::ParseRequest(const QByteArray& aBuffer, const ProxyChain& aChain,
                                         const AuthenticationInfo& aAuthentication, QIODevice* aLocalDevice)
{
    const int version = aBuffer.indexOf(" HTTP/1.");
    const int end = aBuffer.indexOf("\r\n\r\n");
    if (!(version > 0 && version < end) || !HasRequestLine(aBuffer))
        return nullptr;

    const int blank = aBuffer.indexOf(' ');
    const QByteArray method = aBuffer.left(blank);
    // In "GET /a HTTP/1.1" blank is 3 and version 6, which leaves the two characters "/a". If the
    // first blank is the one before the version there is no target, and it stays empty.
    QByteArray target = blank < version ? aBuffer.mid(blank + 1, version - blank - 1) : QByteArray();
    const int nul = target.indexOf('\0');
    if (nul >= 0)
        target.truncate(nul);

    QVector<QByteArray> headers;
    const int lineEnd = aBuffer.indexOf("\r\n");
    // Without header lines the first "\r\n" already belongs to the empty line: lineEnd equals end,
    // and the length computed below would be -2.
    if (lineEnd < end) {
        const QList<QByteArray> lines = Lines(aBuffer.mid(lineEnd + 2, end - lineEnd - 2));
        for (const QByteArray& raw : lines) {
            const QByteArray line = raw.trimmed();
            if (line.isEmpty())
                break;
            const QByteArray lower = line.toLower();
            // These lines describe the link between the device and this relay, not the one opened
            // here. For the upstream proxy a new Proxy-Connection line is added further down.
            if (lower.startsWith("proxy-connection") || lower.startsWith("connection"))
                continue;
            headers << line;
        }
    }

    // The upstream proxy counts only with a fitting method, a host name and a port; if one is
    // missing, the request goes out directly.
    const bool throughProxy = (aChain.Method() == ProxyChain::kManual || aChain.Method() == ProxyChain::kAutomatic)
        && !aChain.Hostname().isEmpty() && aChain.Port() != 0;
    const bool tunnel = IsDizidov(aBuffer);
    const bool credentials = aChain.IsProxyRequiresPassword() && aAuthentication.iValid && throughProxy;

    // A plain request sent to the upstream proxy keeps its absolute-form
    // target: the proxy needs it to know where the request goes.
    if (!(throughProxy && !tunnel)) {
        const int http = target.toLower().indexOf("http://");
        if (http >= 0) {
            const int slash = target.indexOf('/', http + 7);
            if (slash >= 0)
                target = target.mid(slash);
        }
    }

    ProxyRequest* request = nullptr;
    if (!tunnel) {
        QByteArray hostText;
        bool found = false;
        // The server is taken from the first Host line and not from the target, so a plain request
        // without that line cannot be sent and ends in null below.
        for (const QByteArray& line : qAsConst(headers)) {
            if (line.toLower().startsWith("host:")) {
                int start = 5;
                while (start < line.size() && line.at(start) == ' ')
                    ++start;
                hostText = line.mid(start);
                found = true;
                break;
            }
        }
        QString host;
        quint16 port = 80;
        SplitHostPort(hostText, host, port, 80);
        if (!found || host.isEmpty()) {
            RD_DEBUG_AS(kParseFunction, QStringLiteral("no host in the request"));
            return nullptr;
        }
        // The version is written as 1.1 whatever the device sent. From here on head and headers
        // hold the same lines and have to be changed together: head is what is sent, headers what
        // the object remembers.
        QByteArray head = method + ' ' + target + " HTTP/1.1\r\n";
        for (const QByteArray& line : qAsConst(headers))
            head += line + "\r\n";
        QString connectMethod = QString::fromLatin1(method);
        QString connectHost = host;
        quint16 connectPort = port;
        if (throughProxy) {
            // Only the object's iMethod changes; the head still carries the device's own method.
            // Connection host and port now name the proxy, while host and port keep the server for
            // the target check.
            connectMethod = QStringLiteral("CONNECT");
            headers << QByteArrayLiteral("Proxy-Connection: Keep-Alive");
            head += "Proxy-Connection: Keep-Alive\r\n";
            connectHost = aChain.Hostname();
            connectPort = quint16(aChain.Port());
        }
        if (credentials) {
            // The Digest hash covers method and target, so both must be the ones written in the
            // request line above; target is therefore used after its rewriting.
            const QByteArray line =
                CredentialsLine(aAuthentication, aChain, QString::fromLatin1(method), QString::fromLatin1(target));
            if (!line.isEmpty()) {
                head = WithoutProxyAuthorization(head);
                // Runs from the end, since removing an entry moves the later ones down and a
                // forward loop would skip a line.
                for (int i = headers.size() - 1; i >= 0; --i) {
                    if (IsProxyAuthorizationLine(headers.at(i)))
                        headers.remove(i);
                }
                head += line + "\r\n";
                headers << line;
            }
        }
        // The empty line that ends the head. It has to come after the credentials, as a line added
        // behind it would be read as body.
        head += "\r\n";
        RD_DEBUG_AS(kParseFunction, QStringLiteral("plain request to %1:%2, head %3")
                                        .arg(connectHost)
                                        .arg(connectPort)
                                        .arg(NetLog::Message(head)));
        request = new ProxyRequest(head, connectMethod, connectHost, connectPort, aLocalDevice, aChain.Username(),
                                   aChain.Password());
        request->SetHeaders(headers);
        // Body bytes that came along with the head are queued behind it. Only they are added to
        // iBytesReadFromLocal, not the head, because Send compares that counter with the
        // Content-Length.
        const QByteArray body = aBuffer.mid(end + 4);
        request->iPending += body;
        request->iRequest += body;
        request->iBytesReadFromLocal += body.size();
        request->iTargetHost = host.toLower();
        request->iTargetPort = port;
    } else if (!throughProxy) {
        QString host;
        quint16 port = 0;
        const bool bracketed = target.startsWith('[');
        // For "[::1]:443" the search finds 4 and the colon is at 5. A missing "]:" gives -1 + 1 =
        // 0, so the one test below covers both forms as well as a target that starts with the
        // colon.
        const int colon = bracketed ? target.indexOf("]:") + 1 : target.indexOf(':');
        if (colon <= 0) {
            RD_DEBUG_AS(kParseFunction, QStringLiteral("tunnel target without a port"));
            return nullptr;
        }
        SplitHostPort(target, host, port, 0);
        RD_DEBUG_AS(kParseFunction, QStringLiteral("direct tunnel to %1:%2").arg(host).arg(port));
        // The CONNECT line was meant for this relay, so the server gets nothing of it and the
        // request starts empty. What followed the head is already the tunnel's own data and is
        // queued unchanged.
        request = new ProxyRequest(QByteArray(), QString::fromLatin1(method), host, port, aLocalDevice,
                                   aChain.Username(), aChain.Password());
        const QByteArray early = aBuffer.mid(end + 4);
        request->iPending += early;
        request->iRequest += early;
        request->iBytesReadFromLocal += early.size();
        request->iDirectTunnel = true;
    } else {
        // The proxy gets the device's head as it came, Connection lines included; only the
        // credentials are exchanged.
        QByteArray text = aBuffer;
        if (credentials && aBuffer.contains("HTTP/1.1")) {
            const QByteArray line = CredentialsLine(aAuthentication, aChain, QStringLiteral("CONNECT"),
                                                    QString::fromLatin1(target));
            if (!line.isEmpty()) {
                QByteArray head = WithoutProxyAuthorization(aBuffer.left(end));
                // left(end) stops before the last line's "\r\n". If that last line was removed,
                // the head now ends with the line end of the one before, and adding another would
                // make an empty line that ends the head ahead of the credentials.
                if (head.endsWith("\r\n"))
                    head.chop(2); // the device's own credentials were the last line
                text = head + "\r\n" + line + "\r\n\r\n" + aBuffer.mid(end + 4);
            }
        }
        RD_DEBUG_AS(kParseFunction, QStringLiteral("tunnel through %1:%2, head %3")
                                        .arg(aChain.Hostname())
                                        .arg(aChain.Port())
                                        .arg(NetLog::Message(text)));
        request = new ProxyRequest(text, QStringLiteral("CONNECT"), aChain.Hostname(), quint16(aChain.Port()),
                                   aLocalDevice, aChain.Username(), aChain.Password());
        QString host;
        quint16 port = 0;
        SplitHostPort(target, host, port, 0);
        // The connection goes to the proxy, but DizidovToHost must check the host the device asked
        // for, so the target set by the constructor is replaced.
        request->iTargetHost = host.toLower();
        request->iTargetPort = port;
    }
    if (throughProxy) {
        // The request itself is addressed to the upstream proxy: the socket
        // must not be sent through that proxy once more.
        request->iViaUpstreamProxy = true;
        request->iRemoteSocket->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    }
    return request;
}

// Keeps the lines and reads the first Content-Length; -1 stands for a value that is no number.
// Send uses it for the percentages in its log, not to limit what is sent.
void ProxyRequest::SetHeaders(const QVector<QByteArray>& aHeaders)
{
    iHeaders = aHeaders;
    for (const QByteArray& line : aHeaders) {
        const int colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        if (line.left(colon).trimmed().toLower() == "content-length") {
            bool ok = false;
            const qint64 value = line.mid(colon + 1).trimmed().toLongLong(&ok);
            iRequestContentLength = ok ? value : -1;
            break;
        }
    }
}

// Only queues: the bytes go out with the next Send. iRequest receives them too, so it keeps
// everything that was queued, while iPending shrinks as the socket takes data.
void ProxyRequest::AppendBuffer(const QByteArray& aData)
{
    iPending += aData;
    iRequest += aData;
    iBytesReadFromLocal += aData.size();
}

void ProxyRequest::DizidovToHost()
{
    RD_DEBUG(QStringLiteral("%1|Host: %2:%3").arg(Tag(), iHost).arg(iPort));
    RD_DEBUG(QStringLiteral("%1|ssl protocol is : %2").arg(Tag()).arg(int(iRemoteSocket->protocol())));
    // Through a proxy the proxy resolves the target's name.
    const bool proxied = iViaUpstreamProxy || iRemoteSocket->proxy().type() != QNetworkProxy::NoProxy;
    // The name checked is the server the device wants; iHost may be the proxy.
    RelayTargetPolicy::Check(iTargetHost, !proxied, this,
                             [this](RelayTargetPolicy::Verdict aVerdict, const QList<QHostAddress>&) {
                                 // The verdict comes through a callback, and the request may have
                                 // been given up before it. Connecting then would open a socket
                                 // that Abandon has already closed.
                                 if (iAbandoned)
                                     return;
                                 if (aVerdict == RelayTargetPolicy::kRefused) {
                                     RD_INFO_AS("ProxyRequest::DizidovToHost",
                                                QStringLiteral("%1|target %2 refused").arg(Tag(), iTargetHost));
                                     WriteStatusBlock("403 Forbidden");
                                     return;
                                 }
                                 ConnectChecked();
                             });
}

// Connects without starting TLS although the socket is a QSslSocket: in a tunnel the two ends
// encrypt for themselves, and their bytes have to pass unchanged.
void ProxyRequest::ConnectChecked()
{
    // A name was just looked up for the check; the socket's own look-up
    // finds the same answer in the framework's host cache.
    iRemoteSocket->connectToHost(iHost, iPort, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void ProxyRequest::Send()
{
    // write() may take only a part, or return -1. With 1000 bytes pending and 600 taken, 400 stay
    // for the next call; on -1 everything stays. The counter must not go down, hence the qMax. An
    // empty queue counts as fully written.
    const qint64 written = iPending.isEmpty() ? 0 : iRemoteSocket->write(iPending);
    iBytesWrittenToRemote += qMax<qint64>(0, written);
    if (Log::IsOn(LoggerDefs::Debug)) {
        qint64 readPercent = -1;
        qint64 writtenPercent = -1;
        // Without a positive length the percentages stay at -1, which also avoids a division by
        // zero. The head is subtracted because Content-Length covers the body alone: 700 bytes
        // written with a head of 200 and a length of 1000 give 50%.
        if (iRequestContentLength >= 1) {
            const int headEnd = iRequest.indexOf("\r\n\r\n");
            const qint64 head = headEnd >= 0 ? headEnd + 4 : 0;
            readPercent = iBytesReadFromLocal * 100 / iRequestContentLength;
            writtenPercent = qMax<qint64>(0, iBytesWrittenToRemote - head) * 100 / iRequestContentLength;
        }
        RD_DEBUG(QStringLiteral("%1|%2, bytes: %3/%4; body read: %5%; body written: %6%")
                     .arg(Tag(), iMethod)
                     .arg(written)
                     .arg(iBytesWrittenToRemote)
                     .arg(readPercent)
                     .arg(writtenPercent));
    }
    if (written == iPending.size()) {
        iPending.clear();
        return;
    }
    RD_WARNING(QStringLiteral("Incomplete write! To write: %1, Written: %2, Read from remote: %3, Written to remote: "
                              "%4, Read from local: %5, Written to local: %6")
                   .arg(iPending.size())
                   .arg(written)
                   .arg(iBytesReadFromRemote)
                   .arg(iBytesWrittenToRemote)
                   .arg(iBytesReadFromLocal)
                   .arg(iBytesWrittenToLocal));
    if (written > 0)
        iPending.remove(0, int(written));
    else
        RD_WARNING(Tag() + QStringLiteral("|Failed to write to remote server: ") + iRemoteSocket->errorString());
}

// Returns the rest of the line behind aName, which has to be in lower case and include the colon
// of a header: "content-length:" gives "42" for "Content-Length: 42". Positions found in
// aLowerHead are used in aHead, so both must be the same text with equal length. A missing and an
// empty header both give an empty string.
QString ProxyRequest::GetHeaderLine(const QString& aName, const QByteArray& aLowerHead, const QByteArray& aHead) const
{
    const QByteArray name = aName.toUtf8();
    const int where = aLowerHead.indexOf(name);
    const int lineEnd = where < 0 ? -1 : aLowerHead.indexOf("\r\n", where);
    if (where < 0 || where >= lineEnd)
        return QString();
    int start = where + name.size();
    while (start < lineEnd && aHead.at(start) == ' ')
        ++start;
    return QString::fromUtf8(aHead.mid(start, lineEnd - start));
}

// Collects the answer head, which may arrive in several chunks; the end is searched in the whole
// text because it can be split between two of them. Once the head is done, later chunks are
// ignored, so its values are read a single time.
void ProxyRequest::AppendResponse(const QByteArray& aChunk)
{
    if (iHeaderDone)
        return;
    iResponse += aChunk;
    const int end = iResponse.indexOf("\r\n\r\n");
    if (end <= 0) {
        if (iResponse.size() > kMaxResponseHead) {
            // No head ends here: what came is passed on as it is.
            RD_WARNING(QStringLiteral("%1|answer head longer than %2 bytes; not read")
                           .arg(Tag())
                           .arg(kMaxResponseHead));
            iResponse.truncate(kMaxResponseHead);
            iHeaderDone = true;
        }
        return;
    }
    // Body bytes of this chunk are cut off, so that the size of iResponse is exactly the head's
    // length, the value InspectResponse returns.
    iResponse.truncate(end + 4);
    const QByteArray lower = iResponse.toLower();
    iHeaderDone = true;

    // For "HTTP/1.1 200 OK" the text behind the name is "200 OK", and its first word is the
    // status.
    const QString statusLine = GetHeaderLine(QStringLiteral("http/1.1"), lower, iResponse);
    if (!statusLine.isEmpty())
        SetResponseStatusCode(statusLine.section(QLatin1Char(' '), 0, 0).toInt());
    const QString length = GetHeaderLine(QStringLiteral("content-length:"), lower, iResponse);
    if (!length.isEmpty())
        SetContentLength(length.trimmed().toULongLong());
    const QString connection = GetHeaderLine(QStringLiteral("connection:"), lower, iResponse);
    if (connection.startsWith(QLatin1String("close"), Qt::CaseInsensitive))
        iClose = true;

    const int status = ResponseStatusCode();
    // Such an answer ends with its head (a tunnel's answer starts a stream).
    bool lengthRead = false;
    // toULongLong() gives 0 for "0" and for unreadable text alike; lengthRead tells them apart. It
    // is set by the call to its left, so the order of the conditions matters.
    const bool emptyLength = !length.isEmpty() && length.trimmed().toULongLong(&lengthRead) == 0 && lengthRead;
    if (!IsDizidov() && (emptyLength || status == 204 || status == 304 || iMethod == QLatin1String("HEAD")))
        SetNoBody();
    if (status == gStatusCode407 || status == gStatusCode401) {
        QHash<QByteArray, QByteArray> options;
        QString header;
        if (status == gStatusCode407) {
            header = QStringLiteral("proxy-authenticate:");
            // Stored under "method" is the name of the request header that answers this kind of
            // challenge; CredentialsLine reads it again.
            options.insert("method", "Proxy-Authorization");
        } else {
            header = QStringLiteral("www-authenticate:");
            options.insert("method", "Authorization");
        }
        const QString challenge = GetHeaderLine(header, lower, iResponse);
        const int blank = challenge.indexOf(QLatin1Char(' '));
        // The word before the first blank is the scheme, the rest name=value pairs: 'Digest
        // realm="r", nonce="n"' gives the type Digest and the options realm = r and nonce = n.
        SetAuthenticationType(blank < 0 ? challenge : challenge.left(blank));
        if (blank >= 0) {
            const QStringList pieces = challenge.mid(blank).split(QLatin1Char(','));
            for (QString piece : pieces) {
                piece = piece.trimmed();
                piece.remove(QLatin1Char('"'));
                // Split at the first '=' only, since a nonce may itself end in "==": "nonce=ab=="
                // keeps the value "ab==".
                const int equals = piece.indexOf(QLatin1Char('='));
                if (equals < 0)
                    continue;
                options.insert(piece.left(equals).toLatin1(), piece.mid(equals + 1).toLatin1());
            }
        }
        SetOptions(options);
    }
}

// For a request that is no tunnel the base's result is replaced by the number of head bytes
// gathered so far, which no longer changes once the head is complete. Tunnels keep the base's
// value.
qint64 ProxyRequest::InspectResponse(const QByteArray& aChunk)
{
    qint64 result = ProxyThrottler::InspectResponse(aChunk);
    // A direct tunnel carries the parties' own (encrypted) stream: there is
    // no answer head to read in it.
    if (iDirectTunnel)
        return result;
    AppendResponse(aChunk);
    if (!IsDizidov()) {
        result = iResponse.size();
        RD_DEBUG(QStringLiteral("%1|length:%2").arg(Tag()).arg(ContentLength()));
    }
    return result;
}

QString ProxyRequest::SocketErrorToString(QAbstractSocket::SocketError aError)
{
    // The index is the numeric value of QAbstractSocket::SocketError, so the order must follow
    // that enum. UnknownSocketError is -1 and is caught by the range test.
    static const char* const kNames[] = {"Dizidovion Refused Error",
                                         "Remote Host Closed Error",
                                         "Host Not Found Error",
                                         "Socket Access Error",
                                         "Socket Resource Error",
                                         "Socket Timeout Error",
                                         "Datagram Too Large Error",
                                         "Network Error",
                                         "Address In Use Error",
                                         "SocketAddress Not Available Error",
                                         "Unsupported Socket Operation Error",
                                         "Unfinished Socket Operation Error",
                                         "Proxy Authentication Required Error",
                                         "Ssl Handshake Failed Error",
                                         "Proxy Dizidovion Refused Error",
                                         "Proxy Dizidovion Closed Error",
                                         "Proxy Dizidovion Timeout Error",
                                         "Proxy Not Found Error",
                                         "Proxy Protocol Error",
                                         "Operation Error",
                                         "Ssl Internal Error",
                                         "Ssl Invalid User Data Error",
                                         "Temporary Error"};
    const int index = int(aError);
    if (index < 0 || index >= int(sizeof(kNames) / sizeof(kNames[0])))
        return QStringLiteral("Unknown Socket Error");
    return QString::fromLatin1(kNames[index]);
}

// IPv4 address of this end of the connection as a number; 0 when the socket has none, as before
// connecting or on an IPv6 connection.
quint32 ProxyRequest::LocalAddress() const
{
    bool ok = false;
    const quint32 address = iRemoteSocket->localAddress().toIPv4Address(&ok);
    return ok ? address : 0;
}

// Flag and local device are changed first and the signals cut before abort(), so that closing the
// socket runs none of this object's slots and nothing more is written to the device. The flag also
// stops a target check that is still running.
void ProxyRequest::Abandon()
{
    iAbandoned = true;
    SetLocalDevice(nullptr);
    iRemoteSocket->disconnect(this);
    iRemoteSocket->abort();
}

// Answers the device in place of the server and closes its link, so nothing can be sent to it
// afterwards. Does nothing without a local device; a failed write of -1 is kept out of the byte
// count.
void ProxyRequest::WriteStatusBlock(const QByteArray& aStatusText)
{
    QIODevice* local = LocalDevice();
    if (!local)
        return;
    const QByteArray pieces[] = {"HTTP/1.1 " + aStatusText, gNewLine, "Proxy-agent: VorlixProxy/1.0", gNewLine,
                                 gNewLine};
    for (const QByteArray& piece : pieces)
        iBytesWrittenToLocal += qMax<qint64>(0, local->write(piece));
    local->close();
}

void ProxyRequest::socketDisconnected()
{
    RequestDone();
}

void ProxyRequest::socketError(QAbstractSocket::SocketError aError)
{
    RD_DEBUG(QStringLiteral("%1|Error: %2 socket %3")
                 .arg(Tag(), SocketErrorToString(aError))
                 .arg(iRemoteSocket->socketDescriptor()));
    if (iAbandoned || !LocalDevice())
        return;
    // A status block fits only at the very start of an answer. Once bytes have come from the
    // server it would land in the middle of the data, so later errors are just logged.
    const bool nothingYet = iResponse.isEmpty() && Length() == 0 && iBytesReadFromRemote == 0;
    if (nothingYet) {
        QByteArray text;
        switch (aError) {
        case QAbstractSocket::ConnectionRefusedError:
            if (ResponseStatusCode() == gStatusCode407)
                text = "407 Proxy Authentication Required";
            else if (ResponseStatusCode() == gStatusCode401)
                text = "401 Authentication Required";
            else
                text = "502 Bad Gateway";
            break;
        case QAbstractSocket::RemoteHostClosedError:
            text = "502 Bad Gateway";
            break;
        case QAbstractSocket::HostNotFoundError:
            text = "404 Not found";
            break;
        case QAbstractSocket::ProxyAuthenticationRequiredError:
            text = "407 Proxy Authentication Required";
            break;
        // Timeouts and the other errors not named above are reported to the device as 400.
        default:
            text = "400 Bad Request";
            break;
        }
        WriteStatusBlock(text);
    } else if (aError == QAbstractSocket::RemoteHostClosedError) {
        // Nothing is closed here: after this error the socket also emits disconnected, and
        // socketDisconnected ends the request.
        RD_DEBUG(QStringLiteral("%1|Remote host indicated it will close connection. Wait for it.").arg(Tag()));
    }
}

void ProxyRequest::onStateChanged(QAbstractSocket::SocketState aState)
{
    // Indexed by the value of QAbstractSocket::SocketState, so the order has to follow that enum.
    static const char* const kStates[] = {"Unconnected", "HostLookup", "Dizidoving", "Dizidoved",
                                          "Bound",       "Listening",  "Closing"};
    const int index = int(aState);
    const QString name =
        index >= 0 && index < 7 ? QString::fromLatin1(kStates[index]) : QStringLiteral("Unknown");
    RD_DEBUG(QStringLiteral("%1|state:%2 socket:%3").arg(Tag(), name).arg(iRemoteSocket->socketDescriptor()));
}

// Only logs. As ignoreSslErrors() is not called, the socket gives up the handshake by itself.
void ProxyRequest::onSslErrors(const QList<QSslError>& aErrors)
{
    for (const QSslError& error : aErrors)
        RD_WARNING(QStringLiteral("%1|SSL error %2").arg(Tag(), error.errorString()));
}

void ProxyRequest::onEncryptedBytesWritten(qint64 aBytes)
{
    RD_DEBUG(QStringLiteral("%1|Encrypted bytes written: %2").arg(Tag()).arg(aBytes));
}

void ProxyRequest::onHostFound()
{
    RD_DEBUG(QStringLiteral("%1|Host found socket %2").arg(Tag()).arg(iRemoteSocket->socketDescriptor()));
}

void ProxyRequest::onEncrypted()
{
    RD_DEBUG(QStringLiteral("%1|socket encrypted socket %2").arg(Tag()).arg(iRemoteSocket->socketDescriptor()));
}

// Concerns a proxy set on the socket by ChooseSocketProxy. The upstream proxy gets its credentials
// in the request head instead, as ParseRequest sets NoProxy for it. The authenticator has to be
// filled before this slot returns, because the socket reads it right afterwards.
void ProxyRequest::onProxyAuthenticationRequired(const QNetworkProxy& aProxy, QAuthenticator* aAuthenticator)
{
    Q_UNUSED(aProxy);
    aAuthenticator->setPassword(iPassword);
    aAuthenticator->setUser(iUser);
    RD_TRACE(QStringLiteral("%1|password set for user %2").arg(Tag(), iUser));
}
