/*
 * Accepts HTTP connections on the loopback address and answers each request with a prepared or
 * computed response, including deliberately broken ones. A new connection goes through
 * incomingConnection() and adopt(); then onData() gathers its bytes, cuts out one request at a
 * time, records it and passes it to answer(), which asks responseFor() and calls send() now or
 * after a delay. An entry in iBuffers means the connection is still known; one in iBusy means its
 * answer is unfinished, so later requests wait in the buffer. All this needs a running event loop.
 */
#include "TestHttpServer.h"

#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 407: return "Proxy Authentication Required";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

bool hasHeader(const TestHttpServer::HeaderList& headers, const QByteArray& name)
{
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Path and query of a request target; absolute-form targets (proxy requests)
// lose their scheme and authority.
QByteArray pathOf(const QByteArray& target)
{
    if (target.startsWith('/'))
        return target;
    const int scheme = target.indexOf("://");
    if (scheme < 0)
        return target;
    const int slash = target.indexOf('/', scheme + 3);
    return slash < 0 ? QByteArray("/") : target.mid(slash);
}

// A single "bytes=a-b", "bytes=a-" or "bytes=-n" range; false when absent or
// not of that form (several ranges are treated as absent).
bool parseRange(const QByteArray& value, qint64 size, qint64* first, qint64* last, bool* satisfiable)
{
    const QByteArray v = value.trimmed();
    if (!v.startsWith("bytes=") || v.contains(','))
        return false;
    const QByteArray spec = v.mid(6).trimmed();
    const int dash = spec.indexOf('-');
    if (dash < 0)
        return false;
    const QByteArray a = spec.left(dash).trimmed();
    const QByteArray b = spec.mid(dash + 1).trimmed();
    bool okA = true, okB = true;
    // Suffix form, the last n bytes: for size 10, "bytes=-3" gives 7 to 9 and "bytes=-20" is held
    // at 0 to 9. An empty body makes it well formed but not satisfiable.
    if (a.isEmpty()) {
        const qint64 n = b.toLongLong(&okB);
        if (!okB)
            return false;
        *first = qMax<qint64>(0, size - n);
        *last = size - 1;
        *satisfiable = n > 0 && size > 0;
        return true;
    }
    *first = a.toLongLong(&okA);
    *last = b.isEmpty() ? size - 1 : b.toLongLong(&okB);
    if (!okA || !okB)
        return false;
    // An end past the body is pulled back: for size 10, "bytes=2-50" becomes 2 to 9. "bytes=10-"
    // gives first 10 and last 9, which send() answers with a 416.
    if (*last >= size)
        *last = size - 1;
    *satisfiable = *first < size && *first <= *last;
    return true;
}

} // namespace

QByteArray TestHttpServer::Request::header(const QByteArray& name) const
{
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

bool TestHttpServer::Request::hasHeader(const QByteArray& name) const
{
    return ::hasHeader(headers, name);
}

QList<QByteArray> TestHttpServer::Request::headerNames() const
{
    QList<QByteArray> names;
    for (const auto& h : headers)
        names << h.first;
    return names;
}

TestHttpServer::Response TestHttpServer::Response::ok(const QByteArray& body, const QByteArray& contentType)
{
    Response r;
    r.body = body;
    r.headers << qMakePair(QByteArray("Content-Type"), contentType);
    return r;
}

TestHttpServer::Response TestHttpServer::Response::withStatus(int code, const QByteArray& body)
{
    Response r;
    r.status = code;
    r.body = body;
    return r;
}

TestHttpServer::Response TestHttpServer::Response::redirectTo(int code, const QByteArray& location)
{
    Response r;
    r.status = code;
    r.headers << qMakePair(QByteArray("Location"), location);
    return r;
}

// Empty bytes do not count as raw: send() then builds a normal 200 answer with an empty body.
TestHttpServer::Response TestHttpServer::Response::rawBytes(const QByteArray& bytes)
{
    Response r;
    r.raw = bytes;
    return r;
}

TestHttpServer::Response TestHttpServer::Response::withFault(Fault f, const QByteArray& body, qint64 cutAfter)
{
    Response r;
    r.fault = f;
    r.body = body;
    r.cutAfter = cutAfter;
    return r;
}

TestHttpServer::TestHttpServer(QObject* parent)
    : QTcpServer(parent)
{
    iDefault = Response::withStatus(404, "not found");
}

TestHttpServer::~TestHttpServer()
{
    closeConnections();
    close();
}

bool TestHttpServer::listen()
{
    return QTcpServer::listen(QHostAddress::LocalHost, 0);
}

bool TestHttpServer::enableTls(const QString& certificatePemPath, const QString& keyPemPath)
{
    // Only the existence of the files is checked; incomingConnection() reads them for each new
    // connection. On false the settings stay as they were.
    if (!QFile::exists(certificatePemPath) || !QFile::exists(keyPemPath))
        return false;
    iCertificatePath = certificatePemPath;
    iKeyPath = keyPemPath;
    iTls = true;
    return true;
}

QUrl TestHttpServer::url(const QString& pathAndQuery) const
{
    // The port is 0 until listen() has succeeded and the scheme follows iTls, so do both setups
    // first. The path is filled in last, because a later arg() would take an escape such as %20 in
    // it for a place marker.
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                    .arg(iTls ? QStringLiteral("https") : QStringLiteral("http"))
                    .arg(serverPort())
                    .arg(pathAndQuery));
}

