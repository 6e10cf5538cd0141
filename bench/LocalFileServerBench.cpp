// The web-UI plug-in's local HTTP file server against two peers serving the
// same folder in the same run:
// - nginx (one worker, sendfile on), the standard web server;
// - a bare QTcpServer on this thread that answers every request with the
//   whole file written at once (header and body in one write), then closes.
//
// Figures:
//   requests/s  ab -n 10000 -c 8 on a 10 KiB index.html;
//   MB/s        one curl download of a 100 MiB file (written to /dev/null);
//   stall       the longest gap of this (the servers') thread's event loop
//               while 8 curl clients fetch the 100 MiB file at once, seen by
//               a 1 ms timer; nginx runs in its own process, so its row
//               shows the idle loop.
// The 100 MiB file is "big/index.html": the file server serves only its
// three names, in the folder or in a sub-folder.
//
// Run: build/bench/bin/LocalFileServerBench   (needs ab, curl and nginx)
#include "HttpLocalFileServer.h"
#include "NginxServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace
{
constexpr qint64 kSmall = 10 * 1024;
constexpr qint64 kBig = 100LL * 1024 * 1024;

// Serves the requested file of the folder with one write of header and body.
class BareFileServer : public QTcpServer
{
public:
    explicit BareFileServer(const QString& aFolder)
        : iFolder(aFolder)
    {
    }

protected:
    void incomingConnection(qintptr aDescriptor) override
    {
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(aDescriptor);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket]() {
            if (!socket->canReadLine() || socket->property("answered").toBool())
                return;
            const QList<QByteArray> line = socket->readLine().split(' ');
            socket->readAll();
            socket->setProperty("answered", true);
            QByteArray path = line.value(1);
            if (path == "/")
                path = "/index.html";
            QByteArray& body = iCache[path];
            if (body.isEmpty()) {
                QFile file(iFolder + QString::fromLatin1(path));
                if (file.open(QIODevice::ReadOnly))
                    body = file.readAll();
            }
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size())
                          + "\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n");
            socket->write(body);
            socket->disconnectFromHost();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    const QString iFolder;
    QMap<QByteArray, QByteArray> iCache;
};

// Runs programs while this thread's event loop keeps serving; the longest
// gap between two ticks of a 1 ms timer is the loop's longest stall.
struct RunResult
{
    bool ok = true;
    std::vector<QByteArray> outputs;
    double seconds = 0;
    double stallMs = 0;
};

RunResult RunAll(const QString& aProgram, const std::vector<QStringList>& aArguments)
{
    RunResult result;
    QEventLoop loop;
    std::vector<std::unique_ptr<QProcess>> processes;
    int running = int(aArguments.size());
    QElapsedTimer clock;
    QElapsedTimer tick;
    qint64 longest = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&]() {
        longest = qMax(longest, tick.nsecsElapsed());
        tick.restart();
    });
    clock.start();
    tick.start();
    probe.start();
    for (const QStringList& arguments : aArguments) {
        processes.push_back(std::make_unique<QProcess>());
        QProcess* process = processes.back().get();
        process->setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
                         [&, process](int aCode, QProcess::ExitStatus aStatus) {
                             if (aCode != 0 || aStatus != QProcess::NormalExit) {
                                 result.ok = false;
                                 std::fprintf(stderr, "%s\n", process->readAllStandardError().constData());
                             }
                             if (--running == 0)
                                 loop.quit();
                         });
        process->start(aProgram, arguments);
    }
    loop.exec();
    probe.stop();
    result.seconds = clock.nsecsElapsed() / 1e9;
    result.stallMs = qMax<qint64>(0, longest - 1000000) / 1e6;
    for (const auto& process : processes)
        result.outputs.push_back(process->readAllStandardOutput());
    return result;
}

