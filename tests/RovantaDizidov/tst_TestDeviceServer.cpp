// The test-device server over real loopback connections: the command table,
// the reply and the end of each connection, split and stray input, one
// buffer per connection, and the refused commands.
#include "TestDeviceServer.h"

#include "DeviceProperty.h"
#include "DeviceStatusInlineServer.h"
#include "HostileXml.h"
#include "LogCapture.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

#include <unistd.h>

namespace {

// Talks to a TestDeviceServer over TCP sockets and judges it by the reply, the signals, the status
// store and the log. init() starts a fresh server for every case or data row, and Exchange() plays
// a client that sends one command and waits for the end of the connection. Server and in-process
// clients share one thread, so the server only gets to work while a test runs the event loop; a
// blocking wait on a client alone would starve it. Accepted and refused commands get the same
// reply, so the signals and the store have to tell them apart.
DeviceStatusInlineServer* Store()
{
    return DeviceStatusInlineServer::GetInstance();
}

QString Stored(const QString& aMUID, const QString& aName)
{
    // Entries are looked up under the upper-case MUID, whatever the spelling in the command was.
    return Store()->GetProperty(aMUID.toUpper(), QString(), aName).GetValue().toString();
}

} // namespace

class tst_TestDeviceServer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void commands_data();
    void commands();
    void connectStoresTheDevice();
    void disconnectClearsTheAddress();
    void refusedCommands_data();
    void refusedCommands();
    void splitAndStrayInput();
    void brokenDocumentsEndTheConnection_data();
    void brokenDocumentsEndTheConnection();
    void hostileDocumentsEndTheConnection_data();
    void hostileDocumentsEndTheConnection();
    void connectionsKeepTheirOwnBytes();
    void listensOnLoopbackOnly();
    void anotherUserIsRefused();

private:
    // Sends the bytes (in the given pieces) and waits until the server closes
    // the connection; gives what the server wrote.
    QByteArray Exchange(const QList<QByteArray>& aPieces, bool* aClosed = nullptr);

    // Owned by the fixture: created in init(), deleted in cleanup(), and valid during each case.
    TestDeviceServer* iServer = nullptr;
};

void tst_TestDeviceServer::init()
{
    // commands() stores TB0000K00001, and most rows of refusedCommands() use the same MUID and
    // expect no address for it; without clearing, they would find the earlier one.
    Store()->Clear();
    iServer = new TestDeviceServer;
    // Port 0 lets the system pick a free port, so parallel runs do not collide; the clients ask
    // serverPort() for the number.
    QVERIFY(iServer->ListenOnLoopback(0));
}

void tst_TestDeviceServer::cleanup()
{
    // Takes the sockets that are still children of the server with it. The store is left as it is
    // until the next init().
    delete iServer;
    iServer = nullptr;
}

QByteArray tst_TestDeviceServer::Exchange(const QList<QByteArray>& aPieces, bool* aClosed)
{
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, iServer->serverPort());
    // A failed connect comes back as a text that no expected reply equals. aClosed is not written
    // then, which is why callers start it at false.
    if (!client.waitForConnected(5000))
        return "no connection";
    for (int i = 0; i < aPieces.size(); ++i) {
        client.write(aPieces.at(i));
        // write() only fills the client's buffer; flush() hands the bytes to the system before the
        // pause. Three pieces give pauses of 50, 50 and 0 ms, so the server can read the first two
        // separately.
        client.flush();
        // Let the server read each piece on its own.
        QTest::qWait(i + 1 < aPieces.size() ? 50 : 0);
    }
    QByteArray reply;
    QElapsedTimer clock;
    clock.start();
    // Ends when the server closes the connection, or after 3 s if it never does; only the first
    // case sets aClosed to true.
    while (client.state() == QAbstractSocket::ConnectedState && clock.elapsed() < 3000) {
        // This is where the server accepts, reads and answers. waitForReadyRead() below serves the
        // client socket alone.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        client.waitForReadyRead(20);
        reply += client.readAll();
    }
    // The last bytes can arrive together with the close, after which the loop does not run again.
    reply += client.readAll();
    if (aClosed)
        *aClosed = client.state() != QAbstractSocket::ConnectedState;
    return reply;
}