void TestHttpServer::setResponse(const QString& pathAndQuery, const Response& response)
{
    // The key is compared byte for byte with the path as sent, so "/a b" does not match a request
    // for "/a%20b". Setting a path again replaces its response.
    iResponses.insert(pathAndQuery.toUtf8(), response);
}

void TestHttpServer::setRedirect(const QString& pathAndQuery, const QByteArray& location, int status)
{
    setResponse(pathAndQuery, Response::redirectTo(status, location));
}

void TestHttpServer::setDefaultResponse(const Response& response)
{
    iDefault = response;
}

void TestHttpServer::setHandler(std::function<Response(const Request&)> handler)
{
    iHandler = std::move(handler);
}

bool TestHttpServer::waitForRequests(int count, int timeoutMs)
{
    if (iRequests.size() >= count)
        return true;
    // The local loop keeps the server's sockets working while the test waits. Enough requests or
    // the timer ends it, and the count afterwards decides the result.
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    const auto c = connect(this, &TestHttpServer::requestReceived, &loop, [&] {
        if (iRequests.size() >= count)
            loop.quit();
    });
    timeout.start(timeoutMs);
    loop.exec();
    disconnect(c);
    return iRequests.size() >= count;
}

void TestHttpServer::closeConnections()
{
    const auto sockets = iBuffers.keys();
    for (QTcpSocket* socket : sockets) {
        // The handlers are cut before abort(), which would otherwise run the disconnected handler
        // in the middle of this loop. deleteLater() allows a call from within one of the socket's
        // own signals.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    iBuffers.clear();
    iConnectionIds.clear();
    iBusy.clear();
}

void TestHttpServer::incomingConnection(qintptr descriptor)
{
    if (!iTls) {
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        adopt(socket, false);
        return;
    }
    auto* socket = new QSslSocket(this);
    socket->setSocketDescriptor(descriptor);
    socket->setLocalCertificate(iCertificatePath, QSsl::Pem);
    QFile keyFile(iKeyPath);
    keyFile.open(QIODevice::ReadOnly);
    const QByteArray keyPem = keyFile.readAll();
    // QSslKey must be told the algorithm, so the text is tried as an EC key first and, if that
    // gives a null key, as RSA.
    QSslKey key(keyPem, QSsl::Ec);
    if (key.isNull())
        key = QSslKey(keyPem, QSsl::Rsa);
    socket->setPrivateKey(key);
    if (iClientCa.isEmpty()) {
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    } else {
        // The configuration is read after the certificate and key were set, so it carries them
        // along. The verify mode comes last because setSslConfiguration() would overwrite it.
        // QueryPeer asks for a certificate but lets the handshake go on without a valid one.
        QSslConfiguration conf = socket->sslConfiguration();
        conf.setCaCertificates(QSslCertificate::fromPath(iClientCa));
        socket->setSslConfiguration(conf);
        socket->setPeerVerifyMode(QSslSocket::QueryPeer);
    }
    adopt(socket, true);
    socket->startServerEncryption();
}

void TestHttpServer::adopt(QTcpSocket* socket, bool tls)
{
    iBuffers.insert(socket, QByteArray());
    iConnectionIds.insert(socket, ++iConnectionCount);
    socket->setProperty("rdTls", tls);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        iBuffers.remove(socket);
        iConnectionIds.remove(socket);
        iBusy.remove(socket);
        socket->deleteLater();
    });
}

