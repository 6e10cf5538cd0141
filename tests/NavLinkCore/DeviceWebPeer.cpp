/*
 * Runs the Python web peer as a child process and steers it over HTTP on the port it reports.
 * Launch stores that port; each control method then builds a JSON body where it needs one and goes
 * through Call, which opens a fresh blocking connection and returns the answer's body, or nothing
 * on failure. Requests filters what Log fetches and WaitForRequests polls Requests, so each look
 * at the log is another round trip. A start must have succeeded first: until then the port is 0.
 */
#include "DeviceWebPeer.h"

#include "WaitUntil.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QtTest>

QString PeerRequest::Header(const QString& aName) const
{
    for (const auto& header : headers) {
        if (header.first.compare(aName, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return QString();
}

// Tells an absent header from one sent with an empty value; Header returns an empty string for
// both.
bool PeerRequest::HasHeader(const QString& aName) const
{
    for (const auto& header : headers) {
        if (header.first.compare(aName, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

DeviceWebPeer::DeviceWebPeer(QObject* aParent)
    : QObject(aParent)
{
}

DeviceWebPeer::~DeviceWebPeer()
{
    // The process member is still alive here, since members are destroyed after this body has run.
    Stop();
}

bool DeviceWebPeer::Start(const QStringList& aArguments)
{
    // Port 0 lets the system pick a free port; the real one comes back in the script's PORT line.
    return Launch(QStringLiteral("127.0.0.1"), 0, aArguments);
}

bool DeviceWebPeer::StartOnAllAddresses(quint16 aPort, const QStringList& aArguments)
{
    return Launch(QStringLiteral("0.0.0.0"), aPort, aArguments);
}

bool DeviceWebPeer::Launch(const QString& aHost, quint16 aPort, const QStringList& aArguments)
{
    const QString script = QStringLiteral(RD_SOURCE_DIR "/tests/peers/device_web_peer.py");
    QStringList arguments{script, QStringLiteral("--host"), aHost, QStringLiteral("--port"), QString::number(aPort)};
    arguments << aArguments;
    // A minute: the interpreter can take that long to start on a loaded
    // machine.
    if (!iProcess.startReportingPort(QStringLiteral("python3"), arguments, "PORT ", 60000)) {
        iError = iProcess.errorText();
        return false;
    }
    iPort = iProcess.port();
    return true;
}

void DeviceWebPeer::Stop()
{
    if (iProcess.isRunning()) {
        // Has to come before the stop, while the process can still answer. Its result is ignored,
        // so a failed release does not keep the process running.
        Release();
        iProcess.stop();
    }
}

QByteArray DeviceWebPeer::Call(const QByteArray& aMethod, const QByteArray& aWhat, const QVariantMap& aBody)
{
    QTcpSocket socket;
    // Otherwise an application-wide proxy would also take this loopback connection.
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(QStringLiteral("127.0.0.1"), iPort);
    if (!socket.waitForConnected(5000))
        return QByteArray();
    const QByteArray body = aMethod == "POST" ? QJsonDocument(QJsonObject::fromVariantMap(aBody)).toJson() : QByteArray();
    // HTTP/1.0 without keep-alive: the end of the answer is the peer closing the connection, which
    // ends the read loop below.
    QByteArray request = aMethod + " /_control/" + aWhat + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
    request += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    request += body;
    socket.write(request);
    QByteArray answer;
    QElapsedTimer clock;
    clock.start();
    // The waits also push out the buffered request, without the event loop. Ten seconds bound a
    // peer that keeps the connection open.
    while (socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < 10000) {
        if (socket.waitForReadyRead(100))
            answer += socket.readAll();
    }
    // Picks up bytes that were still buffered when the connection closed.
    answer += socket.readAll();
    const int end = answer.indexOf("\r\n\r\n");
    // In "HTTP/1.0 200 OK" nine characters precede the status, so mid(9, 3) is "200".
    if (!answer.startsWith("HTTP/1.") || answer.mid(9, 3) != "200" || end < 0)
        return QByteArray();
    return answer.mid(end + 4);
}

bool DeviceWebPeer::Script(const QString& aPath, const QVariantMap& aAnswer, int aTimes)
{
    QVariantMap body = aAnswer;
    // Inserted after the copy, so these replace fields of the same name in the caller's answer.
    body.insert(QStringLiteral("path"), aPath);
    body.insert(QStringLiteral("times"), aTimes);
    return Call("POST", "answer", body) == "ok";
}

bool DeviceWebPeer::SetDefault(const QString& aPath, const QVariantMap& aAnswer)
{
    QVariantMap body = aAnswer;
    body.insert(QStringLiteral("path"), aPath);
    return Call("POST", "default", body) == "ok";
}

bool DeviceWebPeer::Release()
{
    return Call("POST", "release", {}) == "ok";
}

bool DeviceWebPeer::Reset()
{
    return Call("POST", "reset", {}) == "ok";
}

QList<PeerRequest> DeviceWebPeer::Log()
{
    QList<PeerRequest> requests;
    // A failed call yields an empty array, so it looks the same as a log without requests.
    const QJsonArray entries = QJsonDocument::fromJson(Call("GET", "log", {})).array();
    for (const QJsonValue& value : entries) {
        const QJsonObject entry = value.toObject();
        PeerRequest request;
        request.method = entry.value(QStringLiteral("method")).toString();
        request.path = entry.value(QStringLiteral("path")).toString();
        request.query = entry.value(QStringLiteral("query")).toString();
        for (const QJsonValue& header : entry.value(QStringLiteral("headers")).toArray()) {
            const QJsonArray pair = header.toArray();
            request.headers << qMakePair(pair.at(0).toString(), pair.at(1).toString());
        }
        // Latin-1 gives one byte per character up to U+00FF, where UTF-8 would give two above
        // U+007F.
        request.body = entry.value(QStringLiteral("body")).toString().toLatin1();
        request.sent = qint64(entry.value(QStringLiteral("sent")).toDouble());
        requests << request;
    }
    return requests;
}

QList<PeerRequest> DeviceWebPeer::Requests(const QString& aPath)
{
    QList<PeerRequest> matching;
    const QList<PeerRequest> all = Log();
    for (const PeerRequest& request : all) {
        if (request.path == aPath)
            matching << request;
    }
    return matching;
}

bool DeviceWebPeer::WaitForRequests(const QString& aPath, int aCount, int aTimeoutMs)
{
    // At least, not exactly: several requests may arrive between two looks.
    return WaitUntil([&] { return Requests(aPath).size() >= aCount; }, aTimeoutMs, 20);
}
