#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QTcpServer>

#include <memory>

class QFile;
class QIODevice;
class QTcpSocket;
class QTimer;

namespace Platform {
class TcpPeerOwner;
}

// A small HTTP/1.1 server on 127.0.0.1 (a port the system picks) for the
// browser page: it serves three files by name from one folder, in the folder
// itself or in any of its sub-folders: "index.html" (also for the target
// "/"), "socket-proxy.min.js" and "favicon.ico" (names compared ignoring
// case, files looked up with the request's letter case). GET only; one
// answer per connection, then the connection is closed (no keep-alive).
//
// Answers:
//   200 with the header lines Accept-Ranges, Cache-Control, Content-Length,
//       Last-Modified (UTC, "ddd, dd MMM yyyy HH:mm:ss 'GMT'", English
//       names) and Content-Type, then the body in chunks of 1 MiB, one
//       whenever fewer than 512 KiB wait in the socket: the first with the
//       header, the next ones as the socket drains (bytesWritten), and from
//       a 10 ms timer should neither come;
//   "HTTP/1.1 404 Not found" for another method of the HTTP list, another
//       file name, a target without a slash, a path that leaves the folder
//       (".." or a link), a missing, empty or unreadable file;
//   "HTTP/1.1 400 Bad Response" for a directory, or a read without a GET
//       line (a request line that has not fully arrived, only header lines).
// A new read on a connection drops the body being sent on it and is answered
// afresh. A read is limited to kMaxRequestBytes; a longer head never
// completes and is answered 400.
//
// Only the user this process runs as is served: a connection whose peer
// socket belongs to another user, or to nobody known
// (Platform::TcpPeerOwner), is closed at once without an answer, with one
// Warning.
//
// Writing never waits: every answer (header and body chunks) is queued on
// the socket and goes out from the event loop. Each answer has
// a record until its connection is removed: one with a file while the body
// is read, one without once everything is queued (the answers without a
// body start there). A connection is removed once nothing waits in its
// socket, or cut once the last write that made progress is older than
// Timings::stallMs while bytes still wait: a client that stops reading holds
// at most about 1.5 MiB and nothing else. A new request on a connection
// whose earlier bytes still wait keeps the stall clock running.
//
// The 200 header is written only once the file is open. GUI thread only.
class HttpLocalFileServer : public QTcpServer
{
    Q_OBJECT

public:
    struct Timings
    {
        int tickMs = 10;          // the body sender's period
        int stallMs = 31000;      // last write this old with bytes waiting: cut
        quint16 port = 0;         // 0: the system picks
    };
    // What new servers use; tests shorten them, production never calls it.
    static void SetDefaultTimings(const Timings& aTimings);
    static Timings DefaultTimings();

    static const qint64 kMaxRequestBytes;

    // The outcome of reading one request (see the class comment).
    struct Request
    {
        enum Status
        {
            Serve,
            NotFound,
            BadResponse
        };
        Status status = BadResponse;
        QString path;        // the file to serve (Serve only)
        QString requestText; // what was read, for the log
    };
    // Reads the whole lines available on the device and decides.
    static Request ReadRequest(QIODevice& aDevice, const QString& aFolder);
    // The same with the folder's canonical path already known.
    static Request ReadRequest(QIODevice& aDevice, const QString& aFolder, const QString& aCanonicalFolder);

    HttpLocalFileServer(const QString& aFolder, QObject* aParent, const Timings& aTimings = DefaultTimings());
    ~HttpLocalFileServer() override;

    bool Listen();
    virtual int GetUploadCacheSize() const;
    virtual qint64 ByteToWrite(QTcpSocket* aSocket);
    void RemoveSocket(QTcpSocket* aSocket);

protected:
    void incomingConnection(qintptr aSocketDescriptor) override;

private slots:
    void onBytesWritten();
    void onReadyRead();
    void onDisconnected();
    void onTimerTimeout();

private:
    struct VLServedFile
    {
        QTcpSocket* socket = nullptr;
        QFile* file = nullptr;
        qint64 position = 0;
        qint64 size = 0;
        QDateTime startTime;    // UTC: the clock needs no time zone
        QDateTime lastSendTime; // the last write that made progress: the stall clock
        bool startLogged = false;
    };

    void DropRecord(QTcpSocket* aSocket);
    // One chunk of the record's file when the socket has room for it (the
    // file is let go once it is read); whether a chunk went.
    bool SendNextChunk(VLServedFile* aRecord, const QDateTime& aNow);
    // Makes the connection's record (with the file for a 200 answer, which
    // it then owns) and queues the header; aStallSince carries a running
    // stall clock over from the connection's previous answer.
    void Answer(QTcpSocket* aSocket, const QByteArray& aHeader, QFile* aFile, const QDateTime& aStallSince);

    QMap<QTcpSocket*, VLServedFile*> iServedFiles;
    QTimer* iTimer;
    QByteArray iBuffer; // one chunk, while anything is served
    const QString iFolder;
    QString iCanonicalFolder; // empty until the folder exists
    bool iBusy;
    const Timings iTimings;
    std::shared_ptr<Platform::TcpPeerOwner> iPeerOwner;
};
