// The channel with a real page: the test page runs in the web engine and
// reaches the published object "WebKitDizidovion" over the engine's own
// channel transport, and (a second page, loaded from a file) over the
// browser's WebSocket to a QWebSocketServer on 127.0.0.1. The same
// conversation runs on both; the page parses every document with its own
// DOMParser.

#include "LogCapture.h"
#include "PageDriver.h"
#include "PrivateHome.h"
#include "WebKitChannel.h"
#include "WebKitDizidovion.h"
#include "WebSocketTransport.h"

#include <QApplication>
#include <QPointer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QtTest>

#include <functional>
#include <memory>

namespace
{
// Summary() swaps this prefix for "<base>", so the expected lines in conversation() stay short, as
// in "<base>/ns/web-connector/1.4".
const QString kBase = QStringLiteral("http://www.vorlix.com");

// One end of the conversation: a channel published on a web channel, and
// the page that reaches it.
struct PageEnd
{
    // The order of these members matters: they are destroyed in reverse, so the page goes before
    // the server, the server before the web channel it was built on, and the channel that supplies
    // the published object goes last.
    std::unique_ptr<WebKitChannel> channel;
    std::unique_ptr<QWebChannel> webChannel;
    // Set for the socket end alone, as is the folder; both stay null at the engine end, which
    // needs neither a server nor a page file.
    std::unique_ptr<WebSocketChannelServer> server;
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<QWebEnginePage> page;
    std::unique_ptr<PageDriver> driver;
};

// A received message as one line: "TYPE id root in ns [attributes] {children}";
// "xmlns" stands without its value (the namespace is shown after "in").
QString Summary(const QJsonObject& aMessage)
{
    QString line = QStringLiteral("%1 %2").arg(aMessage.value("type").toString()).arg(qint64(aMessage.value("id").toDouble()));
    // The page could not parse the content, so there is no root or attribute to show and the line
    // ends here.
    if (aMessage.value("error").toBool())
        return line + QStringLiteral(" (not XML)");
    // A message without a document is just type and id, such as "PONG 7".
    const QString root = aMessage.value("root").toString();
    if (root.isEmpty())
        return line;
    line += QLatin1Char(' ') + root;
    // A null "ns" means the root has no namespace. An empty but non-null one would still print "
    // in ".
    if (!aMessage.value("ns").isNull())
        line += QStringLiteral(" in ") + aMessage.value("ns").toString().replace(kBase, QStringLiteral("<base>"));
    QStringList attributes;
    // Each entry is a [name, value] pair and keeps the order in which the page listed it, so the
    // expected lines depend on attribute order too.
    for (const QJsonValue& pair : aMessage.value("attrs").toArray()) {
        const QString name = pair.toArray().at(0).toString();
        attributes << (name == QLatin1String("xmlns") ? name : name + QLatin1Char('=') + pair.toArray().at(1).toString());
    }
    line += QStringLiteral(" [%1]").arg(attributes.join(QLatin1Char(' ')));
    QStringList children;
    for (const QJsonValue& child : aMessage.value("children").toArray())
        children << child.toString();
    if (!children.isEmpty())
        line += QStringLiteral(" {%1}").arg(children.join(QLatin1Char(' ')));
    return line;
}

// The device id M1 is what the expected lines show as "muid=M1"; only the state differs between
// callers.
DeviceNav Device(DeviceState aState)
{
    DeviceNav device(L"M1", L"usb-1", 0x7E2D, 0x564C);
    device.SetState(aState);
    return device;
}
} // namespace

// Both ends are built once and shared by all the tests, so state carries over from one to the
// next. Qt Test runs the slots in the order of declaration, and stopCutsThePageOff() has to stay
// last because it stops the engine end's channel for good.
class tst_WebChannelPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void conversation_data();
    void conversation();
    void handshakeByCall_data();
    void handshakeByCall();
    void pageReachesOnlyThePublishedMembers_data();
    void pageReachesOnlyThePublishedMembers();
    void stopCutsThePageOff();