void tst_TestDeviceServer::commands_data()
{
    QTest::addColumn<QString>("action");
    // Names the one signal the action must raise, or is empty when the command is answered but
    // nothing is emitted.
    QTest::addColumn<QString>("signal");

    QTest::newRow("dizidov") << "dizidov" << "added";
    QTest::newRow("prefix dizidoved acts") << "dizidoved" << "added";
    // Differs from the first row only in its capital letter, so the match has to be
    // case-sensitive.
    QTest::newRow("Dizidov is only answered") << "Dizidov" << "";
    QTest::newRow("disconnect") << "disconnect" << "removed";
    QTest::newRow("disconnected") << "disconnected" << "removed";
    QTest::newRow("trigger") << "trigger" << "trigger";
    QTest::newRow("jobStatusStart") << "jobStatusStart" << "start";
    QTest::newRow("jobStatusStop") << "jobStatusStop" << "stop";
    QTest::newRow("unknown") << "reboot" << "";
    QTest::newRow("empty") << "" << "";
}

void tst_TestDeviceServer::commands()
{
    QFETCH(QString, action);
    QFETCH(QString, signal);
    // All five signals are watched for every row, so an action that raises a second signal besides
    // the expected one fails as well.
    QSignalSpy added(iServer, &TestDeviceServer::deviceAdded);
    QSignalSpy removed(iServer, &TestDeviceServer::deviceRemoved);
    QSignalSpy trigger(iServer, &TestDeviceServer::trigger);
    QSignalSpy start(iServer, &TestDeviceServer::jobStatusStart);
    QSignalSpy stop(iServer, &TestDeviceServer::jobStatusStop);

    bool closed = false;
    const QByteArray command = QStringLiteral("<device pnd_muid=\"TB0000K00001\" pnd_webserver_ipaddress=\"127.0.0.1\" "
                                              "pnd_webserver_port=\"8080\" action=\"%1\"/>")
                                   .arg(action)
                                   .toUtf8();
    QCOMPARE(Exchange({command}, &closed), QByteArray("<ok />"));
    QVERIFY(closed);
    QCOMPARE(added.count(), signal == QLatin1String("added") ? 1 : 0);
    QCOMPARE(removed.count(), signal == QLatin1String("removed") ? 1 : 0);
    QCOMPARE(trigger.count(), signal == QLatin1String("trigger") ? 1 : 0);
    QCOMPARE(start.count(), signal == QLatin1String("start") ? 1 : 0);
    QCOMPARE(stop.count(), signal == QLatin1String("stop") ? 1 : 0);
    // The closed connection is gone from the server.
    QTRY_COMPARE(iServer->findChildren<QTcpSocket*>().size(), 0);
}

void tst_TestDeviceServer::connectStoresTheDevice()
{
    QSignalSpy added(iServer, &TestDeviceServer::deviceAdded);
    QCOMPARE(Exchange({"<device pnd_muid=\"tb0000k00001\" pnd_webserver_ipaddress=\"127.0.0.1\" "
                       "pnd_webserver_port=\"8080\" action=\"dizidov\"/>"}),
             QByteArray("<ok />"));
    QCOMPARE(added.count(), 1);
    const DeviceNav device = added.at(0).at(0).value<DeviceNav>();
    QCOMPARE(device.State(), Dizidoved);
    QCOMPARE(device.ProductId(), 0x564CUL);
    QVERIFY(device.USBID() == std::wstring(L"USBEMULATOR"));
    // The record keeps the lower-case spelling of the command, while the store is read under the
    // upper-case MUID; GetIPAddress() below has to reach the same entry from the lower-case
    // record.
    QVERIFY(device.MUID() == std::wstring(L"tb0000k00001"));
    QCOMPARE(Stored(QStringLiteral("TB0000K00001"), QStringLiteral("AnyIPAddress")), QStringLiteral("true"));
    QCOMPARE(Stored(QStringLiteral("TB0000K00001"), QStringLiteral("WebServerPort")), QStringLiteral("8080"));
    QCOMPARE(Store()->GetIPAddress(device), QStringLiteral("127.0.0.1"));
}

void tst_TestDeviceServer::disconnectClearsTheAddress()
{
    // Puts an address in the store first; otherwise the empty address at the end would prove
    // nothing.
    QCOMPARE(Exchange({"<device pnd_muid=\"TB1\" pnd_webserver_ipaddress=\"127.0.0.1\" pnd_webserver_port=\"80\" "
                       "action=\"dizidov\"/>"}),
             QByteArray("<ok />"));
    QSignalSpy removed(iServer, &TestDeviceServer::deviceRemoved);
    // A second connection, with neither address nor port: a disconnect needs only the MUID.
    QCOMPARE(Exchange({"<device pnd_muid=\"TB1\" action=\"disconnect\"/>"}), QByteArray("<ok />"));
    QCOMPARE(removed.count(), 1);
    const DeviceNav device = removed.at(0).at(0).value<DeviceNav>();
    QCOMPARE(device.State(), Disconnected);
    QCOMPARE(Store()->GetIPAddress(device), QString());
}

