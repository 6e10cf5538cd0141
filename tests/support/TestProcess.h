#pragma once
// TestProcess: an outside server started by a test and stopped by the process
// id it got, never by name. The child is also killed by the kernel when the
// test process dies (parent-death signal), so a crashing test leaves nothing
// behind. The fixtures NginxServer and SquidProxy are built on it.
//
// Usage:
//     TestProcess daemon;
//     quint16 port = TestProcess::freePort();
//     QVERIFY2(daemon.start("/usr/sbin/foo", {"-p", QString::number(port)}, port),
//              qPrintable(daemon.errorText()));
//     ...
//     daemon.stop();        // also done by the destructor
//
// start() returns once the started process itself listens on 127.0.0.1:port,
// or false when it exits first or does not come up within the time limit (its
// output is then in errorText()). A port that was free a moment ago may have
// been taken by another test in between: the server then exits with its own
// "Address already in use", and is never mistaken for the one listening.
// Servers that can pick a free port themselves and print it avoid that race:
// startReportingPort() waits for the line "<prefix><port>" on their output.
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

// A port on 127.0.0.1 that refuses connections while this object lives: a
// socket is bound to it and never listens, so no other test can start a
// server there meanwhile (a port that was merely free a moment ago can be).
class ClosedPort
{
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    quint16 port() const { return iPort; }

private:
    int iSocket = -1;
    quint16 iPort = 0;
};

class TestProcess : public QObject
{
    Q_OBJECT
public:
    explicit TestProcess(QObject* parent = nullptr);
    ~TestProcess() override;

    // A port on 127.0.0.1 that was free a moment ago.
    static quint16 freePort();
    // Waits until something accepts connections on 127.0.0.1:port; with
    // watched, until that process itself listens there (false when it ends).
    static bool waitForPort(quint16 port, int timeoutMs, const QProcess* watched = nullptr);
    // Whether process pid has a socket listening on 127.0.0.1:port (or on
    // every address at that port).
    static bool isListening(qint64 pid, quint16 port);

    void setWorkingDirectory(const QString& dir);
    void setEnvironment(const QProcessEnvironment& env);
    bool start(const QString& program, const QStringList& arguments, quint16 port, int timeoutMs = 15000);
    bool startReportingPort(const QString& program, const QStringList& arguments, const QByteArray& prefix,
                            int timeoutMs = 15000);
    // For servers that listen on something other than a TCP port (a unix
    // socket, a bus name): start() variants that wait for an output line
    // starting with prefix (its rest in line, trimmed), or until ready()
    // answers true. Both give up when the process ends first.
    bool startReportingLine(const QString& program, const QStringList& arguments, const QByteArray& prefix,
                            QByteArray& line, int timeoutMs = 15000);
    bool startUntil(const QString& program, const QStringList& arguments, const std::function<bool()>& ready,
                    int timeoutMs = 15000);
    // The port given to start() or reported to startReportingPort().
    quint16 port() const { return iPort; }
    // SIGTERM to the pid, then SIGKILL when it has not ended within timeoutMs.
    void stop(int timeoutMs = 5000);

    bool isRunning() const;
    qint64 pid() const;
    QString errorText() const { return iError; }
    QByteArray output();

private:
    // Reads what the process wrote, records why it failed, stops it; false.
    bool giveUp(const QString& what);

    class ChildProcess;
    ChildProcess* iProcess;
    QString iError;
    QByteArray iOutput;
    quint16 iPort = 0;
};