private:
    // Takes the "transport" value of a data row. Any name but "web socket" gives the engine end,
    // so a misspelt row would quietly test that end twice.
    PageEnd& End(const QString& aName) { return aName == QLatin1String("web socket") ? iSocketEnd : iEngineEnd; }
    // Posts a PING with a fresh id and returns what the page received before
    // its PONG: the messages are delivered in order.
    QStringList Settle(PageEnd& aEnd);
    void AddTransports();

    // Declared before the two ends, so it is set up before any page exists and outlives them.
    PrivateHome iHome; // the web engine's profile goes below the user's data folder
    std::unique_ptr<LogCapture> iLog;
    PageEnd iEngineEnd;
    PageEnd iSocketEnd;
    // Starts far above the ids the steps post themselves, so a closing PONG cannot be mistaken for
    // an answer under test. Both ends draw from the same counter and it is never reset.
    quint32 iSentinel = 900000;
};

void tst_WebChannelPage::initTestCase()
{
    iLog.reset(new LogCapture);
    // The VERS step expects this split in two: version=1.2.3 and build=456.
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3.456"));

    for (PageEnd* end : {&iEngineEnd, &iSocketEnd}) {
        end->channel.reset(new WebKitChannel(nullptr));
        end->webChannel.reset(new QWebChannel);
        // registerObject() does not take ownership: the object comes from the WebKitChannel, which
        // must therefore outlive the web channel.
        end->webChannel->registerObject(QStringLiteral("WebKitDizidovion"), end->channel->WebDizidovion());
        end->page.reset(new QWebEnginePage);
        end->driver.reset(new PageDriver(end->page.get()));
    }
    // Set before load(), so that the transport is in place when the page's script starts.
    iEngineEnd.page->setWebChannel(iEngineEnd.webChannel.get());
    iEngineEnd.page->load(QUrl(QStringLiteral("qrc:/page/conversation.html")));

    iSocketEnd.server.reset(new WebSocketChannelServer(iSocketEnd.webChannel.get()));
    // The server has to listen before its Url() is written into the page file, and the file must
    // exist before it is loaded; otherwise the page would have nothing to connect to.
    QVERIFY(iSocketEnd.server->Listen());
    iSocketEnd.folder.reset(new QTemporaryDir);
    const QUrl fileUrl = PageDriver::WriteFilePage(*iSocketEnd.folder, iSocketEnd.server->Url());
    QVERIFY(fileUrl.isValid());
    iSocketEnd.page->load(fileUrl);

    // Both loads were started above, so the two pages come up side by side and the second wait is
    // usually short.
    QVERIFY2(iEngineEnd.driver->WaitReady(), qPrintable(iEngineEnd.driver->Json("events").toVariant().toString()));
    QVERIFY2(iSocketEnd.driver->WaitReady(), qPrintable(iSocketEnd.driver->Json("events").toVariant().toString()));
    // Only the file page connects by WebSocket; a second transport here would mean that a page
    // connected twice.
    QCOMPARE(iSocketEnd.server->Transports().size(), 1);
}

void tst_WebChannelPage::cleanupTestCase()
{
    for (PageEnd* end : {&iEngineEnd, &iSocketEnd}) {
        // Users go before what they use: the page, then the server that holds the web channel,
        // then the web channel, then the channel with the published object.
        end->page.reset();
        end->server.reset();
        end->webChannel.reset();
        end->channel.reset();
    }
}

void tst_WebChannelPage::AddTransports()
{
    QTest::addColumn<QString>("transport");
    QTest::newRow("engine transport") << "engine";
    QTest::newRow("web socket") << "web socket";
}

QStringList tst_WebChannelPage::Settle(PageEnd& aEnd)
{
    // The first call uses 900001. If the page then takes "HAND 131072", a DEST and "PONG 900001",
    // the caller gets the first two. The PING also counts as one communication on the channel,
    // which callers with a spy must allow for.
    const quint32 sentinel = ++iSentinel;
    aEnd.driver->Eval(QStringLiteral("post(%1, 'PING', '')").arg(sentinel));
    const QJsonArray taken = aEnd.driver->TakeUntil(QStringLiteral("PONG"), sentinel);
    QStringList lines;
    for (const QJsonValue& value : taken)
        lines << Summary(value.toObject());
    // Without the closing PONG the list may be incomplete, so a marker line is added. It matches
    // no expected answer, which makes even a step that expects silence fail instead of passing by
    // timeout.
    if (lines.isEmpty() || lines.last() != QStringLiteral("PONG %1").arg(sentinel))
        lines << QStringLiteral("(no answer to the closing PING)");
    else
        lines.removeLast();
    return lines;
}

void tst_WebChannelPage::conversation_data()
{
    AddTransports();
}

