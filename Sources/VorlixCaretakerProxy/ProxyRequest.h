#pragma once

#include "ProxyChain.h"
#include "ProxyThrottler.h"
#include "VorlixCaretakerProxyExport.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QNetworkProxy>
#include <QSslError>
#include <QString>
#include <QVector>

class QAuthenticator;
class QSslSocket;

// What a forwarded request needs to write proxy credentials: the scheme
// ("Basic" for a first attempt, else the scheme of the upstream proxy's
// challenge), the challenge's parameters with the key "method" naming the
// header that carries the credentials, and the attempt number. Computes
// Digest credentials by RFC 2617 (MD5, "md5-sess", "auth-int"). User name and
// password are never stored here; they come from the ProxyChain.
class VORLIXCARETAKERPROXY_EXPORT AuthenticationInfo
{
public:
    AuthenticationInfo();
    // A first attempt: the scheme, valid, only "method" = "Proxy-Authorization".
    explicit AuthenticationInfo(const QString& aScheme);
    // A retry after the refused request's challenge; aNonceCount counts the
    // retries of this device request (1 for the first).
    AuthenticationInfo(ProxyThrottler* aRefused, int aNonceCount);

    // Digest credentials for the request's method and URI, with a client
    // nonce from the system's random source.
    QByteArray DigestCredentials(const QString& aMethod, const QString& aUri, const QString& aUser,
                                 const QString& aPassword) const;
    // The same with a given client nonce.
    QByteArray DigestCredentials(const QString& aMethod, const QString& aUri, const QString& aUser,
                                 const QString& aPassword, const QByteArray& aClientNonce) const;
    // The request digest, 32 lower-case hexadecimal characters.
    QByteArray DigestMd5Response(const QByteArray& aUser, const QByteArray& aRealm, const QByteArray& aPassword,
                                 const QByteArray& aNonceCount, const QByteArray& aClientNonce,
                                 const QByteArray& aMethod, const QByteArray& aDigestUri,
                                 const QByteArray& aEntityHash) const;

    // A new client nonce: MD5 (hex) of two random numbers written in hex.
    static QByteArray NewClientNonce();

    QString iAuthenticationType;
    bool iValid = false;
    QHash<QByteArray, QByteArray> iOptions;
    int iNonceCount = 0;
};

// Forwards one HTTP request of a network-attached device over a TCP socket
// of its own, straight to the server the request names or to the user's
// upstream proxy (ProxyChain), and pumps the answer back through its base.
//
// ParseRequest takes the device's head apart and rewrites it for upstream:
// plain requests get an HTTP/1.1 request line without the Connection and
// Proxy-Connection lines; a tunnel (CONNECT) goes to its target (the channel
// then answers the device itself) or, through a Manual or Automatic upstream
// proxy, to that proxy unchanged. Through the upstream proxy a plain request
// keeps its absolute-form target, and the socket itself uses no proxy.
// Credentials are only ever sent as Proxy-Authorization to the configured
// upstream proxy.
//
// Before connecting, the target the device named is checked against the
// RelayTargetPolicy; a refused target gets a 403 status block. A socket error
// before any answer byte gives the device a status block; the link is then
// closed.
//
// Lives on the relay worker thread of its link.
class VORLIXCARETAKERPROXY_EXPORT ProxyRequest : public ProxyThrottler
{
    Q_OBJECT

public:
    ProxyRequest(const QByteArray& aRequest, const QString& aMethod, const QString& aHost, quint16 aPort,
                 QIODevice* aLocalDevice, const QString& aUser, const QString& aPassword);
    ~ProxyRequest() override;

    static bool RequestComplete(const QByteArray& aBuffer);
    // Whether the buffer begins with a whole request line: its first line,
    // ended by CRLF, holds " HTTP/1." behind the method and target and no
    // other line break (a target that spans lines would carry header lines
    // of its own).
    static bool HasRequestLine(const QByteArray& aBuffer);
    static bool IsPost(const QByteArray& aBuffer);
    static bool IsDizidov(const QByteArray& aBuffer);
    // A new request, child of aLocalDevice, or null when the head is not
    // complete, has no request line of its own, names no host, or is a
    // tunnel target without a port.
    static ProxyRequest* ParseRequest(const QByteArray& aBuffer, const ProxyChain& aChain,
                                      const AuthenticationInfo& aAuthentication, QIODevice* aLocalDevice);

    bool IsPost() const;
    bool IsDizidov() const;
    void SetHeaders(const QVector<QByteArray>& aHeaders);
    void AppendBuffer(const QByteArray& aData);
    void DizidovToHost();
    void Send();
    void AppendResponse(const QByteArray& aChunk);
    QString GetHeaderLine(const QString& aName, const QByteArray& aLowerHead, const QByteArray& aHead) const;
    qint64 InspectResponse(const QByteArray& aChunk) override;
    static QString SocketErrorToString(QAbstractSocket::SocketError aError);
    quint32 LocalAddress() const;

    const QByteArray& Request() const { return iRequest; }
    const QByteArray& Response() const { return iResponse; }
    const QString& Method() const { return iMethod; }
    const QString& Host() const { return iHost; }
    quint16 Port() const { return iPort; }
    bool HeaderDone() const { return iHeaderDone; }
    bool Close() const { return iClose; }
    qint64 RequestContentLength() const { return iRequestContentLength; }
    const QVector<QByteArray>& Headers() const { return iHeaders; }

    // The server the device asked for (host and port); Host()/Port() name
    // the upstream proxy instead when the request goes through it.
    const QString& TargetHost() const { return iTargetHost; }
    quint16 TargetPort() const { return iTargetPort; }
    // The request goes to the configured upstream proxy.
    bool ViaUpstreamProxy() const { return iViaUpstreamProxy; }
    // A tunnel straight to its target: its stream is never read as HTTP.
    bool IsDirectTunnel() const { return iDirectTunnel; }
    // The proxy the upstream socket uses.
    QNetworkProxy SocketProxy() const;

    // The owner gives the request up: nothing more reaches the device and
    // the upstream connection is dropped.
    void Abandon();

    // Most answer-head bytes collected; a longer head is not read further.
    static const int kMaxResponseHead = 65536;

signals:
    void connected();

private slots:
    void socketDisconnected();
    void socketError(QAbstractSocket::SocketError aError);
    void onStateChanged(QAbstractSocket::SocketState aState);
    void onSslErrors(const QList<QSslError>& aErrors);
    void onEncryptedBytesWritten(qint64 aBytes);
    void onHostFound();
    void onEncrypted();
    void onProxyAuthenticationRequired(const QNetworkProxy& aProxy, QAuthenticator* aAuthenticator);

private:
    void ChooseSocketProxy();
    void ConnectChecked();
    void WriteStatusBlock(const QByteArray& aStatusText);
    QString Tag() const;

    QSslSocket* iRemoteSocket = nullptr;
    QVector<QByteArray> iHeaders;
    qint64 iRequestContentLength = -1;
    QByteArray iRequest;
    QByteArray iPending;
    QByteArray iResponse;
    QString iMethod;
    QString iHost;
    quint16 iPort = 0;
    bool iHeaderDone = false;
    bool iClose = false;
    QString iUser;
    QString iPassword;
    QString iTargetHost;
    quint16 iTargetPort = 0;
    bool iViaUpstreamProxy = false;
    bool iDirectTunnel = false;
    bool iAbandoned = false;
};
