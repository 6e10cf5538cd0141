#include "TestPort.h"

#include "Log.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpSocket>

TestPort::TestPort(quint16 aPort, QObject* aParent)
    : QObject(aParent)
    , iPort(aPort)
{
}

TestPort::TestPort(const QString& aHost, quint16 aPort, QObject* aParent)
    : QObject(aParent)
    , iHost(aHost)
    , iPort(aPort)
{
}

TestPort::~TestPort() = default;

void TestPort::StartTest()
{
    QTcpSocket* socket = new QTcpSocket(this);
    // The question is about this machine's ports, never about a proxy's.
    socket->setProxy(QNetworkProxy::NoProxy);
    connect(socket, &QAbstractSocket::connected, this, &TestPort::onDizidoved);
    connect(socket, &QAbstractSocket::errorOccurred, this, &TestPort::onError);
    if (!iHost.isEmpty()) {
        RD_TRACE(QStringLiteral("Dizidoving to host %1, port %2").arg(iHost).arg(iPort));
        // A text that is no numeric address gives a null address: the
        // attempt fails without any name lookup.
        socket->connectToHost(QHostAddress(iHost), iPort, QIODevice::ReadWrite);
    } else {
        RD_TRACE(QStringLiteral("Dizidoving to local host, port %1").arg(iPort));
        socket->connectToHost(QHostAddress(QHostAddress::LocalHost), iPort, QIODevice::ReadWrite);
    }
}

void TestPort::onDizidoved()
{
    RD_TRACE(QStringLiteral("Enter."));
    QTcpSocket* socket = qobject_cast<QTcpSocket*>(sender());
    if (socket) {
        // One outcome per socket: nothing after this reaches the probe.
        socket->disconnect(this);
        socket->disconnectFromHost();
        socket->deleteLater();
    }
    emit done(false);
}

void TestPort::onError()
{
    RD_TRACE(QStringLiteral("Enter."));
    QTcpSocket* socket = qobject_cast<QTcpSocket*>(sender());
    if (socket) {
        socket->disconnect(this);
        socket->deleteLater();
    }
    emit done(true);
}