void tst_WebChannelPage::conversation()
{
    QFETCH(QString, transport);
    PageEnd& end = End(transport);
    WebKitChannel& channel = *end.channel;
    // Sets the start state that the first HAND reports: status=connected, devicestatuschanged=d1
    // and, from the last argument, canceldownloadssupported=no.
    channel.DeviceStateChanged(Device(Dizidoved), false, QStringLiteral("d1"), QString(), QString(), false);

    struct Step
    {
        QString name;
        QString script;                        // run in the page ...
        // When this is empty the script runs instead; a step that set both would run only the
        // action.
        std::function<void()> action;          // ... or this, in the application
        QStringList answers;                   // what the page receives; "*" any id
        // Emissions caused by the step itself, without the one from the closing PING.
        int lastCommunication;
        int triggers;
    };
    // Placeholders are the status, the cancel support and the child list, which brings its own
    // leading blank so that an empty one leaves no trace.
    const QString device14 = QStringLiteral("DEST 20 device in <base>/ns/web-connector/1.4 [xmlns status=%1 connected=true "
                                            "muid=M1 category=ethernet devicestatuschanged=d1 canceldownloadssupported=%2]%3");
    // The quotes are escaped twice because this text is placed inside a double-quoted string of
    // the page's script. Each entity repeats the one before it 16 times, so expanding d would give
    // 16 * 16 * 16 = 4096 copies of a.
    const QString nested = QStringLiteral(
        "<!DOCTYPE d [<!ENTITY a \\\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\\\">"
        "<!ENTITY b \\\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\\\">"
        "<!ENTITY c \\\"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\\\">"
        "<!ENTITY d \\\"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\\\">]>"
        "<devices><device muid=\\\"&d;\\\"/></devices>");

    // The steps run in order on one channel and lean on each other: the job status arrives under
    // id 21 because the JOBS step posted that id, whereas the token answers carry 30 although TOKN
    // was posted with 22. Types the channel does not accept from a page, including lower-case ones
    // and those meant for the other direction, come back as RUKM with the id they had.
    const QList<Step> steps = {
        {"PING", "post(7, 'PING', '')", {}, {"PONG 7"}, 1, 0},
        {"VERS", "post(12, 'VERS', '')", {}, {"VERS 12 application [version=1.2.3 build=456]"}, 2, 0},
        {"first HAND", "post(5, 'HAND', '')", {}, {"HAND 131072", device14.arg("connected", "no", "")}, 2, 0},
        {"DEVI", "post(6, 'DEVI', '<devices><device muid=\"A1\"/><device muid=\"B2\"/></devices>')", {}, {}, 1, 0},
        {"device waits on install", {},
         [&channel] {
             // Sends nothing by itself; the second HAND makes the change visible, with "SD1" as
             // the sdcard child and the XML fragment as the car child.
             channel.DeviceStateChanged(Device(WaitOnInstall), false, QStringLiteral("d1"), QStringLiteral("SD1"),
                                        QStringLiteral("<v:car xmlns:v=\"urn:v\" make=\"Z\"/>"), true);
         },
         {}, 0, 0},
        {"second HAND after DEVI", "post(8, 'HAND', '')", {},
         {"HAND 131072", device14.arg("connected", "yes", " {sdcard car}"), device14.arg("waitoninstall", "yes", " {sdcard car}")},
         2, 1},
        {"lower case", "post(9, 'ping', '')", {}, {"RUKM 9"}, 1, 0},
        {"empty type", "post(10, '', '')", {}, {"RUKM 10"}, 1, 0},
        {"application's DEST", "post(11, 'DEST', '')", {}, {"RUKM 11"}, 1, 0},
        {"application's PONG", "post(12, 'PONG', '')", {}, {"RUKM 12"}, 1, 0},
        {"non-ASCII type", "post(13, 'P\u0130NG', '')", {}, {"RUKM 13"}, 1, 0},
        {"JOBS", "post(21, 'JOBS', '<job-status interval=\"1000\" muid=\"M1\"/>')", {}, {}, 1, 0},
        {"job status", {},
         [&channel] { channel.Status("<?xml version=\"1.0\"?>\n<jobstatus xmlns=\"urn:j\" state=\"1\"/>\n"); },
         {"JOBS 21 jobstatus in urn:j [xmlns state=1]"}, 1, 0},
        {"job progress nobody asked for", {},
         [&channel] { channel.Status("<jobprogress percent=\"10\"/>"); }, {}, 1, 0},
        {"TOKN", "post(22, 'TOKN', '<login-token muid=\"M1\" level=\"2\" lifetime=\"60\"/>')", {}, {}, 1, 0},
        {"device's token", {},
         [&channel] {
             // The device's logintoken with deviceid must reach the page as login-token with muid.
             // The escaped value has to survive that rewriting: after its own parsing the page
             // must read t&"k.
             channel.AuthenticationSubstitutionTokenResponse(201, "<logintoken deviceid=\"M1\" token=\"t&amp;&quot;k\"/>");
         },
         {"TOKR 30 login-token in <base>/ns/web-connector/1.0 [xmlns muid=M1 code=201 token=t&\"k]"}, 1, 0},
        {"device refused", {},
         [&channel] { channel.AuthenticationSubstitutionTokenResponse(403, QByteArray()); },
         {"TOKR 30 login-token in <base>/ns/web-connector/1.0 [xmlns muid=M1 code=403 token=Access Denied]"}, 1, 0},
        {"USRA", "post(23, 'USRA', '<user-authorization token=\"u\"/>')", {}, {}, 1, 0},
        {"notices", {},
         [&channel] {
             // Seven calls, seven messages in the same order, each counted as one communication.
             channel.SendWebServerUrls(QStringLiteral("ws://127.0.0.1:1"), QStringLiteral("http://127.0.0.1:2"));
             channel.SendInternetStatus(false);
             channel.CacheValidation(true);
             channel.CancelDownloads(true);
             channel.DeviceAssociation(true);
             // The version holds an ampersand and a quote, so this fails if the text is put into
             // the attribute unescaped.
             channel.SendApplicationUpdateAvailableMessage(QStringLiteral("2.0&\"b"), true);
             channel.RequestUserLogin();
         },
         {"WSUS 90 webserver-urls in <base>/ns/web-connector/1.6 [xmlns websocket-server=ws://127.0.0.1:1 "
          "local-server=http://127.0.0.1:2]",
          "ICST 80 internet-connection in <base>/ns/web-connector/1.5 [xmlns up=false]",
          "CAVA 70 cache-validation in <base>/ns/web-connector/1.2 [xmlns validating=true]",
          "CADO 100 downloads in <base>/ns/web-connector/1.5 [xmlns cancelled=true]",
          "ASSA 50 association in <base>/ns/web-connector/1.0 [xmlns muid=M1 success=true]",
          "APUP 0 applicationupdate in <base>/ns/web-connector/1.1 [xmlns critical=true version=2.0&\"b]",
          "LOGN 40 login-request in <base>/ns/web-connector/1.1 [xmlns muid=M1]"},
         7, 0},
        // Bad input: the failure path, and the next message is answered.
        {"nested entities", QStringLiteral("post(30, 'DEVI', \"%1\")").arg(nested), {}, {}, 1, 0},
        {"not XML", "post(31, 'DEVI', 'a < b')", {}, {}, 1, 0},
        {"1 MB", "post(32, 'PING', '<x>' + 'y'.repeat(1 << 20) + '</x>')", {}, {"PONG 32"}, 1, 0},
        {"truncated", "post(33, 'STWS', '<websocket-server action=\"start\"')", {}, {}, 1, 0},
        {"negative id", "postRaw([-1, 'PING', ''])", {}, {"PONG *"}, 1, 0},
        {"fractional id", "postRaw([1.5, 'PING', ''])", {}, {"PONG *"}, 1, 0},
        {"text id", "postRaw(['abc', 'PING', ''])", {}, {"PONG *"}, 1, 0},
        {"id above 2^32-1", "postRaw([4294967296, 'PING', ''])", {}, {"PONG *"}, 1, 0},
        {"missing content", "postRaw([34, 'PING'])", {}, {}, 0, 0},
        {"no arguments", "postRaw([])", {}, {}, 0, 0},
    };

    // The first two spies are cleared before each step. The other three are left to run, and their
    // totals are checked after the last step.
    QSignalSpy communication(&channel, &WebKitChannel::lastCommunication);
    QSignalSpy triggers(&channel, &WebKitChannel::trigger);
    QSignalSpy devices(&channel, &WebKitChannel::associatedDevices);
    QSignalSpy tokenRequests(&channel, &WebKitChannel::authenticationSubstitutionTokenRequest);
    QSignalSpy authorizations(&channel, &WebKitChannel::authorizationTokenRecieved);
    // Drains what the page still holds from before, so the first step sees only its own answers.
    Settle(end);
    for (const Step& step : steps) {
        communication.clear();
        triggers.clear();
        if (step.action)
            step.action();
        else
            end.driver->Eval(step.script);
        QStringList answers = Settle(end);
        for (int i = 0; i < answers.size() && i < step.answers.size(); ++i) {
            // For "PONG *" the text without the star, "PONG ", must match the start of the answer.
            // The answer is then overwritten with the pattern so that the whole lists can be
            // compared, and the real id goes to the log first. A missing or extra answer still
            // fails that comparison.
            if (step.answers.at(i).endsWith(QLatin1String(" *")) && answers.at(i).startsWith(step.answers.at(i).chopped(1))) {
                qInfo("%s: %s", qPrintable(step.name), qPrintable(answers.at(i)));
                answers[i] = step.answers.at(i);
            }
        }
        QVERIFY2(answers == step.answers, qPrintable(step.name + QStringLiteral(":\n") + answers.join('\n')));
        // Settle() posted one PING after the step, hence the minus one.
        QVERIFY2(communication.count() - 1 == step.lastCommunication,
                 qPrintable(QStringLiteral("%1: lastCommunication %2").arg(step.name).arg(communication.count() - 1)));
        QVERIFY2(triggers.count() == step.triggers, qPrintable(step.name));
    }
    // Only the well-formed DEVI step may emit this, with its two ids joined by a colon. The entity
    // and "a < b" documents must add nothing.
    QCOMPARE(devices.count(), 1);
    QCOMPARE(devices.at(0).at(0).toString(), QStringLiteral("A1:B2"));
    QCOMPARE(tokenRequests.count(), 1);
    QCOMPARE(authorizations.count(), 1);
    QCOMPARE(authorizations.at(0).at(0).toByteArray(), QByteArray("u"));
    QVERIFY(channel.HandshakeRecieved());
}

