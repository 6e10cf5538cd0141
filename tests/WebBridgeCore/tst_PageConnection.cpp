// The page-facing object and its relay: every message both ways is logged
// once and passed on unchanged; a handshake by call answers at once and
// sends the device status 100 ms later; Stop cuts the page off.

#include "ChannelTestSupport.h"
#include "LogCapture.h"
#include "WebChannelHelper.h"

#include <QElapsedTimer>
#include <QPointer>

#include <memory>

// Checks the path between the page and the channel by standing in for the page. A message enters
// at onPostMessage, passes the helper's handleMessage signal and reaches the channel within the
// same call; answers come back through sendMessage, which PageRecorder collects. The tests share
// one log capture, which is read once before each test so that exact line counts start afresh.
// Handshake and deletion finish later, so those tests run the event loop and hold the objects in
// QPointers.
class tst_PageConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { iLog.reset(new LogCapture); }
    void init() { iLog->Text(); }

    void pageMessagesReachTheDispatcherUnchanged_data();
    void pageMessagesReachTheDispatcherUnchanged();
    void everyMessageToThePageIsLoggedOnce();
    void handshakeAnswersAtOnceAndSendsStatusLater();
    void stopCutsThePageOff();
    void sendAndHandshakeAfterStopFailQuietly();

private:
    std::unique_ptr<LogCapture> iLog;
};

void tst_PageConnection::pageMessagesReachTheDispatcherUnchanged_data()
{
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("content");
    QTest::newRow("known type") << 7u << "PING" << "";
    QTest::newRow("empty type") << 0u << "" << "<x/>";
    // 4294967295 is the largest quint32; passing through a signed int on the way would spoil it.
    // The text is neither ASCII nor XML, and must still arrive as it is.
    QTest::newRow("largest id, odd text") << 4294967295u << "p\u00efng" << "not xml \u2603";
}

void tst_PageConnection::pageMessagesReachTheDispatcherUnchanged()
{
    QFETCH(quint32, id);
    QFETCH(QString, type);
    QFETCH(QString, content);

    WebKitChannel channel(nullptr);
    auto* helper = channel.findChild<WebChannelHelper*>();
    QVERIFY(helper);
    // Spies on the relay between the page object and the channel, while the second spy shows that
    // the channel itself ran.
    QSignalSpy relayed(helper, &WebChannelHelper::handleMessage);
    QSignalSpy answered(&channel, &WebKitChannel::lastCommunication);

    channel.WebDizidovion()->onPostMessage(id, type, content);

    // The dispatcher ran within the call.
    QCOMPARE(relayed.count(), 1);
    QCOMPARE(relayed.at(0).at(0).value<quint32>(), id);
    QCOMPARE(relayed.at(0).at(1).toString(), type);
    QCOMPARE(relayed.at(0).at(2).toString(), content);
    QCOMPARE(answered.count(), 1);

    const QStringList lines = Plain(iLog->Lines());
    // Type and content are filled in by one arg call, so a "%" sequence inside the type cannot be
    // taken for a place marker.
    const QString incoming = QStringLiteral("|Information|WebKitDizidovion::onPostMessage|The Id is %1, message type is %2, message is %3")
                                 .arg(id)
                                 .arg(type, content);
    QCOMPARE(lines.count(incoming), 1);
    QVERIFY(lines.contains(QStringLiteral("|Trace|WebChannelHelper::HandleMessage|Emitting handle message")));
    QVERIFY(lines.contains(QStringLiteral("|Information|WebKitChannel::onHandleMessage|The message type is %1").arg(type)));
}

void tst_PageConnection::everyMessageToThePageIsLoggedOnce()
{
    WebKitChannel channel(nullptr);
    PageRecorder page(channel);
    channel.WebDizidovion()->onPostMessage(7, QStringLiteral("PING"), QString());
    channel.CacheValidation(true);

    QCOMPARE(page.Heads(), QStringList({"PONG 7", "CAVA 70"}));
    const QStringList lines = Plain(iLog->Lines());
    // The content of a PONG is empty, so the line ends in the space after "is".
    QCOMPARE(lines.count(QStringLiteral("|Information|WebKitDizidovion::Send|The Id is 7, message type is PONG, message is ")), 1);
    // A document spans several lines of the log.
    QVERIFY(page.messages.at(1).content.startsWith(QLatin1String("<?xml")));
    // The rest of the document lies on further log lines, so the match stops at its first words.
    QCOMPARE(lines.filter(QStringLiteral("|Information|WebKitDizidovion::Send|The Id is 70, message type is CAVA, message is <?xml"))
                 .size(),
             1);
}