void tst_TestDeviceServer::refusedCommands_data()
{
    QTest::addColumn<QString>("muid");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("action");

    // Most rows spoil one value and keep the others valid, so a refusal can be traced to that
    // value.
    const QString ok = QStringLiteral("TB0000K00001");
    QTest::newRow("empty MUID") << "" << "127.0.0.1" << "8080" << "dizidov";
    QTest::newRow("MUID with a slash") << "../x" << "127.0.0.1" << "8080" << "dizidov";
    // A pattern ending in $ would also match before a final line end, so this row and the next
    // need a check of the whole text.
    QTest::newRow("MUID with a line end") << "TB1\n" << "127.0.0.1" << "8080" << "dizidov";
    QTest::newRow("address with a line end") << ok << "127.0.0.1\n" << "8080" << "dizidov";
    QTest::newRow("MUID of 65 characters") << QString(65, QLatin1Char('A')) << "127.0.0.1" << "8080" << "dizidov";
    QTest::newRow("host name") << ok << "example.invalid" << "8080" << "dizidov";
    QTest::newRow("IPv6") << ok << "::1" << "8080" << "dizidov";
    QTest::newRow("octet over 255") << ok << "127.0.0.256" << "8080" << "dizidov";
    // Some parsers read a leading zero as octal: 010 is then 8 instead of 10, and 096 is no number
    // at all. Such an address could mean different hosts to different readers, so both forms are
    // refused.
    QTest::newRow("leading zero, not octal") << ok << "096.0.2.1" << "8080" << "dizidov";
    QTest::newRow("leading zero, octal") << ok << "127.0.0.010" << "8080" << "dizidov";
    QTest::newRow("octet 00") << ok << "10.00.0.1" << "8080" << "dizidov";
    QTest::newRow("three octets") << ok << "127.0.1" << "8080" << "dizidov";
    QTest::newRow("five octets") << ok << "127.0.0.1.1" << "8080" << "dizidov";
    QTest::newRow("blank inside") << ok << "127.0.0. 1" << "8080" << "dizidov";
    QTest::newRow("port 0") << ok << "127.0.0.1" << "0" << "dizidov";
    // One above the largest port; cut to 16 bits it would turn into 0.
    QTest::newRow("port 65536") << ok << "127.0.0.1" << "65536" << "dizidov";
    QTest::newRow("port not a number") << ok << "127.0.0.1" << "80a" << "dizidov";
    QTest::newRow("port empty") << ok << "127.0.0.1" << "" << "dizidov";
    // The address and port are empty here too, but disconnectClearsTheAddress() shows that a
    // disconnect works without them, so the MUID is what gets refused.
    QTest::newRow("disconnect without MUID") << "" << "" << "" << "disconnect";
    QTest::newRow("disconnect with a bad MUID") << "a b" << "" << "" << "disconnect";
}

void tst_TestDeviceServer::refusedCommands()
{
    QFETCH(QString, muid);
    QFETCH(QString, address);
    QFETCH(QString, port);
    QFETCH(QString, action);
    LogCapture log;
    log.Text();
    QSignalSpy added(iServer, &TestDeviceServer::deviceAdded);
    QSignalSpy removed(iServer, &TestDeviceServer::deviceRemoved);

    QString command;
    // The writer escapes the values. A line end in an attribute goes out as a character reference;
    // written raw, the parser would turn it into a blank and the row would test something else.
    QXmlStreamWriter writer(&command);
    writer.writeEmptyElement(QStringLiteral("device"));
    writer.writeAttribute(QStringLiteral("pnd_muid"), muid);
    writer.writeAttribute(QStringLiteral("pnd_webserver_ipaddress"), address);
    writer.writeAttribute(QStringLiteral("pnd_webserver_port"), port);
    writer.writeAttribute(QStringLiteral("action"), action);
    // Closes the element that writeEmptyElement() left open for the attributes; until then the
    // text has no "/>".
    writer.writeEndDocument();
    // A refused command is answered like an accepted one, so the refusal shows only in the checks
    // below.
    QCOMPARE(Exchange({command.toUtf8()}), QByteArray("<ok />"));
    QCOMPARE(added.count(), 0);
    QCOMPARE(removed.count(), 0);
    QVERIFY(Store()->GetProperty(muid.toUpper(), QString(), QStringLiteral("AnyIPAddress")).GetValue().toString().isEmpty());
    QVERIFY(log.Text().contains(QLatin1String("|Warning|TestDeviceServer::HandleCommand|")));
}