void tst_WebChannelPage::handshakeByCall_data()
{
    AddTransports();
}

void tst_WebChannelPage::handshakeByCall()
{
    QFETCH(QString, transport);
    PageEnd& end = End(transport);
    // In conversation() a HAND at WaitOnInstall drew two DEST messages and one at Dizidoved drew a
    // single DEST. Going back to Dizidoved is what makes one DEST per call the right count below.
    end.channel->DeviceStateChanged(Device(Dizidoved), false, QString(), QString(), QString(), false);
    Settle(end);
    // The second call starts 10 ms after the first, while the first DEST, due after about 100 ms,
    // is still pending. Two answers show that the calls are not merged into one.
    end.driver->Eval(QStringLiteral("events = []; handshake(); setTimeout(handshake, 10);"));

    QJsonArray dest;
    QElapsedTimer clock;
    clock.start();
    // Collects until both have come or ten seconds have passed; on timeout the size check below
    // fails.
    while (dest.size() < 2 && clock.elapsed() < 10000) {
        for (const QJsonValue& value : end.driver->Take())
            dest.append(value);
        QTest::qWait(10);
    }
    QCOMPARE(dest.size(), 2);
    QVERIFY(!end.driver->TakeUntil(QStringLiteral("DEST"), 20, 300).size()); // one per call, no more
    const QJsonArray calls = end.driver->Json(QStringLiteral("events")).toArray();
    QCOMPARE(calls.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QJsonObject call = calls.at(i).toObject();
        const QJsonObject message = dest.at(i).toObject();
        QCOMPARE(message.value("type").toString(), QStringLiteral("DEST"));
        QCOMPARE(message.value("id").toDouble(), 20.0);
        // The call returned 131072 before its own DEST arrived (the earlier
        // call's DEST may come first when the second call is slow to leave) ...
        QCOMPARE(call.value("value").toDouble(), 131072.0);
        // "after" is the number of DEST messages the page had when the call returned: it must be 0
        // for the first call and may be 0 or 1 for the second.
        QVERIFY2(call.value("after").toDouble() <= i,
                 qPrintable(QStringLiteral("handshake %1 answered after %2 DEST").arg(i).arg(call.value("after").toDouble())));
        // ... and its DEST followed about 100 ms after the call.
        const double delay = message.value("t").toDouble() - call.value("t0").toDouble();
        qInfo("%s: handshake %d: DEST %.1f ms after the call", qPrintable(transport), i, delay);
        // The limit is a little under 100 ms to allow for timer tolerance. There is no upper
        // limit, so a slow machine does not fail the test.
        QVERIFY2(delay >= 90, qPrintable(QString::number(delay)));
    }
}

