/*
 * Starts the peer script as a child process, learns two ports from its output and drives it over a
 * TCP connection, with one line of JSON for each command and one for each answer. start() has to
 * succeed first: until the connection is up, command() answers "not started" without sending
 * anything. The control, link and queue calls all go through command(), which keeps unread bytes
 * in iBuffer between calls. Those that depend on the peer's progress go through wait(), where the
 * peer does the waiting and answers late.
 */
#include "DevicePeer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QThread>

DevicePeer::DevicePeer(QObject* parent)
    : QObject(parent)
{
}

DevicePeer::~DevicePeer()
{
    stop();
}

bool DevicePeer::start(const QString& host)
{
    // The wildcard address is only good for listening, so host() gives loopback as the address to
    // connect to, while the script still gets the wildcard.
    iHost = host == QLatin1String("0.0.0.0") ? QStringLiteral("127.0.0.1") : host;
    const QString script = QStringLiteral(RD_SOURCE_DIR "/tests/peers/device_peer.py");
    // The interpreter can take many seconds to start on a loaded machine.
    if (!iProcess.startReportingPort(QStringLiteral("python3"), {script, QStringLiteral("--host"), host},
                                     "COMMAND-PORT ", 60000)) {
        iError = iProcess.errorText();
        return false;
    }
    // The output is read once, so the reverse port's line must be there by the time the command
    // port is reported.
    const QList<QByteArray> lines = iProcess.output().split('\n');
    for (const QByteArray& line : lines) {
        // The prefix is 13 characters long: "REVERSE-PORT 40001" gives 40001. Text that is no
        // number gives 0, which counts as no port below.
        if (line.startsWith("REVERSE-PORT "))
            iReversePort = quint16(line.mid(13).trimmed().toUInt());
    }
    if (iReversePort == 0) {
        iError = QStringLiteral("the device peer named no reverse port");
        return false;
    }
    iCommands = new QTcpSocket(this);
    // Commands go over loopback whatever host the peer listens on for its links.
    iCommands->connectToHost(QStringLiteral("127.0.0.1"), iProcess.port());
    if (!iCommands->waitForConnected(10000)) {
        iError = QStringLiteral("no command connection: ") + iCommands->errorString();
        return false;
    }
    return true;
}

void DevicePeer::stop()
{
    // Null after an earlier stop() or a start() that failed before connecting; the process is
    // stopped in either case.
    if (iCommands) {
        iCommands->abort();
        delete iCommands;
        iCommands = nullptr;
    }
    iProcess.stop();
}

QJsonObject DevicePeer::command(const QJsonObject& command, int timeoutMs)
{
    if (!iCommands || iCommands->state() != QAbstractSocket::ConnectedState)
        return QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("not started")}};
    // Compact JSON holds no line break, so the added one marks the command's end.
    iCommands->write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    QDeadlineTimer deadline(timeoutMs);
    int lineEnd = -1;
    while ((lineEnd = iBuffer.indexOf('\n')) < 0 && !deadline.hasExpired()) {
        // Keep the caller's own servers (on this thread) answering meanwhile.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // The wait is kept to 1 ms so that the loop soon gets back to the caller's events. Its
        // result doesn't matter: readAll() also takes what processEvents() brought in.
        iCommands->waitForReadyRead(1);
        iBuffer += iCommands->readAll();
    }
    if (lineEnd < 0)
        return QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("no answer")}};
    const QByteArray line = iBuffer.left(lineEnd);
    iBuffer.remove(0, lineEnd + 1);
    // A line that is not a JSON object becomes an empty one, whose "ok" reads as false.
    return QJsonDocument::fromJson(line).object();
}

bool DevicePeer::waitForControl(int timeoutMs)
{
    return wait(QStringLiteral("control"), QJsonObject(), timeoutMs).value(QStringLiteral("ok")).toBool();
}

bool DevicePeer::sendControl(const QByteArray& bytes)
{
    // The relay may see its control link up before the peer has taken it.
    if (!wait(QStringLiteral("control")).value(QStringLiteral("ok")).toBool())
        return false;
    // Hex carries any byte through JSON text: the byte 0x01 is sent as "01".
    return command({{QStringLiteral("cmd"), QStringLiteral("control")},
                    {QStringLiteral("hex"), QString::fromLatin1(bytes.toHex())}})
        .value(QStringLiteral("ok"))
        .toBool();
}