void tst_PageConnection::handshakeAnswersAtOnceAndSendsStatusLater()
{
    WebKitChannel channel(nullptr);
    PageRecorder page(channel);
    // Watches the step the timer leads to, so the number of status requests can be told from the
    // number of documents.
    QSignalSpy relayed(channel.findChild<WebChannelHelper*>(), &WebChannelHelper::sendDizidovionMessage);
    QElapsedTimer clock;
    QList<qint64> arrivals;
    connect(channel.WebDizidovion(), &WebKitDizidovion::sendMessage, this,
            [&clock, &arrivals]() { arrivals << clock.elapsed(); });

    clock.start();
    QCOMPARE(channel.WebDizidovion()->Handshake(), 131072u);
    QCOMPARE(gHandShakeId, 131072u);
    // The id comes back as the return value; the page gets no message within the call.
    QVERIFY(page.messages.isEmpty());
    // Sets the second call apart from the first, so its delay can be measured from its own start.
    QTest::qWait(10);
    const qint64 secondCall = clock.elapsed();
    QCOMPARE(channel.WebDizidovion()->Handshake(), 131072u);
    QVERIFY(page.messages.isEmpty());

    // One DEST per call, each after its own 100 ms timer.
    QTRY_COMPARE(page.messages.size(), 2);
    QCOMPARE(page.Heads(), QStringList({"DEST 20", "DEST 20"}));
    // The limit is 90 and not 100 because a coarse Qt timer may fire up to 5 percent early, which
    // is 95 ms here.
    QVERIFY2(arrivals.at(0) >= 90, qPrintable(QString::number(arrivals.at(0))));
    QVERIFY2(arrivals.at(1) - secondCall >= 90, qPrintable(QString::number(arrivals.at(1) - secondCall)));
    QCOMPARE(relayed.count(), 2);
    // Waits twice the delay to show that no third request follows.
    QVERIFY(!relayed.wait(200));
    QCOMPARE(page.messages.size(), 2);
    // The timers are gone once they fired.
    QCOMPARE(channel.WebDizidovion()->findChildren<QTimer*>().size(), 0);
    QVERIFY(!channel.HandshakeRecieved()); // only a HAND message counts
}

void tst_PageConnection::stopCutsThePageOff()
{
    WebKitChannel channel(nullptr);
    PageRecorder page(channel);
    // Stop deletes these objects later; a QPointer turns null then, where a plain pointer would
    // dangle.
    QPointer<WebKitDizidovion> object = channel.WebDizidovion();
    QPointer<WebChannelHelper> helper = channel.findChild<WebChannelHelper*>();
    QSignalSpy answered(&channel, &WebKitChannel::lastCommunication);
    QSignalSpy destroyed(object.data(), &QObject::destroyed);

    channel.Stop();
    QVERIFY(!channel.WebDizidovion());
    // Until the deferred deletion, the page's calls reach nothing.
    object->onPostMessage(1, QStringLiteral("PING"), QString());
    QCOMPARE(answered.count(), 0);
    QVERIFY(page.messages.isEmpty());
    // Whoever published the object still learns that it is gone.
    QTRY_VERIFY(!object && !helper);
    QCOMPARE(destroyed.count(), 1);

    channel.Stop(); // nothing left to stop
}

void tst_PageConnection::sendAndHandshakeAfterStopFailQuietly()
{
    WebKitChannel channel(nullptr);
    QPointer<WebKitDizidovion> object = channel.WebDizidovion();
    // Leaves a 100 ms timer pending when Stop comes.
    object->Handshake();
    channel.Stop();
    iLog->Text();

    QSignalSpy answered(&channel, &WebKitChannel::lastCommunication);
    channel.SendInternetStatus(true);
    // The signal still comes although the message is dropped.
    QCOMPARE(answered.count(), 1);
    QStringList lines = Plain(iLog->Lines());
    QCOMPARE(lines.filter(QStringLiteral("|Debug|WebKitChannel::SendToPage|")),
             QStringList(QStringLiteral("|Debug|WebKitChannel::SendToPage|The page connection is stopped, ICST with id 80 is dropped")));
    QVERIFY(lines.filter(QStringLiteral("WebKitDizidovion::Send")).isEmpty());

    // The pending handshake never reaches the channel.
    QVERIFY(!answered.wait(250));
    QVERIFY(!object);
    QVERIFY(iLog->Lines().filter(QStringLiteral("For device state")).isEmpty());
}

QTEST_GUILESS_MAIN(tst_PageConnection)
#include "tst_PageConnection.moc"
