#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

class QWebSocket;

namespace Platform {
class TcpPeerOwner;
}

// Decides whether a client of one of the plug-in's loopback web-socket
// servers may be served. A client is admitted only when
// - the socket at its end of the connection belongs to the user this process
//   runs as (looked up in the machine's socket table, Platform::TcpPeerOwner;
//   an owner that cannot be found counts as another user), and
// - its handshake carried no Origin, or an allowed one:
//     ListedOrigins: exactly one of the origins added with AllowOrigin
//       (scheme, host and port; default ports filled in);
//     LoopbackOrigins: an http or https origin on 127.0.0.1, localhost or
//       [::1].
// A refused client is closed with code 1008 (policy violation) and scheduled
// for deletion before its owner keeps it; one Warning names its origin or
// its user id, never more of the request.
// GUI thread only.
class LocalClientGate
{
public:
    enum OriginRule
    {
        ListedOrigins,
        LoopbackOrigins
    };

    explicit LocalClientGate(OriginRule aRule);
    ~LocalClientGate();

    // Allows the origin of this URL (ListedOrigins); an URL without scheme or
    // host adds nothing.
    void AllowOrigin(const QUrl& aUrl);
    QStringList AllowedOrigins() const { return iOrigins; }

    // True when the socket may be served. Otherwise it is closed (1008) and
    // scheduled for deletion, a Warning is written under aFunction, and the
    // result is false.
    bool Admit(QWebSocket* aSocket, const char* aFunction) const;

    // Whether an Origin header value passes the rule (an empty one does).
    bool OriginAllowed(const QString& aOrigin) const;
    // "scheme://host:port" of a URL in lower case, with the scheme's default
    // port filled in; empty for an URL without scheme or host.
    static QString NormalisedOrigin(const QUrl& aUrl);

private:
    const OriginRule iRule;
    QStringList iOrigins;
    std::shared_ptr<Platform::TcpPeerOwner> iPeerOwner;
};
