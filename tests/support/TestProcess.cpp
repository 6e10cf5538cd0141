#include "TestProcess.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <csignal>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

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
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

bool TestProcess::waitForPort(quint16 port, int timeoutMs, const QProcess* watched)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        if (watched && watched->state() == QProcess::NotRunning)
            return false;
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
    iProcess->setProcessEnvironment(env);
}

bool TestProcess::start(const QString& program, const QStringList& arguments, quint16 port, int timeoutMs)
{
    iError.clear();
    iOutput.clear();
    iProcess->start(program, arguments);
    if (!iProcess->waitForStarted(timeoutMs)) {
        iError = QStringLiteral("%1 did not start: %2").arg(program, iProcess->errorString());
        return false;
    }
    if (!waitForPort(port, timeoutMs, iProcess)) {
        iOutput += iProcess->readAll();
        iError = QStringLiteral("%1 is not serving port %2 (%3): %4")
                     .arg(program)
                     .arg(port)
                     .arg(iProcess->state() == QProcess::NotRunning ? QStringLiteral("exited") : QStringLiteral("time-out"))
                     .arg(QString::fromLocal8Bit(iOutput));
        stop();
        return false;
    }
    return true;
}

void TestProcess::stop(int timeoutMs)
{
    if (iProcess->state() == QProcess::NotRunning)
        return;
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
    iOutput += iProcess->readAll();
    return iOutput;
}