void tst_TestDeviceServer::splitAndStrayInput()
{
    QSignalSpy added(iServer, &TestDeviceServer::deviceAdded);
    // The first piece has no ">": it is only kept; stray bytes before "<"
    // and a piece without "<" at all are dropped.
    QCOMPARE(Exchange({"garbage without a tag", "\r\n<device pnd_muid=\"TB2\" pnd_webserver_ipaddress=\"127.0.0.1\" ",
                       "pnd_webserver_port=\"8080\" action=\"dizidov\"/>"}),
             QByteArray("<ok />"));
    // Three pieces, one command: the two halves of the tag were joined and acted on once.
    QCOMPARE(added.count(), 1);

    // A megabyte without "<" is thrown away; the connection stays usable.
    QCOMPARE(Exchange({QByteArray(1 << 20, 'x'), "<device pnd_muid=\"TB3\" action=\"trigger\"/>"}),
             QByteArray("<ok />"));
}

void tst_TestDeviceServer::brokenDocumentsEndTheConnection_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("declaration only") << QByteArray("<?xml version=\"1.0\"?>");
    // The command after the mismatched end tag is complete in itself, but must not be acted on.
    QTest::newRow("not well-formed") << QByteArray("<root></other><device action=\"trigger\"/>");
    QTest::newRow("no device element") << QByteArray("<devices/>");
    // No ">" ever comes, so only a size limit can end this connection: 18 + 70000 bytes against
    // 65536.
    QTest::newRow("unfinished start tag over 64 KiB") << QByteArray("<device pnd_muid=\"") + QByteArray(70000, 'a');
}

void tst_TestDeviceServer::brokenDocumentsEndTheConnection()
{
    QFETCH(QByteArray, bytes);
    QSignalSpy trigger(iServer, &TestDeviceServer::trigger);
    bool closed = false;
    // An empty reply alone could also mean that Exchange() gave up after 3 s; closed tells the two
    // apart.
    QCOMPARE(Exchange({bytes}, &closed), QByteArray());
    QVERIFY(closed);
    QCOMPARE(trigger.count(), 0);
    QTRY_COMPARE(iServer->findChildren<QTcpSocket*>().size(), 0);
}

// A hostile command document (entities, an internal subset, nesting hidden by
// the encoding) ending in a command: the command is not acted on, the
// connection ends.
void tst_TestDeviceServer::hostileDocumentsEndTheConnection_data()
{
    // The first string leaves the root's start tag open, the second holds the command and closes
    // the root. AddRows() also has to supply the "document" column that the test fetches.
    HostileXml::AddRows({"<devices", "<device pnd_muid=\"AB12\" action=\"trigger\"/></devices>"});
}

void tst_TestDeviceServer::hostileDocumentsEndTheConnection()
{
    QFETCH(QByteArray, document);
    QSignalSpy trigger(iServer, &TestDeviceServer::trigger);
    bool closed = false;
    QCOMPARE(Exchange({document}, &closed), QByteArray());
    QVERIFY(closed);
    QCOMPARE(trigger.count(), 0);
    QTRY_COMPARE(iServer->findChildren<QTcpSocket*>().size(), 0);
}