bool DevicePeer::closeControl()
{
    // As for sendControl: the peer may not have taken the link yet.
    if (!wait(QStringLiteral("control")).value(QStringLiteral("ok")).toBool())
        return false;
    return command({{QStringLiteral("cmd"), QStringLiteral("close_control")}}).value(QStringLiteral("ok")).toBool();
}

bool DevicePeer::stopListening()
{
    return command({{QStringLiteral("cmd"), QStringLiteral("stop_listening")}}).value(QStringLiteral("ok")).toBool();
}

bool DevicePeer::listen()
{
    return command({{QStringLiteral("cmd"), QStringLiteral("listen")}}).value(QStringLiteral("ok")).toBool();
}

bool DevicePeer::closeLinks()
{
    return command({{QStringLiteral("cmd"), QStringLiteral("close_links")}}).value(QStringLiteral("ok")).toBool();
}

bool DevicePeer::reset()
{
    return command({{QStringLiteral("cmd"), QStringLiteral("reset")}}).value(QStringLiteral("ok")).toBool();
}

bool DevicePeer::queue(const QJsonArray& scripts)
{
    return command({{QStringLiteral("cmd"), QStringLiteral("queue")}, {QStringLiteral("scripts"), scripts}})
        .value(QStringLiteral("ok"))
        .toBool();
}

QJsonObject DevicePeer::state()
{
    return command({{QStringLiteral("cmd"), QStringLiteral("state")}});
}

QJsonObject DevicePeer::wait(const QString& what, const QJsonObject& arguments, int timeoutMs)
{
    QJsonObject request = arguments;
    request.insert(QStringLiteral("cmd"), QStringLiteral("wait"));
    request.insert(QStringLiteral("what"), what);
    request.insert(QStringLiteral("timeout_ms"), timeoutMs);
    // The peer gets timeout_ms for its own wait and 10 s more to report the outcome: with 10000,
    // command() gives up after 20000.
    return command(request, timeoutMs + 10000);
}

bool DevicePeer::waitForLinks(int count, int timeoutMs)
{
    return wait(QStringLiteral("links"), {{QStringLiteral("count"), count}}, timeoutMs)
        .value(QStringLiteral("ok"))
        .toBool();
}

QJsonObject DevicePeer::waitForClosed(int id, int timeoutMs)
{
    const QJsonObject answer = wait(QStringLiteral("closed"), {{QStringLiteral("id"), id}}, timeoutMs);
    const QJsonArray links = answer.value(QStringLiteral("links")).toArray();
    // The id is the link's place in the peer's list. One past its end gives an object with nothing
    // but "ok".
    QJsonObject result = id < links.size() ? links.at(id).toObject() : QJsonObject();
    result.insert(QStringLiteral("ok"), answer.value(QStringLiteral("ok")));
    return result;
}

QJsonObject DevicePeer::link(int id)
{
    const QJsonArray links = state().value(QStringLiteral("links")).toArray();
    return id < links.size() ? links.at(id).toObject() : QJsonObject();
}

QJsonObject DevicePeer::request(const QByteArray& text)
{
    return QJsonObject{
        {QStringLiteral("steps"),
         QJsonArray{QJsonObject{{QStringLiteral("send_b64"), QString::fromLatin1(text.toBase64())}}}}};
}

QByteArray DevicePeer::received(const QJsonObject& link)
{
    return QByteArray::fromBase64(link.value(QStringLiteral("received_b64")).toString().toLatin1());
}

QByteArray DevicePeer::pattern(qint64 size)
{
    // Left uninitialized because the loop writes every byte.
    QByteArray bytes(int(size), Qt::Uninitialized);
    // As 251 does not divide a power of two, blocks differ: byte 4096 is 80, not 0 again, so a
    // shifted block shows.
    for (qint64 i = 0; i < size; ++i)
        bytes[int(i)] = char(i % 251);
    return bytes;
}