void TestHttpServer::onData(QTcpSocket* socket)
{
    // A call queued by send() may arrive after the connection was closed and forgotten.
    if (!iBuffers.contains(socket))
        return;
    iBuffers[socket] += socket->readAll();
    // Answering may close the connection and forget the socket: look it up
    // again for every request.
    while (iBuffers.contains(socket) && !iBusy.contains(socket)) {
        QByteArray& buffer = iBuffers[socket];
        const int end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        Request request;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        request.version = first.value(2);
        request.path = pathOf(request.target);
        // Splitting at the line feed leaves a carriage return on each line but the last, whose own
        // is part of the marker found at end. Lines without a name before a colon are skipped.
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).endsWith('\r') ? lines.at(i).chopped(1) : lines.at(i);
            const int colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            request.headers << qMakePair(line.left(colon), line.mid(colon + 1).trimmed());
        }
        // An absent header reads as 0. With end at 50 and a length of 5 the request takes 59
        // bytes; until they are there it stays in the buffer for the next readyRead.
        const qint64 length = request.header("content-length").toLongLong();
        if (buffer.size() < end + 4 + length)
            return;
        request.body = buffer.mid(end + 4, int(length));
        request.raw = buffer.left(end + 4 + int(length));
        request.connection = iConnectionIds.value(socket);
        request.tls = socket->property("rdTls").toBool();
        if (auto* ssl = qobject_cast<QSslSocket*>(socket)) {
            if (!ssl->peerCertificate().isNull())
                request.clientCertificate = ssl->peerCertificate().subjectInfo(QSslCertificate::CommonName).value(0);
        }
        // Taken out before answering, because send() may close the connection, and that removes
        // the iBuffers entry this reference points to. A request sent right behind this one moves
        // to the front.
        buffer.remove(0, end + 4 + int(length));
        // Recorded before the signal, so that waitForRequests() counts it, and marked busy before
        // answering, since send() clears the mark.
        iRequests << request;
        iBusy.insert(socket);
        emit requestReceived();
        answer(socket, request);
    }
}

TestHttpServer::Response TestHttpServer::responseFor(const Request& request) const
{
    // A response for the exact path and query wins, then one for the path alone, then the handler,
    // then the default. So "/a" also answers "/a?x=1" unless that has a response of its own.
    auto it = iResponses.constFind(request.path);
    if (it != iResponses.constEnd())
        return it.value();
    const int query = request.path.indexOf('?');
    if (query >= 0) {
        it = iResponses.constFind(request.path.left(query));
        if (it != iResponses.constEnd())
            return it.value();
    }
    if (iHandler)
        return iHandler(request);
    return iDefault;
}

void TestHttpServer::answer(QTcpSocket* socket, const Request& request)
{
    const Response response = responseFor(request);
    if (response.delayMs <= 0) {
        send(socket, request, response);
        return;
    }
    // When the timer fires the socket may be deleted, which makes the guard null, or closed and
    // waiting for deletion, which the iBuffers test catches. The lambda holds copies, so responses
    // changed meanwhile do not affect this answer.
    QPointer<QTcpSocket> guard(socket);
    QTimer::singleShot(response.delayMs, this, [this, guard, request, response] {
        if (guard && iBuffers.contains(guard.data()))
            send(guard.data(), request, response);
    });
}

