/*
 * Starts a program as a child process, waits until it shows that it is ready, and ends it when the
 * test is done. The start methods differ in the sign they wait for: a listening port, a line of
 * output or a condition given by the caller. Each clears the error and output of the run before,
 * launches the program and polls; if the sign does not come in time, giveUp() records why and
 * stops it. Whatever is read from the program is added to iOutput. ClosedPort stands apart and
 * reserves a port that refuses connections.
 */
#include "TestProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSet>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

// TestProcess creates its child through this class, so both settings below apply to every program
// it starts. The death signal follows the thread that forked: a program started from a short-lived
// thread ends with that thread.
class TestProcess::ChildProcess : public QProcess
{
public:
    using QProcess::QProcess;

protected:
    void setupChildProcess() override
    {
        // Runs in the child between fork and exec: die with the test.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Own process group, so that a terminal's Ctrl-C reaches only the test.
        ::setpgid(0, 0);
    }
};

ClosedPort::ClosedPort()
{
    iSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (iSocket < 0)
        return;
    // The socket is bound but does not listen, so connecting to it is refused. Port 0 lets the
    // kernel choose, getsockname() reads the choice back, and iPort is set only when both calls
    // succeed.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // No SO_REUSEADDR: nobody else may bind the port while it is held.
    if (::bind(iSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
        && ::getsockname(iSocket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        iPort = ntohs(address.sin_port);
}

ClosedPort::~ClosedPort()
{
    if (iSocket >= 0)
        ::close(iSocket);
}

TestProcess::TestProcess(QObject* parent)
    : QObject(parent)
    , iProcess(new ChildProcess(this))
{
    iProcess->setProcessChannelMode(QProcess::MergedChannels);
}

TestProcess::~TestProcess()
{
    stop();
}

quint16 TestProcess::freePort()
{
    // The port was free at the moment of the probe; unlike with ClosedPort, nothing holds it
    // afterwards, so use it soon. 0 means that none was found.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

namespace {
// The inodes of the sockets that listen on 127.0.0.1:port or 0.0.0.0:port.
QSet<QByteArray> listenerInodes(quint16 port)
{
    QSet<QByteArray> inodes;
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return inodes;
    // The table writes ports as four upper-case hex digits: 8080 becomes ":1F90" and 80 becomes
    // ":0050".
    const QByteArray suffix = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    table.readLine(); // the heading
    while (!table.atEnd()) {
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
        const QList<QByteArray> fields = table.readLine().simplified().split(' ');
        if (fields.size() < 10 || fields.at(3) != "0A") // 0A: listening
            continue;
        const QByteArray& local = fields.at(1);
        if (local == "0100007F" + suffix || local == "00000000" + suffix)
            inodes.insert(fields.at(9));
    }
    return inodes;
}
} // namespace

bool TestProcess::isListening(qint64 pid, quint16 port)
{
    const QSet<QByteArray> inodes = listenerInodes(port);
    if (inodes.isEmpty() || pid <= 0)
        return false;
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    // QDir::System is needed because the links of sockets point to no existing file and would be
    // left out of the list.
    const QStringList fds = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& fd : fds) {
        char target[64];
        const ssize_t length = ::readlink(QFile::encodeName(folder + QLatin1Char('/') + fd).constData(), target,
                                          sizeof(target) - 1);
        if (length <= 0)
            continue;
        // readlink() adds no terminating zero, so the length marks the end. "socket:[12345]" has
        // 14 characters, and mid(8, 5) takes the inode "12345" out of it.
        const QByteArray link(target, int(length));
        // "socket:[12345]"
        if (link.startsWith("socket:[") && inodes.contains(link.mid(8, link.size() - 9)))
            return true;
    }
    return false;
}

bool TestProcess::waitForPort(quint16 port, int timeoutMs, const QProcess* watched)
{
    // With a watched process the port counts only once that process itself holds the listening
    // socket, and no connection is made. Otherwise a real connection is tried, which the server
    // sees. The short event loops between tries keep servers in the test's own thread answering.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        if (watched && watched->state() == QProcess::NotRunning)
            return false;
        if (watched && QFile::exists(QStringLiteral("/proc/net/tcp"))) {
            // Someone else's server on this port is not ours.
            if (isListening(watched->processId(), port))
                return true;
            QEventLoop loop;
            QTimer::singleShot(20, &loop, &QEventLoop::quit);
            loop.exec();
            continue;
        }
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(500)) {
            socket.disconnectFromHost();
            return true;
        }
        // Refused at once: give the server a moment, keeping events flowing.
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return false;
}

void TestProcess::setWorkingDirectory(const QString& dir)
{
    iProcess->setWorkingDirectory(dir);
}

void TestProcess::setEnvironment(const QProcessEnvironment& env)
{
    // Replaces the inherited environment; to add a variable, begin with
    // QProcessEnvironment::systemEnvironment(). It applies from the next start.
    iProcess->setProcessEnvironment(env);
}

bool TestProcess::start(const QString& program, const QStringList& arguments, quint16 port, int timeoutMs)
{
    iError.clear();
    iOutput.clear();
    iPort = port;
    iProcess->start(program, arguments);
    if (!iProcess->waitForStarted(timeoutMs)) {
        iError = QStringLiteral("%1 did not start: %2").arg(program, iProcess->errorString());
        return false;
    }
    // The port gets the full time again, so the whole call may take up to about twice timeoutMs.
    if (!waitForPort(port, timeoutMs, iProcess)) {
        return giveUp(QStringLiteral("%1 is not serving port %2").arg(program).arg(port));
    }
    return true;
}

bool TestProcess::startReportingPort(const QString& program, const QStringList& arguments, const QByteArray& prefix,
                                     int timeoutMs)
{
    iError.clear();
    iOutput.clear();
    iPort = 0;
    iProcess->start(program, arguments);
    if (!iProcess->waitForStarted(timeoutMs)) {
        iError = QStringLiteral("%1 did not start: %2").arg(program, iProcess->errorString());
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    while (iPort == 0 && clock.elapsed() < timeoutMs) {
        // Only complete lines are read, so a number is not cut short. With the prefix "port ", the
        // line "port 4711" gives 4711; text that is no number gives 0 and the search goes on.
        while (iPort == 0 && iProcess->canReadLine()) {
            const QByteArray line = iProcess->readLine();
            iOutput += line;
            if (line.startsWith(prefix))
                iPort = quint16(line.mid(prefix.size()).trimmed().toUInt());
        }
        if (iPort != 0 || iProcess->state() == QProcess::NotRunning)
            break;
        // A time of -1 would mean waiting without limit, hence at least 1 ms.
        iProcess->waitForReadyRead(int(qMax<qint64>(1, timeoutMs - clock.elapsed())));
    }
    if (iPort == 0 || !waitForPort(iPort, int(qMax<qint64>(1, timeoutMs - clock.elapsed())), iProcess)) {
        return giveUp(QStringLiteral("%1 did not report a port it serves").arg(program));
    }
    return true;
}

bool TestProcess::startReportingLine(const QString& program, const QStringList& arguments, const QByteArray& prefix,
                                     QByteArray& line, int timeoutMs)
{
    iError.clear();
    iOutput.clear();
    iPort = 0;
    line.clear();
    iProcess->start(program, arguments);
    if (!iProcess->waitForStarted(timeoutMs)) {
        iError = QStringLiteral("%1 did not start: %2").arg(program, iProcess->errorString());
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    bool found = false;
    while (!found && clock.elapsed() < timeoutMs) {
        while (!found && iProcess->canReadLine()) {
            const QByteArray read = iProcess->readLine();
            iOutput += read;
            if (read.startsWith(prefix)) {
                // Only the first matching line is taken, without prefix and line end: "ready: abc"
                // with the prefix "ready:" gives "abc". On failure line stays empty.
                line = read.mid(prefix.size()).trimmed();
                found = true;
            }
        }
        if (found || iProcess->state() == QProcess::NotRunning)
            break;
        iProcess->waitForReadyRead(int(qMax<qint64>(1, timeoutMs - clock.elapsed())));
    }
    if (!found)
        return giveUp(QStringLiteral("%1 did not report \"%2\"").arg(program, QString::fromLatin1(prefix)));
    return true;
}

bool TestProcess::startUntil(const QString& program, const QStringList& arguments, const std::function<bool()>& ready,
                             int timeoutMs)
{
    iError.clear();
    iOutput.clear();
    iPort = 0;
    iProcess->start(program, arguments);
    if (!iProcess->waitForStarted(timeoutMs)) {
        iError = QStringLiteral("%1 did not start: %2").arg(program, iProcess->errorString());
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs && iProcess->state() != QProcess::NotRunning) {
        if (ready())
            return true;
        // This is the pause between two calls of ready(), cut short when the program exits. After
        // an exit ready() is not asked again.
        iProcess->waitForFinished(50);
    }
    return giveUp(QStringLiteral("%1 did not become ready").arg(program));
}

bool TestProcess::giveUp(const QString& what)
{
    iOutput += iProcess->readAll();
    // The message is built before stop(), because afterwards the state would read "exited" for a
    // time-out too.
    iError = QStringLiteral("%1 (%2): %3")
                 .arg(what,
                      iProcess->state() == QProcess::NotRunning ? QStringLiteral("exited") : QStringLiteral("time-out"),
                      QString::fromLocal8Bit(iOutput));
    stop();
    return false;
}

void TestProcess::stop(int timeoutMs)
{
    if (iProcess->state() == QProcess::NotRunning)
        return;
    // The id is kept because processId() is 0 once the program has ended. The test for a positive
    // id matters: kill() with 0 would signal the test's own process group.
    const qint64 id = iProcess->processId();
    if (id > 0)
        ::kill(pid_t(id), SIGTERM);
    if (!iProcess->waitForFinished(timeoutMs)) {
        if (id > 0)
            ::kill(pid_t(id), SIGKILL);
        iProcess->waitForFinished(timeoutMs);
    }
    iOutput += iProcess->readAll();
}

bool TestProcess::isRunning() const
{
    return iProcess->state() != QProcess::NotRunning;
}

qint64 TestProcess::pid() const
{
    return iProcess->processId();
}

QByteArray TestProcess::output()
{
    // Reading drains the process's buffer, so the text is kept in iOutput and each call returns
    // everything since the last start, error output included.
    iOutput += iProcess->readAll();
    return iOutput;
}