double AbRequestsPerSecond(const QString& aUrl)
{
    const RunResult run = RunAll(QStringLiteral("ab"), {{QStringLiteral("-q"), QStringLiteral("-n"), QStringLiteral("10000"),
                                                         QStringLiteral("-c"), QStringLiteral("8"), aUrl}});
    const QRegularExpressionMatch failed =
        QRegularExpression(QStringLiteral("Failed requests:\\s+(\\d+)")).match(QString::fromLatin1(run.outputs.front()));
    const QRegularExpressionMatch rate =
        QRegularExpression(QStringLiteral("Requests per second:\\s+([0-9.]+)")).match(QString::fromLatin1(run.outputs.front()));
    if (!run.ok || !rate.hasMatch() || (failed.hasMatch() && failed.captured(1) != QLatin1String("0")))
        return -1;
    return rate.captured(1).toDouble();
}

QStringList CurlArguments(const QString& aUrl)
{
    return {QStringLiteral("--silent"), QStringLiteral("--fail"), QStringLiteral("--noproxy"), QStringLiteral("*"),
            QStringLiteral("--http1.1"), QStringLiteral("-o"), QStringLiteral("/dev/null"), aUrl};
}

// MB/s (10^6 bytes) of one download; -1 on failure.
double CurlMegabytesPerSecond(const QString& aUrl)
{
    double best = -1;
    for (int round = 0; round < 3; ++round) {
        const RunResult run = RunAll(QStringLiteral("curl"), {CurlArguments(aUrl)});
        if (!run.ok)
            return -1;
        best = qMax(best, kBig / 1e6 / run.seconds);
    }
    return best;
}

// The longest stall of this thread while 8 clients fetch the big file, and
// the aggregate MB/s.
RunResult EightClients(const QString& aUrl)
{
    return RunAll(QStringLiteral("curl"), std::vector<QStringList>(8, CurlArguments(aUrl)));
}

bool WriteFile(const QString& aPath, qint64 aSize)
{
    QDir().mkpath(QFileInfo(aPath).absolutePath());
    QFile file(aPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(1 << 20, 'x');
    for (qint64 done = 0; done < aSize; done += block.size())
        file.write(block.constData(), qMin<qint64>(block.size(), aSize - done));
    return file.error() == QFile::NoError;
}

struct Row
{
    const char* name;
    QString base;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    NginxServer nginx;
    if (!nginx.addFile(QStringLiteral("probe"), QByteArray("x")))
        return 1;
    const QString folder = nginx.documentRoot();
    if (!WriteFile(folder + QStringLiteral("/index.html"), kSmall)
        || !WriteFile(folder + QStringLiteral("/big/index.html"), kBig)) {
        std::fprintf(stderr, "cannot write the served files\n");
        return 1;
    }
    if (!nginx.start()) {
        std::fprintf(stderr, "nginx: %s\n", qPrintable(nginx.errorText()));
        return 1;
    }
    HttpLocalFileServer server(folder, nullptr);
    BareFileServer bare(folder);
    if (!server.Listen() || !bare.listen(QHostAddress::LocalHost)) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    const std::vector<Row> rows{
        {"HttpLocalFileServer", QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort())},
        {"nginx", QStringLiteral("http://127.0.0.1:%1").arg(nginx.port())},
        {"bare QTcpServer", QStringLiteral("http://127.0.0.1:%1").arg(bare.serverPort())},
    };
    std::printf("%-20s %12s %10s %14s %12s\n", "server", "10KiB req/s", "100MiB MB/s", "8x100MiB MB/s", "stall ms");
    for (const Row& row : rows) {
        const double rate = AbRequestsPerSecond(row.base + QStringLiteral("/index.html"));
        const double speed = CurlMegabytesPerSecond(row.base + QStringLiteral("/big/index.html"));
        const RunResult eight = EightClients(row.base + QStringLiteral("/big/index.html"));
        std::printf("%-20s %12.0f %10.0f %14.0f %12.1f%s\n", row.name, rate, speed,
                    eight.ok ? 8 * kBig / 1e6 / eight.seconds : -1.0, eight.stallMs, eight.ok ? "" : " (failed)");
        std::fflush(stdout);
    }
    return 0;
}
