// The web-UI plug-in's local web-socket hub against a bare QWebSocketServer
// that relays every text message to every client (with one client, an
// echo), both on the main thread, in the same run. The clients live in a
// second thread with their own event loop.
//
// For 1, 10 and 50 clients:
//   msg/s    client 0 sends 20,000 short texts back to back; messages the
//            server passed on per second (each one reaches every client),
//            timed until the last client has the last message;
//   p50/p99  one message at a time: the next is sent once every client has
//            the last; the time from sending to each client's receipt (so
//            N samples per message), 2,000 messages, in microseconds.
//
// Run: build/bench/bin/WebSocketHubBench
#include "CKWebSocketServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{
constexpr int kStreamMessages = 20000;
constexpr int kPacedMessages = 2000;

// A bare relay: every text of a client goes to every client.
class BareRelay : public QObject
{
public:
    BareRelay()
        : iServer(QStringLiteral("bare"), QWebSocketServer::NonSecureMode)
    {
        connect(&iServer, &QWebSocketServer::newConnection, this, [this]() {
            while (QWebSocket* client = iServer.nextPendingConnection()) {
                iClients.append(client);
                connect(client, &QWebSocket::textMessageReceived, this, [this](const QString& aText) {
                    for (QWebSocket* each : qAsConst(iClients))
                        each->sendTextMessage(aText);
                });
                connect(client, &QWebSocket::disconnected, this, [this, client]() {
                    iClients.removeAll(client);
                    client->deleteLater();
                });
            }
        });
    }
    bool Listen() { return iServer.listen(QHostAddress::LocalHost); }
    QUrl Url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(iServer.serverPort())); }

private:
    QWebSocketServer iServer;
    QList<QWebSocket*> iClients;
};

struct Figures
{
    bool ok = false;
    double messagesPerSecond = 0;
    double p50us = 0;
    double p99us = 0;
};

// The clients, all in the worker thread. Run() connects them, streams,
// paces, disconnects and calls aDone (in the worker thread) with the
// figures.
class ClientPool : public QObject
{
public:
    void Run(const QUrl& aUrl, int aCount, std::function<void(Figures)> aDone)
    {
        iDone = std::move(aDone);
        iFigures = Figures();
        iClock.start();
        iConnected = 0;
        for (int i = 0; i < aCount; ++i) {
            auto* client = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
            iClients.push_back(client);
            iReceived.push_back(0);
            connect(client, &QWebSocket::connected, this, [this]() {
                if (++iConnected == int(iClients.size()))
                    Stream();
            });
            connect(client, &QWebSocket::textMessageReceived, this,
                    [this, i](const QString& aText) { Received(i, aText); });
            connect(client, &QWebSocket::disconnected, this, [this]() {
                if (iPhase != Done)
                    Finish(false);
            });
            client->open(aUrl);
        }
        QTimer::singleShot(60000, this, [this]() {
            if (iPhase != Done)
                Finish(false);
        });
    }

private:
    enum Phase
    {
        Streaming,
        Pacing,
        Done
    };

    void Stream()
    {
        iPhase = Streaming;
        std::fill(iReceived.begin(), iReceived.end(), 0);
        iStart = iClock.nsecsElapsed();
        for (int i = 0; i < kStreamMessages; ++i)
            iClients.front()->sendTextMessage(QStringLiteral("s %1").arg(i));
    }

    void SendPaced()
    {
        iSentAt = iClock.nsecsElapsed();
        iClients.front()->sendTextMessage(QStringLiteral("p %1").arg(iPaced));
    }

    void Received(int aClient, const QString&)
    {
        const qint64 now = iClock.nsecsElapsed();
        ++iReceived[size_t(aClient)];
        if (iPhase == Streaming) {
            if (std::all_of(iReceived.begin(), iReceived.end(), [](int n) { return n == kStreamMessages; })) {
                iFigures.messagesPerSecond = kStreamMessages / ((now - iStart) / 1e9);
                iPhase = Pacing;
                iPaced = 0;
                std::fill(iReceived.begin(), iReceived.end(), 0);
                SendPaced();
            }
            return;
        }
        if (iPhase != Pacing)
            return;
        iLatencies.push_back((now - iSentAt) / 1e3);
        if (std::all_of(iReceived.begin(), iReceived.end(), [this](int n) { return n == iPaced + 1; })) {
            if (++iPaced == kPacedMessages) {
                std::sort(iLatencies.begin(), iLatencies.end());
                iFigures.p50us = iLatencies[iLatencies.size() / 2];
                iFigures.p99us = iLatencies[std::min(iLatencies.size() - 1, iLatencies.size() * 99 / 100)];
                Finish(true);
            } else {
                SendPaced();
            }
        }
    }

    void Finish(bool aOk)
    {
        iPhase = Done;
        iFigures.ok = aOk;
        for (QWebSocket* client : iClients) {
            client->disconnect(this);
            client->close();
            client->deleteLater();
        }
        iClients.clear();
        iReceived.clear();
        iLatencies.clear();
        iDone(iFigures);
    }

    std::function<void(Figures)> iDone;
    std::vector<QWebSocket*> iClients;
    std::vector<int> iReceived;
    std::vector<double> iLatencies;
    QElapsedTimer iClock;
    qint64 iStart = 0;
    qint64 iSentAt = 0;
    int iConnected = 0;
    int iPaced = 0;
    Phase iPhase = Streaming;
    Figures iFigures;
};

// Runs the pool against a server of this thread, whose event loop keeps
// running meanwhile.
Figures Measure(ClientPool* aPool, const QUrl& aUrl, int aClients)
{
    QEventLoop loop;
    Figures figures;
    QMetaObject::invokeMethod(aPool, [&, aPool]() {
        aPool->Run(aUrl, aClients, [&](Figures aFigures) {
            QMetaObject::invokeMethod(&loop, [&, aFigures]() {
                figures = aFigures;
                loop.quit();
            });
        });
    });
    loop.exec();
    // Let the servers see the clients go.
    QEventLoop settle;
    QTimer::singleShot(200, &settle, &QEventLoop::quit);
    settle.exec();
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    CKWebSocketServer hub(nullptr);
    BareRelay bare;
    if (!hub.Listen(false) || !bare.Listen()) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    QThread worker;
    auto* pool = new ClientPool;
    pool->moveToThread(&worker);
    QObject::connect(&worker, &QThread::finished, pool, &QObject::deleteLater);
    worker.start();

    std::printf("%-22s %8s %10s %10s %10s\n", "server", "clients", "msg/s", "p50 us", "p99 us");
    for (const int clients : {1, 10, 50}) {
        const struct
        {
            const char* name;
            QUrl url;
        } rows[] = {{"CKWebSocketServer", hub.ServerUrl()}, {"bare QWebSocketServer", bare.Url()}};
        for (const auto& row : rows) {
            const Figures figures = Measure(pool, row.url, clients);
            if (!figures.ok)
                std::printf("%-22s %8d %10s\n", row.name, clients, "failed");
            else
                std::printf("%-22s %8d %10.0f %10.0f %10.0f\n", row.name, clients, figures.messagesPerSecond,
                            figures.p50us, figures.p99us);
            std::fflush(stdout);
        }
    }
    worker.quit();
    worker.wait();
    return 0;
}