void tst_WebChannelPage::pageReachesOnlyThePublishedMembers_data()
{
    AddTransports();
}

void tst_WebChannelPage::pageReachesOnlyThePublishedMembers()
{
    QFETCH(QString, transport);
    PageEnd& end = End(transport);
    // Turns null if the object is deleted, which is how the deleteLater() call from the page would
    // show up at the end.
    QPointer<WebKitDizidovion> object = end.channel->WebDizidovion();
    Settle(end);

    QCOMPARE(end.driver->Json(QStringLiteral("Object.keys(webChannel.objects)")).toArray(),
             QJsonArray{QStringLiteral("WebKitDizidovion")});
    const QVariantList members = end.driver->Json(QStringLiteral("Object.keys(connector)")).toArray().toVariantList();
    for (const char* name : {"sendMessage", "onPostMessage", "Handshake"})
        QVERIFY2(members.contains(QLatin1String(name)), name);
    for (const char* name : {"Send", "onTimeoutSendDizidovionMessage", "handleMessage", "sendDizidovionMessage",
                             "HandleMessage", "SendDizidovionMessage"})
        QVERIFY2(!members.contains(QLatin1String(name)), name);

    // By raw index: the private slot and the signal do nothing; deleteLater
    // leaves the published object alone.
    const QMetaObject& meta = WebKitDizidovion::staticMetaObject;
    // indexOfMethod() finds private slots too, and gives -1 for a signature that does not match.
    // Without the check on both indexes, a renamed method would let the test pass while calling
    // nothing.
    const int hidden = meta.indexOfMethod("onTimeoutSendDizidovionMessage()");
    const int signal = meta.indexOfMethod("sendMessage(quint32,QString,QString)");
    QVERIFY(hidden >= 0 && signal >= 0);
    end.driver->Eval(QStringLiteral("events = []; invokeRaw(%1, []); invokeRaw(%2, [1, 'FAKE', '']);"
                                    "connector.deleteLater();")
                         .arg(hidden)
                         .arg(signal));
    // Had the raw call emitted the signal, the page would have received "FAKE 1" here.
    QCOMPARE(Settle(end), QStringList());
    QTest::qWait(200); // a handshake timer, had one been started, would have fired
    QCOMPARE(Settle(end), QStringList());
    QVERIFY(object);
    QCOMPARE(end.channel->WebDizidovion(), object.data());
}

