/*
 * Checks a web-socket client by the user that owns its end of the connection and by the Origin of
 * its handshake. Admit runs both tests and disposes of a refused socket, so its caller must drop
 * the pointer on false. OriginAllowed compares normalised origins, the same form in which
 * AllowOrigin stores them.
 */
#include "LocalClientGate.h"

#include "Log.h"
#include "TcpPeerOwner.h"

#include <QHostAddress>
#include <QWebSocket>

namespace {

// An Origin longer than this is logged cut short.
const int kLoggedOriginLength = 200;

} // namespace

LocalClientGate::LocalClientGate(OriginRule aRule)
    : iRule(aRule)
    , iPeerOwner(Platform::TcpPeerOwner::Create())
{
}

LocalClientGate::~LocalClientGate() = default;

QString LocalClientGate::NormalisedOrigin(const QUrl& aUrl)
{
    const QString scheme = aUrl.scheme().toLower();
    const QString host = aUrl.host().toLower();
    if (scheme.isEmpty() || host.isEmpty())
        return QString();
    int defaultPort = -1;
    if (scheme == QLatin1String("http") || scheme == QLatin1String("ws"))
        defaultPort = 80;
    else if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
        defaultPort = 443;
    const int port = aUrl.port(defaultPort);
    QUrl origin;
    origin.setScheme(scheme);
    origin.setHost(host);
    if (port >= 0)
        origin.setPort(port);
    return origin.toString();
}

void LocalClientGate::AllowOrigin(const QUrl& aUrl)
{
    const QString origin = NormalisedOrigin(aUrl);
    if (!origin.isEmpty() && !iOrigins.contains(origin))
        iOrigins.append(origin);
}

bool LocalClientGate::OriginAllowed(const QString& aOrigin) const
{
    if (aOrigin.isEmpty())
        return true;
    const QUrl url(aOrigin, QUrl::StrictMode);
    // An origin is scheme, host and port only.
    if (!url.isValid() || !url.path().isEmpty() || url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty())
        return false;
    const QString origin = NormalisedOrigin(url);
    if (origin.isEmpty())
        return false;
    if (iRule == ListedOrigins)
        return iOrigins.contains(origin);
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    const QString host = url.host().toLower();
    // A name such as "localhost.example" is not an IP address, so it gives a null QHostAddress,
    // which is not loopback.
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

bool LocalClientGate::Admit(QWebSocket* aSocket, const char* aFunction) const
{
    if (!aSocket)
        return false;
    QString refusal;
    const std::optional<uint> owner = iPeerOwner->PeerUid(aSocket->localAddress(), aSocket->localPort(),
                                                         aSocket->peerAddress(), aSocket->peerPort());
    // The first failed test supplies the message; an empty refusal means that all passed.
    if (!owner)
        refusal = QStringLiteral("Refusing a web socket client whose user is unknown");
    else if (*owner != iPeerOwner->OwnUid())
        refusal = QStringLiteral("Refusing a web socket client of user %1").arg(*owner);
    else if (!OriginAllowed(aSocket->origin()))
        refusal = QStringLiteral("Refusing a web socket client from origin %1").arg(aSocket->origin().left(kLoggedOriginLength));
    if (refusal.isEmpty())
        return true;
    RD_WARNING_AS(aFunction, refusal);
    aSocket->close(QWebSocketProtocol::CloseCodePolicyViolated);
    aSocket->deleteLater();
    return false;
}
