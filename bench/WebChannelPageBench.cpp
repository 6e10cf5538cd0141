// Round trips between a real page and the channel, timed in the page
// (performance.now()), over both transports, against a bare WebSocket echo
// server on the same loopback driven by the same page in the same run.
//
//   xvfb-run -a env QTWEBENGINE_DISABLE_SANDBOX=1
//       QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --no-sandbox" build/bench/bin/WebChannelPageBench [count]
//   (one command line)
//
// ping: PING -> PONG through onPostMessage and sendMessage, one at a time,
//   10,000 times by default. Over the channel one call is three frames: the
//   page's invoke, the signal carrying PONG and the invoke's (empty) reply.
// echo: the same JSON text the page's invoke carries, sent to a bare
//   QWebSocketServer that sends it straight back (one frame each way).
// handshake: Handshake() to the DEST it leads to (the 100 ms timer plus its
//   slack), 50 times.
// Logging is at the production default (Error and Exception).

#include "Logger.h"
#include "PageDriver.h"
#include "WebKitChannel.h"
#include "WebKitDizidovion.h"
#include "WebSocketTransport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebSocket>
#include <QWebSocketServer>

#include <cstdio>
#include <memory>

namespace
{
const char kBenchScript[] = R"JS(
var benchResult = null;
function stats(times) {
    var at = function (q) { return times[Math.min(times.length - 1, Math.floor(q * times.length))]; };
    var sum = times.reduce(function (a, b) { return a + b; }, 0);
    var order = times.slice();
    times.sort(function (a, b) { return a - b; });
    var slowest = order.indexOf(times[times.length - 1]);
    return { n: times.length, p50: at(0.5), p99: at(0.99), max: times[times.length - 1], mean: sum / times.length,
             slowest: slowest };
}
function pingLoop(n) {
    benchResult = null;
    connector.sendMessage.disconnect(onMessage);
    var times = [], i = 0, t0 = 0;
    var handler = function (id, type) {
        if (type !== "PONG" || id !== i) return;
        times.push(performance.now() - t0);
        if (++i < n) { t0 = performance.now(); connector.onPostMessage(i, "PING", ""); return; }
        connector.sendMessage.disconnect(handler);
        connector.sendMessage.connect(onMessage);
        benchResult = stats(times);
    };
    connector.sendMessage.connect(handler);
    t0 = performance.now();
    connector.onPostMessage(0, "PING", "");
}
function echoLoop(url, n) {
    benchResult = null;
    var times = [], i = 0, t0 = 0, ws = new WebSocket(url);
    var send = function () {
        t0 = performance.now();
        ws.send(JSON.stringify({ type: 6, object: "WebKitDizidovion", method: 5, args: [i, "PING", ""], id: i }));
    };
    ws.onmessage = function (e) {
        if (JSON.parse(e.data).id !== i) return;
        times.push(performance.now() - t0);
        if (++i < n) { send(); return; }
        ws.close();
        benchResult = stats(times);
    };
    ws.onopen = send;
}
function handshakeLoop(n) {
    benchResult = null;
    connector.sendMessage.disconnect(onMessage);
    var times = [], i = 0, t0 = 0;
    var next = function () { t0 = performance.now(); connector.Handshake(function () {}); };
    var handler = function (id, type) {
        if (type !== "DEST") return;
        times.push(performance.now() - t0);
        if (++i < n) { next(); return; }
        connector.sendMessage.disconnect(handler);
        connector.sendMessage.connect(onMessage);
        benchResult = stats(times);
    };
    connector.sendMessage.connect(handler);
    next();
}
)JS";

struct End
{
    WebKitChannel channel{nullptr};
    QWebChannel webChannel;
    std::unique_ptr<WebSocketChannelServer> server;
    QTemporaryDir folder;
    QWebEnginePage page;
    PageDriver driver{&page};
};

bool Run(PageDriver& aDriver, const char* aTransport, const char* aWhat, const QString& aCall)
{
    aDriver.Eval(aCall);
    QElapsedTimer clock;
    clock.start();
    QJsonValue result;
    while (clock.elapsed() < 600000) {
        result = aDriver.Json(QStringLiteral("benchResult"));
        if (result.isObject())
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    if (!result.isObject()) {
        std::printf("%-10s %-10s timed out\n", aTransport, aWhat);
        return false;
    }
    const QJsonObject r = result.toObject();
    std::printf("%-10s %-10s n=%-6d p50=%8.3f ms  p99=%8.3f ms  max=%8.3f ms (call %d)  mean=%8.3f ms\n", aTransport,
                aWhat, r.value("n").toInt(), r.value("p50").toDouble(), r.value("p99").toDouble(),
                r.value("max").toDouble(), r.value("slowest").toInt(), r.value("mean").toDouble());
    std::fflush(stdout);
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    Logger::GetInstance()->SetLevel(LoggerDefs::kDefaultLevel);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;

    // The peer: a bare echo server.
    QWebSocketServer echo(QStringLiteral("echo"), QWebSocketServer::NonSecureMode);
    if (!echo.listen(QHostAddress::LocalHost, 0))
        return 1;
    QObject::connect(&echo, &QWebSocketServer::newConnection, [&echo]() {
        while (QWebSocket* socket = echo.nextPendingConnection()) {
            QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                             [socket](const QString& aText) { socket->sendTextMessage(aText); });
            QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    const QString echoUrl = QStringLiteral("ws://127.0.0.1:%1").arg(echo.serverPort());

    End engine;
    End socket;
    for (End* end : {&engine, &socket})
        end->webChannel.registerObject(QStringLiteral("WebKitDizidovion"), end->channel.WebDizidovion());
    engine.page.setWebChannel(&engine.webChannel);
    engine.page.load(QUrl(QStringLiteral("qrc:/page/conversation.html")));
    socket.server.reset(new WebSocketChannelServer(&socket.webChannel));
    if (!socket.server->Listen())
        return 1;
    socket.page.load(PageDriver::WriteFilePage(socket.folder, socket.server->Url()));
    if (!engine.driver.WaitReady() || !socket.driver.WaitReady()) {
        std::printf("the pages did not come up\n");
        return 1;
    }

    const struct {
        End* end;
        const char* name;
    } ends[] = {{&engine, "engine"}, {&socket, "websocket"}};
    for (const auto& e : ends) {
        e.end->driver.Eval(QString::fromUtf8(kBenchScript));
        Run(e.end->driver, e.name, "ping", QStringLiteral("pingLoop(%1)").arg(count));
        Run(e.end->driver, e.name, "echo", QStringLiteral("echoLoop('%1', %2)").arg(echoUrl).arg(count));
        Run(e.end->driver, e.name, "handshake", QStringLiteral("handshakeLoop(50)"));
    }
    return 0;
}