void TestHttpServer::send(QTcpSocket* socket, const Request& request, const Response& response)
{
    // Leaving early keeps the socket in iBusy until it is closed. Only an answer sent whole on a
    // connection that stays open reaches the end of this method, where the mark is cleared.
    switch (response.fault) {
    case Fault::Stall:
        return; // stays busy: nothing more is read or answered
    case Fault::CloseAtOnce:
        socket->abort();
        return;
    default:
        break;
    }
    if (!response.raw.isEmpty()) {
        socket->write(response.raw);
        socket->flush();
        socket->disconnectFromHost();
        return;
    }

    int status = response.status;
    QByteArray body = response.body;
    HeaderList headers = response.headers;
    const bool head = request.method == "HEAD";
    const QByteArray range = request.header("range");
    // Range applies only to a 200; a header that parseRange() rejects leaves the whole body and
    // the status alone.
    if (status == 200 && response.rangeHonoured && !range.isEmpty()) {
        qint64 first = 0, last = 0;
        bool satisfiable = false;
        if (parseRange(range, body.size(), &first, &last, &satisfiable)) {
            if (satisfiable) {
                // For a body of 10 bytes, "bytes=2-5" gives "bytes 2-5/10" and the 4 bytes from
                // offset 2. The total must be written before body is cut.
                headers << qMakePair(QByteArray("Content-Range"),
                                     QByteArray("bytes ") + QByteArray::number(first) + '-'
                                         + QByteArray::number(last) + '/' + QByteArray::number(body.size()));
                body = body.mid(int(first), int(last - first + 1));
                status = 206;
            } else {
                headers << qMakePair(QByteArray("Content-Range"),
                                     QByteArray("bytes */") + QByteArray::number(body.size()));
                body.clear();
                status = 416;
            }
        }
    }

    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto& h : headers)
        out += h.first + ": " + h.second + "\r\n";
    const bool noBody = status == 304 || status == 204 || (status >= 100 && status < 200);
    const bool closeAfter = response.noContentLength
        || request.header("connection").compare("close", Qt::CaseInsensitive) == 0;
    // Computed before a HEAD request empties the body, so the answer announces the length a GET
    // would have. A Content-Length among the headers is kept as given, even if it differs from the
    // body.
    if (!response.noContentLength && !noBody && !::hasHeader(headers, "Content-Length"))
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (closeAfter)
        out += "Connection: close\r\n";
    out += "\r\n";
    if (head || noBody)
        body.clear();

    if (response.fault == Fault::Trickle) {
        socket->write(out);
        auto* timer = new QTimer(socket);
        timer->setInterval(response.trickleMs);
        // One byte leaves per tick, and the tick after the last one ends it: 3 bytes at 50 ms go
        // at about 50, 100 and 150, and the timer stops at 200. As the socket's child, the timer
        // is deleted with it.
        connect(timer, &QTimer::timeout, socket, [socket, timer, body, closeAfter, sent = 0]() mutable {
            if (sent < body.size()) {
                socket->write(body.mid(sent++, 1));
                return;
            }
            timer->stop();
            if (closeAfter)
                socket->disconnectFromHost();
        });
        timer->start();
        return; // the connection stays busy
    }
    if (response.fault == Fault::StallInBody || response.fault == Fault::DropInBody) {
        // For a body of 10 bytes, a cutAfter of -1 sends 5, 4 sends 4, and 20 sends all 10. After
        // a range the count applies to the part selected.
        const qint64 cut = response.cutAfter < 0 ? body.size() / 2 : qMin<qint64>(response.cutAfter, body.size());
        socket->write(out + body.left(int(cut)));
        socket->flush();
        if (response.fault == Fault::DropInBody)
            socket->disconnectFromHost();
        return; // a stalled connection stays busy
    }

    socket->write(out + body);
    if (closeAfter) {
        socket->disconnectFromHost();
        return;
    }
    // After an immediate answer the loop in onData() goes on by itself. After a delayed one the
    // readyRead for waiting bytes is already past, so the zero timer looks at them, without
    // calling onData() from inside itself.
    iBusy.remove(socket);
    // Requests that arrived meanwhile on this connection.
    if (!iBuffers.value(socket).isEmpty())
        QTimer::singleShot(0, this, [this, guard = QPointer<QTcpSocket>(socket)] {
            if (guard)
                onData(guard.data());
        });
}
