/*
 * Answers HTTP requests for a few local files over loopback connections, driven entirely by socket
 * and timer signals. incomingConnection checks the peer's user; later bytes reach onReadyRead,
 * where ReadRequest decides and Answer files a record in iServedFiles and queues the header.
 * SendNextChunk then feeds the body, called on bytesWritten and from one shared timer, until the
 * record has no file left and the socket has drained. RemoveSocket ends the connection. A record
 * owns its open file, and iBusy keeps the signal path from sending while a tick walks the records.
 */
#include "HttpLocalFileServer.h"

#include "Log.h"
#include "TcpPeerOwner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTcpSocket>
#include <QTimer>

#include <sys/stat.h>

namespace {

// Holds the one copy that SetDefaultTimings writes and DefaultTimings reads. A server copies the
// values when it is built, so a later change does not reach servers that already exist.
HttpLocalFileServer::Timings& Defaults()
{
    static HttpLocalFileServer::Timings timings;
    return timings;
}

const char kIndex[] = "index.html";

bool IsServedName(const QString& aName)
{
    for (const char* name : {kIndex, "socket-proxy.min.js", "favicon.ico"}) {
        if (aName.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool IsMethod(const QString& aToken, const char* aMethod)
{
    return aToken.compare(QLatin1String(aMethod), Qt::CaseInsensitive) == 0;
}

bool IsSeparator(QChar aChar)
{
    return aChar == QLatin1Char(' ') || aChar == QLatin1Char('\r') || aChar == QLatin1Char('\n');
}

// The line split at every run of blanks, CRs and LFs, empty parts kept (a
// leading run gives an empty first part, a trailing one an empty last).
QStringList Tokens(const QString& aLine)
{
    // "GET / HTTP/1.1" with its CR and LF gives "GET", "/", "HTTP/1.1" and an empty last part. The
    // blank line that ends a head gives an empty first part, which is where ReadRequest stops.
    QStringList tokens;
    int start = 0;
    int i = 0;
    while (i < aLine.size()) {
        if (!IsSeparator(aLine.at(i))) {
            ++i;
            continue;
        }
        tokens << aLine.mid(start, i - start);
        while (i < aLine.size() && IsSeparator(aLine.at(i)))
            ++i;
        start = i;
    }
    tokens << aLine.mid(start);
    return tokens;
}

// The file's modification time in UTC, straight from the open file: the
// framework's local-time form would consult the time zone on every answer.
QDateTime ModifiedUtc(QFile& aFile)
{
    struct stat status;
    if (::fstat(aFile.handle(), &status) != 0)
        return QFileInfo(aFile).lastModified().toUTC();
    // Seconds and nanoseconds become one count of milliseconds: 10 s and 250000000 ns give 10250.
    // The cast comes first so that the product is formed in 64 bits.
    return QDateTime::fromMSecsSinceEpoch(qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000,
                                          Qt::UTC);
}

// The body must not run past the length the header announced, should the
// file grow while it is sent.
qint64 BytesLeft(qint64 aSize, qint64 aPosition)
{
    return qMax<qint64>(0, aSize - aPosition);
}

} // namespace

const qint64 HttpLocalFileServer::kMaxRequestBytes = 64 * 1024;

void HttpLocalFileServer::SetDefaultTimings(const Timings& aTimings)
{
    Defaults() = aTimings;
}

HttpLocalFileServer::Timings HttpLocalFileServer::DefaultTimings()
{
    return Defaults();
}

HttpLocalFileServer::HttpLocalFileServer(const QString& aFolder, QObject* aParent, const Timings& aTimings)
    : QTcpServer(aParent)
    , iTimer(new QTimer(this))
    , iFolder(aFolder)
    , iBusy(false)
    , iTimings(aTimings)
    , iPeerOwner(Platform::TcpPeerOwner::Create())
{
    connect(iTimer, &QTimer::timeout, this, &HttpLocalFileServer::onTimerTimeout);
}

HttpLocalFileServer::~HttpLocalFileServer()
{
    disconnect(this, nullptr, nullptr, nullptr);
    if (iTimer) {
        iTimer->stop();
        // Taken out of the server's children, the timer is deleted by the event loop and not
        // together with the server.
        iTimer->setParent(nullptr);
        iTimer->deleteLater();
        iTimer = nullptr;
    }
    // The keys are copied first because RemoveSocket takes entries out of the map while the loop
    // runs.
    const QList<QTcpSocket*> sockets = iServedFiles.keys();
    for (QTcpSocket* socket : sockets)
        RemoveSocket(socket);
}

bool HttpLocalFileServer::Listen()
{
    return listen(QHostAddress::LocalHost, iTimings.port);
}

int HttpLocalFileServer::GetUploadCacheSize() const
{
    return 1048576;
}

qint64 HttpLocalFileServer::ByteToWrite(QTcpSocket* aSocket)
{
    RD_INFO_AS("FileServer::ByteToWrite", QString());
    return aSocket->bytesToWrite();
}

void HttpLocalFileServer::incomingConnection(qintptr aSocketDescriptor)
{
    // The signals are connected before the descriptor is set, so none that follows from it is
    // missed. The socket never joins the base class's pending connections; the slots alone serve
    // it.
    auto* socket = new QTcpSocket(this);
    connect(socket, &QTcpSocket::readyRead, this, &HttpLocalFileServer::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &HttpLocalFileServer::onDisconnected);
    connect(socket, &QTcpSocket::bytesWritten, this, &HttpLocalFileServer::onBytesWritten);
    socket->setSocketDescriptor(aSocketDescriptor, QAbstractSocket::ConnectedState, QIODevice::ReadWrite);
    // Any local process may connect; only this user's own are served.
    const std::optional<uint> owner = iPeerOwner->SocketPeerUid(*socket);
    if (!owner || *owner != iPeerOwner->OwnUid()) {
        RD_WARNING(owner ? QStringLiteral("Refusing a connection of user %1").arg(*owner)
                         : QStringLiteral("Refusing a connection whose user is unknown"));
        RemoveSocket(socket);
        return;
    }
    // One read holds at most this much of a request.
    socket->setReadBufferSize(kMaxRequestBytes);
}

HttpLocalFileServer::Request HttpLocalFileServer::ReadRequest(QIODevice& aDevice, const QString& aFolder)
{
    return ReadRequest(aDevice, aFolder, QFileInfo(aFolder).canonicalFilePath());
}

HttpLocalFileServer::Request HttpLocalFileServer::ReadRequest(QIODevice& aDevice, const QString& aFolder,
                                                              const QString& aCanonicalFolder)
{
    Request request;
    bool valid = true;
    bool haveTarget = false;
    QString directory;
    QString fileName;
    while (valid && aDevice.canReadLine()) {
        QByteArray raw = aDevice.readLine(kMaxRequestBytes + 1);
        // Whatever follows a NUL byte in a line is cut off, for the tokens as well as for the
        // logged text.
        const int nul = raw.indexOf('\0');
        if (nul >= 0)
            raw.truncate(nul);
        const QString line = QString::fromUtf8(raw);
        request.requestText += line;
        const QStringList tokens = Tokens(line);
        if (tokens.isEmpty() || tokens.first().isEmpty())
            break;
        const QString& method = tokens.first();
        if (IsMethod(method, "GET")) {
            if (tokens.size() < 2) {
                valid = false;
                continue;
            }
            // For "GET /app/index.html?v=2 HTTP/1.1" the target becomes "/app/index.html", its
            // last slash is at 4, the directory is "/app" and the name "index.html". The query is
            // cut first, so a slash inside it cannot shift the split.
            QString target = tokens.at(1);
            const int query = target.indexOf(QLatin1Char('?'));
            if (query >= 0)
                target.truncate(query);
            // Done before the split, so that a backslash counts as a path separator in the name
            // check too.
            target.replace(QLatin1Char('\\'), QLatin1Char('/'));
            haveTarget = true;
            if (target == QLatin1String("/")) {
                directory.clear();
                fileName = QLatin1String(kIndex);
            } else if (target.contains(QLatin1Char('/'))) {
                const int slash = target.lastIndexOf(QLatin1Char('/'));
                fileName = target.mid(slash + 1);
                directory = target.left(slash);
                if (!IsServedName(fileName))
                    valid = false;
            } else {
                // Only targets that name a file by a path are served.
                valid = false;
            }
        } else if (IsMethod(method, "POST") || IsMethod(method, "PUT") || IsMethod(method, "DELETE")
                   || IsMethod(method, "TRACE") || IsMethod(method, "CONNECT") || IsMethod(method, "HEAD")) {
            valid = false;
        }
        // Anything else is a header line or an unknown method: skipped.
    }
    if (!valid) {
        request.status = Request::NotFound;
        return request;
    }
    if (!haveTarget) {
        request.status = Request::BadResponse;
        return request;
    }
    const QString& root = aCanonicalFolder;
    const QString path = QDir::cleanPath(aFolder + QLatin1Char('/') + directory + QLatin1Char('/') + fileName);
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    // The slash after the root matters: with the root "/srv/www", the file "/srv/www2/index.html"
    // shares the prefix but lies outside. An empty root is refused first, as the prefix would then
    // be just "/" and match every absolute path.
    if (root.isEmpty() || canonical.isEmpty() || !canonical.startsWith(root + QLatin1Char('/'))) {
        request.status = Request::NotFound;
        return request;
    }
    // A directory can carry a served name, such as a folder called "index.html", and so get past
    // the tests above.
    if (!info.isFile()) {
        request.status = Request::BadResponse;
        return request;
    }
    if (info.size() <= 0) {
        request.status = Request::NotFound;
        return request;
    }
    request.status = Request::Serve;
    request.path = path;
    return request;
}

// Ends the answer in progress but leaves the socket open, so onReadyRead can start a new one on
// it. Without a record it does nothing.
void HttpLocalFileServer::DropRecord(QTcpSocket* aSocket)
{
    VLServedFile* record = iServedFiles.take(aSocket);
    if (!record)
        return;
    if (record->file) {
        record->file->close();
        delete record->file;
    }
    delete record;
}

void HttpLocalFileServer::Answer(QTcpSocket* aSocket, const QByteArray& aHeader, QFile* aFile,
                                 const QDateTime& aStallSince)
{
    auto* record = new VLServedFile;
    record->socket = aSocket;
    record->file = aFile;
    record->size = aFile ? aFile->size() : 0;
    record->startTime = QDateTime::currentDateTimeUtc();
    record->lastSendTime = aStallSince.isValid() ? aStallSince : record->startTime;
    // The record is in the map before the first write, so a slot or tick that follows finds it.
    iServedFiles.insert(aSocket, record);
    if (!iTimer->isActive())
        iTimer->start(iTimings.tickMs);
    aSocket->write(aHeader);
    // The first chunk goes with the header; the next ones as the socket
    // drains (onBytesWritten), the timer catches what is left.
    if (aFile)
        SendNextChunk(record, record->startTime);
}

void HttpLocalFileServer::onReadyRead()
{
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    if (!socket)
        return;
    // Bytes of an earlier answer that still wait keep its stall clock.
    const VLServedFile* earlier = iServedFiles.value(socket);
    // Without this, a client that keeps asking but never reads would restart the clock with each
    // request. The time is copied before DropRecord deletes the record that holds it.
    const QDateTime stallSince = earlier && socket->bytesToWrite() > 0 ? earlier->lastSendTime : QDateTime();
    DropRecord(socket);
    // The folder's own place is looked up once it exists, not per request.
    if (iCanonicalFolder.isEmpty())
        iCanonicalFolder = QFileInfo(iFolder).canonicalFilePath();
    const Request request = ReadRequest(*socket, iFolder, iCanonicalFolder);
    RD_DEBUG(QStringLiteral("request %1 status %2").arg(request.requestText).arg(request.status));
    if (request.status == Request::NotFound) {
        Answer(socket, QByteArrayLiteral("HTTP/1.1 404 Not found\r\n\r\n"), nullptr, stallSince);
        return;
    }
    if (request.status == Request::BadResponse) {
        Answer(socket, QByteArrayLiteral("HTTP/1.1 400 Bad Response\r\n\r\n"), nullptr, stallSince);
        return;
    }
    auto* file = new QFile(request.path);
    if (!file->open(QIODevice::ReadOnly)) {
        RD_DEBUG(QStringLiteral("cannot read %1").arg(request.path));
        delete file;
        Answer(socket, QByteArrayLiteral("HTTP/1.1 404 Not found\r\n\r\n"), nullptr, stallSince);
        return;
    }
    const qint64 size = file->size();
    QByteArray contentType = QByteArrayLiteral("application/octet-stream");
    if (request.path.endsWith(QLatin1String("html")))
        contentType = QByteArrayLiteral("text/html");
    else if (request.path.endsWith(QLatin1String(".xml")))
        contentType = QByteArrayLiteral("application/xml");
    // The C locale keeps the names independent of the user's settings, and the quotes in the
    // pattern make GMT literal text.
    const QString modified = QLocale::c().toString(ModifiedUtc(*file),
                                                   QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    QByteArray header;
    header += "HTTP/1.1 200 OK\r\n";
    header += "Accept-Ranges: bytes\r\n";
    header += "Cache-Control: no-cache\r\n";
    header += "Content-Length: " + QByteArray::number(size) + "\r\n";
    header += "Last-Modified: " + modified.toLatin1() + "\r\n";
    header += "Content-Type: " + contentType + "\r\n";
    header += "\r\n";
    Answer(socket, header, file, stallSince);
}

bool HttpLocalFileServer::SendNextChunk(VLServedFile* aRecord, const QDateTime& aNow)
{
    QTcpSocket* socket = aRecord->socket;
    const int chunk = GetUploadCacheSize();
    bool sent = false;
    // Room means less than half a chunk waiting: at 524288 queued bytes nothing is read, at 524287
    // a full chunk may follow.
    if (aNow >= aRecord->startTime && ByteToWrite(socket) < chunk / 2) {
        if (!aRecord->startLogged) {
            aRecord->startLogged = true;
            RD_TRACE(QStringLiteral("start sending %1 bytes").arg(aRecord->size));
        }
        // A file of 2621440 bytes goes out as 1048576, 1048576 and 524288. The position counts
        // bytes queued, not bytes the client has received.
        const qint64 wanted = qMin<qint64>(chunk, BytesLeft(aRecord->size, aRecord->position));
        if (wanted > 0 && !aRecord->file->atEnd()) {
            if (iBuffer.size() < chunk)
                iBuffer.resize(chunk);
            const qint64 read = aRecord->file->read(iBuffer.data(), wanted);
            if (read > 0) {
                socket->write(iBuffer.constData(), read);
                RD_TRACE(QStringLiteral("sent a chunk of %1 bytes at %2").arg(read).arg(aRecord->position));
                aRecord->position += read;
                sent = true;
            }
        }
    }
    // The file is let go as soon as its last byte is queued; the null pointer then tells the
    // callers that only draining is left. This also happens when no chunk went, so they must look
    // at the pointer again after the call.
    if (aRecord->file->atEnd() || BytesLeft(aRecord->size, aRecord->position) == 0) {
        aRecord->file->close();
        delete aRecord->file;
        aRecord->file = nullptr;
    }
    if (sent)
        aRecord->lastSendTime = aNow;
    return sent;
}

void HttpLocalFileServer::onTimerTimeout()
{
    if (iBusy)
        return;
    iBusy = true;
    // An idle tick stops the timer and frees the chunk buffer; the next Answer starts the timer
    // again, and SendNextChunk regrows the buffer.
    if (iServedFiles.isEmpty()) {
        iTimer->stop();
        iBuffer = QByteArray();
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QList<VLServedFile*> records = iServedFiles.values();
    for (VLServedFile* record : records) {
        // A removal earlier in this tick may have taken the record.
        if (!iServedFiles.values().contains(record))
            continue;
        // A chunk that just went is progress, so the drained and stalled tests below are left to a
        // later tick.
        if (record->file && SendNextChunk(record, now))
            continue;
        QTcpSocket* socket = record->socket;
        const qint64 pending = ByteToWrite(socket);
        if (pending == 0) {
            RemoveSocket(socket);
        } else if (record->lastSendTime.msecsTo(now) >= iTimings.stallMs) {
            RD_DEBUG(QStringLiteral("connection timeout, %1 bytes still waiting").arg(pending));
            RemoveSocket(socket);
        }
    }
    iBusy = false;
}

void HttpLocalFileServer::onBytesWritten()
{
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    if (!socket)
        return;
    // The socket took bytes: the next chunk goes as soon as there is room
    // for it, not at the next tick.
    VLServedFile* record = iServedFiles.value(socket);
    // During a tick the timer loop does the sending, so a signal raised inside it starts no chunk.
    // After a chunk went, bytes are waiting again and a later bytesWritten returns here.
    if (record && record->file && !iBusy && SendNextChunk(record, QDateTime::currentDateTimeUtc()))
        return;
    const qint64 pending = ByteToWrite(socket);
    record = iServedFiles.value(socket);
    // The call above may have just let the file go, hence the fresh look at the record. While a
    // file is still open, the connection is left to the timer.
    if (pending == 0 && (!record || !record->file))
        RemoveSocket(socket);
}

void HttpLocalFileServer::onDisconnected()
{
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    RD_DEBUG_AS("FileServer::onDisconnected", QStringLiteral("client disconnected"));
    if (socket)
        RemoveSocket(socket);
}

void HttpLocalFileServer::RemoveSocket(QTcpSocket* aSocket)
{
    if (!aSocket)
        return;
    RD_DEBUG_AS("FileServer::RemoveSocket", QStringLiteral("removing a connection"));
    DropRecord(aSocket);
    // Signals are blocked before close, which could otherwise emit disconnected and lead back into
    // this method through onDisconnected.
    aSocket->blockSignals(true);
    disconnect(aSocket, nullptr, nullptr, nullptr);
    if (aSocket->isOpen())
        aSocket->close();
    // Deletion waits for the event loop because the caller may be a slot that is handling a signal
    // of this very socket.
    aSocket->deleteLater();
}
