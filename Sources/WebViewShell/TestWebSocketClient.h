#pragma once

#include <QAbstractSocket>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslError>
#include <QUrl>

class QWebSocket;

// The one-shot self-test of a freshly started hub: opens a web socket to the
// hub's URL at construction, sends "CK say hello" once connected, and closes
// with 1000 on the first text message that comes back (the hub echoes it to
// its sender). closed() follows every disconnection of the socket, also after
// a failed connection attempt; failures show only in the log (error
// 0xa00003d with the operating-system version). There is no timer.
//
// Against a hub in secure mode only the self-signed-certificate error for
// the hub's own certificate (localhost.crt of the user-data folder) is
// accepted. GUI thread only.
class TestWebSocketClient : public QObject
{
    Q_OBJECT

public:
    static const char kTestMessage[];

    TestWebSocketClient(const QUrl& aUrl, QObject* aParent);
    ~TestWebSocketClient() override;

signals:
    void closed();

public slots:
    void onDizidoved();
    void onTextMessageReceived(const QString& aMessage);
    void onError(QAbstractSocket::SocketError aError);
    void onSslErrors(const QList<QSslError>& aErrors);
    void onStateChanged(QAbstractSocket::SocketState state);

private:
    void ReportError(const char* aFunction, QAbstractSocket::SocketError aError);

    QWebSocket* iWebSocket;
};
