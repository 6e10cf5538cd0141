#pragma once
// A web-channel transport over web sockets, for tests whose page reaches a
// QWebChannel with the browser's own WebSocket instead of the web engine's
// built-in transport:
//
//     QWebChannel channel;
//     channel.registerObject("WebKitDizidovion", object);
//     WebSocketChannelServer server(&channel);
//     QVERIFY(server.Listen());           // 127.0.0.1, a free port
//     page.load(QUrl::fromLocalFile(...) + "?ws=" + server.Url());
//
// Each connection gets one WebSocketTransport, connected to the channel.
// Messages are compact JSON text frames both ways; a frame that is no JSON
// object is dropped with a warning. Nothing is sent after the socket closed.
// The transport goes when its socket disconnects. Main thread only.
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWebChannelAbstractTransport>
#include <QWebSocket>

class QWebChannel;
class QWebSocketServer;

class WebSocketTransport : public QWebChannelAbstractTransport
{
    Q_OBJECT

public:
    // Takes the socket over (it becomes the transport's child).
    explicit WebSocketTransport(QWebSocket* aSocket, QObject* aParent = nullptr);
    ~WebSocketTransport() override;

    void sendMessage(const QJsonObject& aMessage) override;

    QWebSocket* Socket() const { return iSocket; }

private slots:
    void onTextMessage(const QString& aText);

private:
    QPointer<QWebSocket> iSocket;
};

class WebSocketChannelServer : public QObject
{
    Q_OBJECT

public:
    explicit WebSocketChannelServer(QWebChannel* aChannel, QObject* aParent = nullptr);
    ~WebSocketChannelServer() override;

    // Listens on 127.0.0.1 at a free port.
    bool Listen();
    quint16 Port() const;
    // "ws://127.0.0.1:<port>".
    QUrl Url() const;
    // Transports of the clients connected now.
    QList<WebSocketTransport*> Transports() const;

signals:
    void clientConnected(WebSocketTransport* aTransport);

private slots:
    void onNewConnection();

private:
    QWebChannel* iChannel;
    QWebSocketServer* iServer;
};
