#pragma once
// TestHttpServer: an in-process HTTP/1.1 server on 127.0.0.1 at a free port,
// for tests that need a web server which misbehaves on purpose.
//
// Usage:
//     TestHttpServer server;
//     QVERIFY(server.listen());                       // 127.0.0.1, port 0
//     TestHttpServer::Response ok;
//     ok.body = "hello";
//     ok.headers = {{"Content-Type", "text/plain"}};
//     server.setResponse("/hello", ok);                // exact path match
//     server.setRedirect("/old", server.url("/hello").toEncoded(), 301);
//     ... send requests to server.url("/hello") ...
//     QVERIFY(server.waitForRequests(1));
//     QCOMPARE(server.requests().at(0).header("user-agent"), "...");
//
// A path without a response answers 404 (change it with setDefaultResponse),
// or use setHandler() to build responses from the request. Switches of a
// Response:
//     status, headers, body        what is sent; Content-Length is added
//                                  unless noContentLength (body then ends
//                                  when the connection closes)
//     fault = Stall                read the request, never answer
//     fault = StallInBody          send the headers and cutAfter body bytes,
//                                  then nothing more (connection stays open)
//     fault = DropInBody           send the headers (full Content-Length) and
//                                  cutAfter body bytes, then close
//     fault = CloseAtOnce          close the connection without an answer
//     fault = Trickle              send the headers, then the body one byte
//                                  every trickleMs (closed after the last
//                                  byte without a Content-Length)
//     rangeHonoured                a single "Range: bytes=a-b" on a 200 gives
//                                  206 with Content-Range (416 when outside);
//                                  false ignores Range (always the whole body)
//     raw                          bytes written verbatim instead of a built
//                                  answer (malformed or wrong headers), then
//                                  the connection is closed
//     delayMs                      answer only after this many milliseconds
// Requests are recorded with their raw bytes, method, target, headers (in
// the order received) and body. A request in absolute form (sent to a proxy)
// is matched by its path, so the server can also play an upstream proxy.
// enableTls() turns it into an https server (see TestCertificates); requestClientCertificate() asks for a client
// certificate.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QSet>
#include <QTcpServer>
#include <functional>

class QTcpSocket;

class TestHttpServer : public QTcpServer
{
    Q_OBJECT
public:
    using HeaderList = QList<QPair<QByteArray, QByteArray>>;

    enum class Fault { None, Stall, StallInBody, DropInBody, CloseAtOnce, Trickle };

    struct Response
    {
        int status = 200;
        HeaderList headers;
        QByteArray body;
        Fault fault = Fault::None;
        qint64 cutAfter = -1;   // body bytes sent before StallInBody/DropInBody; -1: half
        bool rangeHonoured = true;
        bool noContentLength = false;
        QByteArray raw;
        int delayMs = 0;
        int trickleMs = 50;

        static Response ok(const QByteArray& body, const QByteArray& contentType = "text/plain");
        static Response withStatus(int code, const QByteArray& body = QByteArray());
        static Response redirectTo(int code, const QByteArray& location);
        static Response rawBytes(const QByteArray& bytes);
        static Response withFault(Fault f, const QByteArray& body = QByteArray(), qint64 cutAfter = -1);
    };

    struct Request
    {
        QByteArray method;
        QByteArray target;   // as sent (origin form or absolute form)
        QByteArray path;     // path and query, also for an absolute-form target
        QByteArray version;
        HeaderList headers;  // names as sent, in order
        QByteArray body;
        QByteArray raw;      // request line, headers and body as received
        int connection = 0;  // running number of the connection it came on
        bool tls = false;
        QString clientCertificate; // common name of the client's certificate, if any

        // Value of the first header with this name (ignoring case); empty when absent.
        QByteArray header(const QByteArray& name) const;
        bool hasHeader(const QByteArray& name) const;
        // The header names in the order sent.
        QList<QByteArray> headerNames() const;
    };

    explicit TestHttpServer(QObject* parent = nullptr);
    ~TestHttpServer() override;

    // Listens on 127.0.0.1 at a free port.
    bool listen();
    // Serve https with this certificate and key (PEM files); call before requests arrive.
    bool enableTls(const QString& certificatePemPath, const QString& keyPemPath);
    // With https: ask the client for a certificate issued by this authority;
    // the common name it presented is in Request::clientCertificate.
    void requestClientCertificate(const QString& caPemPath) { iClientCa = caPemPath; }

    quint16 port() const { return serverPort(); }
    QUrl url(const QString& pathAndQuery = QStringLiteral("/")) const;

    void setResponse(const QString& pathAndQuery, const Response& response);
    void setRedirect(const QString& pathAndQuery, const QByteArray& location, int status = 302);
    void setDefaultResponse(const Response& response);
    // Called for every request that has no response of its own.
    void setHandler(std::function<Response(const Request&)> handler);

    QList<Request> requests() const { return iRequests; }
    Request lastRequest() const { return iRequests.isEmpty() ? Request() : iRequests.last(); }
    void clearRequests() { iRequests.clear(); }
    // Waits (running the event loop) until at least count requests arrived.
    bool waitForRequests(int count, int timeoutMs = 5000);
    int connectionCount() const { return iConnectionCount; }
    // Closes every open connection (for example the stalled ones).
    void closeConnections();

signals:
    void requestReceived();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void adopt(QTcpSocket* socket, bool tls);
    void onData(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const Request& request);
    void send(QTcpSocket* socket, const Request& request, const Response& response);
    Response responseFor(const Request& request) const;

    QMap<QByteArray, Response> iResponses;
    Response iDefault;
    std::function<Response(const Request&)> iHandler;
    QList<Request> iRequests;
    QMap<QTcpSocket*, QByteArray> iBuffers;
    QMap<QTcpSocket*, int> iConnectionIds;
    QSet<QTcpSocket*> iBusy;   // a response is pending or stalled
    int iConnectionCount = 0;
    QString iCertificatePath;
    QString iKeyPath;
    QString iClientCa;
    bool iTls = false;
};