void tst_WebChannelPage::stopCutsThePageOff()
{
    PageEnd& end = iEngineEnd;
    QPointer<WebKitDizidovion> object = end.channel->WebDizidovion();
    Settle(end);
    QSignalSpy communication(end.channel.get(), &WebKitChannel::lastCommunication);

    // The DEST for this call is still pending when Stop() runs; it must never reach the page.
    end.driver->Eval(QStringLiteral("handshake()"));
    end.channel->Stop();
    // The object need not be gone as soon as Stop() returns, so this runs the event loop until the
    // pointer is null.
    QTRY_VERIFY(!object);
    // The page's calls now reach nothing, and nothing reaches the page.
    end.driver->Eval(QStringLiteral("post(40, 'PING', ''); handshake(); invokeRaw(%1, [41, 'PING', ''])")
                         .arg(WebKitDizidovion::staticMetaObject.indexOfMethod("onPostMessage(quint32,QString,QString)")));
    end.channel->SendInternetStatus(true); // dropped quietly
    // The one communication is the handshake from before Stop(). The wait that follows gives the
    // later calls time to arrive and also outlasts the handshake delay, so the empty Take() covers
    // the pending DEST as well.
    QCOMPARE(communication.count(), 1);
    QVERIFY(!communication.wait(300));
    QCOMPARE(end.driver->Take(), QJsonArray());
    QVERIFY(end.driver->Eval(QStringLiteral("1 + 1")).toInt() == 2); // the page lives on
}

int main(int argc, char** argv)
{
    // Has effect only if set before the application object exists; the web engine needs shared
    // OpenGL contexts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    tst_WebChannelPage test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_WebChannelPage.moc"