void tst_TestDeviceServer::connectionsKeepTheirOwnBytes()
{
    // Two clients send halves of their commands at the same time; each
    // command is read from its own connection's bytes only.
    QSignalSpy added(iServer, &TestDeviceServer::deviceAdded);
    QTcpSocket a;
    QTcpSocket b;
    a.connectToHost(QHostAddress::LocalHost, iServer->serverPort());
    b.connectToHost(QHostAddress::LocalHost, iServer->serverPort());
    // The system completes these connections from the listen queue, so this succeeds before the
    // server has accepted either of them.
    QVERIFY(a.waitForConnected(5000) && b.waitForConnected(5000));
    a.write("<device pnd_muid=\"AAA\" pnd_webserver_ipaddress=\"127.0.0.1\" ");
    b.write("<device pnd_muid=\"BBB\" pnd_webserver_ipaddress=\"127.0.0.2\" ");
    a.flush();
    b.flush();
    // Gives the server time to read both first halves before either second half is sent. With a
    // shared buffer the two unfinished tags would run into each other.
    QTest::qWait(50);
    a.write("pnd_webserver_port=\"1000\" action=\"dizidov\"/>");
    b.write("pnd_webserver_port=\"2000\" action=\"dizidov\"/>");
    // The retries run the event loop, which also sends the second halves, as they were not
    // flushed.
    QTRY_COMPARE(added.count(), 2);
    QStringList seen;
    for (const QList<QVariant>& arguments : added) {
        const DeviceNav device = arguments.at(0).value<DeviceNav>();
        seen << QString::fromStdWString(device.MUID()) + QLatin1Char('=') + Store()->GetIPAddress(device);
    }
    // The two commands may finish in either order.
    seen.sort();
    QCOMPARE(seen, QStringList({QStringLiteral("AAA=127.0.0.1"), QStringLiteral("BBB=127.0.0.2")}));
    QTRY_VERIFY(a.state() != QAbstractSocket::ConnectedState && b.state() != QAbstractSocket::ConnectedState);
}

void tst_TestDeviceServer::listensOnLoopbackOnly()
{
    QCOMPARE(iServer->serverAddress(), QHostAddress(QHostAddress::LocalHost));
}

// Another local user's connect command fakes no device: the connection is
// closed unread and unanswered. The same command of this user is taken.
void tst_TestDeviceServer::anotherUserIsRefused()
{
    const QString setpriv = QStringLiteral("/usr/bin/setpriv");
    const QString python = QStringLiteral("/usr/bin/python3");
    // Only root may switch to another user id; elsewhere the case is skipped, not failed.
    if (!QFile::exists(setpriv) || !QFile::exists(python) || ::geteuid() != 0)
        QSKIP("running as another user needs setpriv, python3 and root");
    LogCapture log;
    QSignalSpy added(iServer, &TestDeviceServer::deviceAdded);
    // Sends the command, then prints what came back until the server closed.
    const QString client = QStringLiteral(
        "import socket, sys\n"
        "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
        "try:\n"
        "    s.sendall(b'<device pnd_muid=\"TB9\" pnd_webserver_ipaddress=\"127.0.0.1\" pnd_webserver_port=\"80\" action=\"dizidov\"/>')\n"
        "    reply = b''\n"
        "    while True:\n"
        "        data = s.recv(100)\n"
        "        if not data:\n"
        "            break\n"
        "        reply += data\n"
        "except OSError:\n"
        "    pass\n"
        "sys.stdout.write('REPLY[' + reply.decode() + ']')\n");
    const QString port = QString::number(iServer->serverPort());
    // Runs the script and gives its output. The REPLY[] brackets tell an empty answer from a
    // script that printed nothing.
    const auto run = [&](bool aAsNobody) {
        QProcess process;
        QStringList arguments = {QStringLiteral("-c"), client, port};
        // setpriv changes the ids and then runs the rest of its arguments, so the python path has
        // to stand between its options and "-c".
        if (aAsNobody) {
            arguments = QStringList({QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                     QStringLiteral("--clear-groups"), python})
                + arguments;
        }
        process.start(aAsNobody ? setpriv : python, arguments);
        if (!process.waitForStarted(5000))
            return QByteArray("not started");
        // Waits with the event loop running, since the server answering the child lives in this
        // process; waitForFinished() would block it.
        if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 20000)) {
            process.kill();
            process.waitForFinished(5000);
        }
        return process.readAllStandardOutput();
    };
    QCOMPARE(run(true), QByteArray("REPLY[]"));
    QCOMPARE(added.count(), 0);
    QVERIFY(log.Text().contains(QLatin1String("|Warning|TestDeviceServer::incomingConnection|Refusing a connection of user 65534")));
    // The counter-check: the same command from this process's own user is accepted, so the refusal
    // above was due to the user and not to the command.
    QCOMPARE(run(false), QByteArray("REPLY[<ok />]"));
    QCOMPARE(added.count(), 1);
}

// Sockets and processes need only a QCoreApplication, so no display is required.
QTEST_GUILESS_MAIN(tst_TestDeviceServer)
#include "tst_TestDeviceServer.moc"
