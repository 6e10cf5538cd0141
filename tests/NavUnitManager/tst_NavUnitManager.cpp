/*
 * Checks a NavUnitManager through TestManager, from its static helpers to the way it disposes of
 * objects. Table-driven tests feed documents, identifiers, products and states to one call each,
 * while the garbage tests follow an object from AddToGarbage to its collector and on to its
 * deletion by the event loop or by the clean-up. The tests share the captured log and the static
 * clean-up delay. A test that counts log lines therefore calls iLog->Text() just before the step
 * it watches, and one that changes the delay has to put it back.
 */
#include "DeclaredSignals.h"
#include "EthernetGarbageCollector.h"
#include "HostileXml.h"
#include "LogCapture.h"
#include "RegisteredTimer.h"
#include "TestManager.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace
{
// The lower-case letters matter: MUID() is expected to answer ABC123, while HasMuidChanged() is
// expected to compare with abc123 as written here.
const DeviceNav kDevice(L"abc123", L"//7E2D//564C//abc123", 0x7E2D, 0x564C);

// The collector an object was handed to.
QObject* CollectorOf(QObject* aObject)
{
    // The hand-over makes the collector the object's parent, so this works only while the object
    // is alive. Fetch the collector before anything that may delete the object.
    return aObject->parent();
}
} // namespace

// Qt Test runs the private slots in the order declared, initTestCase first, and pairs each test
// with the slot of the same name plus _data. Renaming one of a pair without the other leaves the
// test without its rows.
class tst_NavUnitManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void statusErrorCode_data();
    void statusErrorCode();
    void hostileStatusDocuments_data();
    void hostileStatusDocuments();
    void validMUID_data();
    void validMUID();
    void deviceGroup_data();
    void deviceGroup();
    void recordAccessorsAndMuidChange();
    void defaults();
    void signalOrder();
    void isBusy_data();
    void isBusy();
    void garbageIsDeletedAtNextEventLoopPass();
    void collectorGoingFirstTakesObjectsOnce();
    void handOversShareOneCollectorUntilCleanUp();
    void nullGarbageStartsNoTimer();

private:
    // Made in initTestCase and kept for all tests, so it also collects the lines that earlier
    // tests caused.
    std::unique_ptr<LogCapture> iLog;
};

void tst_NavUnitManager::initTestCase()
{
    iLog.reset(new LogCapture);
    // The delay is static and so holds for the managers of all later tests. It has to stay short
    // enough for the QTRY checks, which give up after a few seconds, to see the clean-up happen.
    NavUnitManager::SetGarbageCleanUpDelay(100);
}

// The rows pin down the rule: the answer is the largest statuscode among the job elements, but
// never less than 10000. Codes of 10050 and 10020 give 10050, and 9000 alone gives 10000.
void tst_NavUnitManager::statusErrorCode_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<quint32>("code");

    QTest::newRow("largest of two jobs")
        << QByteArray("<jobs><job statuscode=\"10050\"/><job statuscode=\"10020\"/></jobs>") << quint32(10050);
    // The ignored element carries 10070, above the floor, so reading it by mistake would change
    // the answer.
    QTest::newRow("no job") << QByteArray("<jobs><other statuscode=\"10070\"/></jobs>") << quint32(10000);
    QTest::newRow("below the floor") << QByteArray("<job statuscode=\"9000\"/>") << quint32(10000);
    // The text ends inside the second job's tag. What was read before the error counts, so the
    // answer is 10060 and not the floor.
    QTest::newRow("broken after a job") << QByteArray("<jobs><job statuscode=\"10060\"/><job statuscode=")
                                        << quint32(10060);
    QTest::newRow("not a number") << QByteArray("<jobs><job statuscode=\"x10090\"/></jobs>") << quint32(10000);
    QTest::newRow("missing attribute") << QByteArray("<jobs><job/></jobs>") << quint32(10000);
    QTest::newRow("element name is case-sensitive") << QByteArray("<Job statuscode=\"10080\"/>") << quint32(10000);
    // As an unsigned 32-bit number -1 becomes 4294967295, which beats the floor. A signed
    // comparison would give 10000 instead.
    QTest::newRow("negative counts as large") << QByteArray("<job statuscode=\"-1\"/>") << quint32(0xFFFFFFFF);
    QTest::newRow("empty") << QByteArray() << quint32(10000);
}

void tst_NavUnitManager::statusErrorCode()
{
    QFETCH(QByteArray, document);
    QFETCH(quint32, code);
    TestManager manager(kDevice);
    QCOMPARE(manager.StatusErrorCode(document), code);
}

// A hostile job-status document (entities, an internal subset, nesting hidden
// by the encoding) holding a job's error code is not read: the floor.
void tst_NavUnitManager::hostileStatusDocuments_data()
{
    // The job carries 10050, so a reader that took it before refusing the document would answer
    // 10050 and fail. This differs from a document that is merely cut short, whose earlier jobs
    // still count.
    HostileXml::AddRows({"<jobs><job statuscode=\"10050\"/><x", "</x></jobs>"});
}

void tst_NavUnitManager::hostileStatusDocuments()
{
    QFETCH(QByteArray, document);
    TestManager manager(kDevice);
    QCOMPARE(manager.StatusErrorCode(document), quint32(10000));
}

// Valid means one or more ASCII letters or digits and nothing else. Null and empty strings are
// told apart by Qt, so each has its own row.
void tst_NavUnitManager::validMUID_data()
{
    QTest::addColumn<QString>("muid");
    QTest::addColumn<bool>("valid");
    QTest::newRow("letters and digits") << "abcXYZ0189" << true;
    QTest::newRow("one digit") << "7" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("null") << QString() << false;
    QTest::newRow("hyphen") << "AB-12" << false;
    // The accented letter counts as a letter in Unicode, so a check built on QChar::isLetter()
    // would wrongly let it through.
    QTest::newRow("accented letter") << QStringLiteral("AB\u00C912") << false;
    // In a regular expression a plain $ also matches before a final line feed, so a pattern
    // anchored that way would accept this row.
    QTest::newRow("trailing line feed") << "ABC12\n" << false;
    QTest::newRow("blank") << "ABC 12" << false;
    QTest::newRow("path") << "../ABC" << false;
}

void tst_NavUnitManager::validMUID()
{
    QFETCH(QString, muid);
    QFETCH(bool, valid);
    QCOMPARE(NavUnitManager::IsValidMUID(muid), valid);
    // Only the first argument varies, so both checks must give the same verdict on the same text,
    // whether it comes as a string or inside a device.
    const DeviceNav device(muid.toStdWString(), L"//7E2D//564C//X", 0x7E2D, 0x564C);
    QCOMPARE(NavUnitManager::HasValidMUID(device), valid);
}

// Product 0x5456 is the only row whose group differs from its own number; the others must come
// back unchanged, down to 0x0001.
void tst_NavUnitManager::deviceGroup_data()
{
    QTest::addColumn<int>("product");
    QTest::addColumn<int>("group");
    QTest::newRow("0x5456 joins 0x564C") << 0x5456 << 0x564C;
    QTest::newRow("0x564C") << 0x564C << 0x564C;
    QTest::newRow("0x5A01") << 0x5A01 << 0x5A01;
    QTest::newRow("0x1000") << 0x1000 << 0x1000;
    QTest::newRow("0x0001") << 0x0001 << 0x0001;
}

void tst_NavUnitManager::deviceGroup()
{
    QFETCH(int, product);
    QFETCH(int, group);
    const DeviceNav device(L"A", L"U", 0x7E2D, static_cast<unsigned long>(product));
    QCOMPARE(NavUnitManager::DeviceGroup(device), static_cast<unsigned long>(group));
}

void tst_NavUnitManager::recordAccessorsAndMuidChange()
{
    TestManager manager(kDevice);
    manager.SetState(Dizidoved);
    QCOMPARE(manager.MUID(), QStringLiteral("ABC123"));
    QVERIFY(manager.IsDizidoved());
    QCOMPARE(manager.State(), Dizidoved);

    // Drops what was logged so far, so that the count below covers only the two HasMuidChanged()
    // calls.
    iLog->Text();
    QVERIFY(!manager.HasMuidChanged("abc123"));
    // The comparison does not fold case.
    QVERIFY(manager.HasMuidChanged("ABC123"));
    const QString log = iLog->Text();
    QVERIFY2(log.contains("|Debug|TestManager::HasMuidChanged|Muids don't match usb: abc123 hello: ABC123"),
             qPrintable(log));
    // Two calls but one line: the matching call must stay silent.
    QCOMPARE(log.count("Muids don't match"), 1);
}

// The signals in the meta-object order the device-manager plug-ins and
// their callers rely on (unresponsive is the eighth, association the
// ninth); answersAgain, which came later, after all of them.
void tst_NavUnitManager::signalOrder()
{
    const QStringList expected{QStringLiteral("helloResentToPND()"),
                               QStringLiteral("trigger()"),
                               QStringLiteral("status(QByteArray)"),
                               QStringLiteral("progress(QByteArray)"),
                               QStringLiteral("proxyStatus(QByteArray)"),
                               QStringLiteral("hello()"),
                               QStringLiteral("goodbye()"),
                               QStringLiteral("unresponsive(DeviceState)"),
                               QStringLiteral("association(bool)"),
                               QStringLiteral("authenticationSubstitutionTokenResponse(int,QByteArray)"),
                               QStringLiteral("identified(bool)"),
                               QStringLiteral("resendTrigger()"),
                               QStringLiteral("processedPrepareXML(bool)"),
                               QStringLiteral("deviceStateChanged(DeviceNav)"),
                               QStringLiteral("pleaseReconnectDevice()"),
                               QStringLiteral("requestRestoreImage(QString)"),
                               QStringLiteral("requestRestartUnitDetection()"),
                               QStringLiteral("requestRestartInstallation()"),
                               QStringLiteral("connectionPingResponse(bool)"),
                               QStringLiteral("showFileInBrowser(QString)"),
                               QStringLiteral("requestUserLogin()"),
                               QStringLiteral("deviceEnv(QString)"),
                               QStringLiteral("jobListPeek(QString)"),
                               QStringLiteral("renewDHCPLease()"),
                               QStringLiteral("deviceCancelDownloadsResult(bool)")};
    const QStringList found = DeclaredSignals(NavUnitManager::staticMetaObject);
    // Only the leading 25 entries are compared, so a new signal may be added after them but not
    // between them.
    QCOMPARE(found.mid(0, expected.size()), expected);
    QCOMPARE(found.indexOf(QStringLiteral("unresponsive(DeviceState)")), 7);
    QCOMPARE(found.indexOf(QStringLiteral("association(bool)")), 8);
    // indexOf() answers -1 for a signal that is not there, so this also fails if answersAgain() is
    // missing.
    QVERIFY(found.indexOf(QStringLiteral("answersAgain()")) >= expected.size());
}

void tst_NavUnitManager::defaults()
{
    TestManager manager(kDevice);
    QVERIFY(!manager.HasExceptionPending());
    QVERIFY(!manager.StartPcmi());
    QVERIFY(manager.GetPcmiUrl().isEmpty());
    // isEmpty() is true for a null string too, so this second check is what demands an empty
    // string that is not null.
    QVERIFY(!manager.GetPcmiUrl().isNull());
    QVERIFY(manager.CreateXMLData("Kestrin", "K1", "OEM").isNull());
    QVERIFY(manager.RefreshDeviceStatusBeforeTrigger());
    QVERIFY(!manager.IsManagerBusy());

    QSignalSpy association(&manager, &NavUnitManager::association);
    QSignalSpy token(&manager, &NavUnitManager::authenticationSubstitutionTokenResponse);
    // Calling by name fails if the slot is renamed or its parameters change. The manager lives on
    // this thread, so the slot runs at once and the spies can be read without an event loop.
    QVERIFY(QMetaObject::invokeMethod(&manager, "onAssociate", Q_ARG(QString, "user")));
    QVERIFY(QMetaObject::invokeMethod(&manager, "onAuthenticationSubstitutionTokenRequest",
                                      Q_ARG(QByteArray, "request")));
    QCOMPARE(association.count(), 1);
    QCOMPARE(association.at(0).at(0).toBool(), true);
    QCOMPARE(token.count(), 1);
    QCOMPARE(token.at(0).at(0).toInt(), 404);
    QVERIFY(token.at(0).at(1).toByteArray().isEmpty());
}

// Installing and uploading count as busy, but InstallingPrepareBackup does not, in spite of its
// name. The states travel as int and are cast back in the test.
void tst_NavUnitManager::isBusy_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("busy");
    QTest::newRow("installing") << int(Installing) << true;
    QTest::newRow("uploading") << int(Uploading) << true;
    QTest::newRow("connected") << int(Dizidoved) << false;
    QTest::newRow("preparing backup") << int(InstallingPrepareBackup) << false;
    QTest::newRow("disconnected") << int(Disconnected) << false;
}

void tst_NavUnitManager::isBusy()
{
    QFETCH(int, state);
    QFETCH(bool, busy);
    TestManager manager(kDevice);
    manager.SetState(static_cast<DeviceState>(state));
    QCOMPARE(manager.IsBusy(), busy);
}

void tst_NavUnitManager::garbageIsDeletedAtNextEventLoopPass()
{
    // With so long a delay the timer cannot be what deletes the object while the test waits, which
    // leaves the event loop.
    NavUnitManager::SetGarbageCleanUpDelay(60000);
    auto manager = std::make_unique<TestManager>(kDevice);
    auto* formerParent = new QObject;
    QPointer<QObject> garbage = new QObject(formerParent);
    garbage->setObjectName("connector");
    iLog->Text();

    manager->AddToGarbage(garbage);
    // The timer has already been started with the long delay. Restoring the short one before the
    // first check matters because a failed QVERIFY leaves the function, and later tests would then
    // wait too long.
    NavUnitManager::SetGarbageCleanUpDelay(100);
    QPointer<QObject> collector = CollectorOf(garbage);
    QVERIFY(qobject_cast<EthernetGarbageCollector*>(collector));
    QVERIFY(formerParent->children().isEmpty());
    // Deleting the former parent does not take the object with it.
    delete formerParent;
    QVERIFY(!garbage.isNull());

    QTRY_VERIFY(garbage.isNull());
    QVERIFY(collector->children().isEmpty());
    const QString log = iLog->Text();
    QVERIFY2(log.contains("|Debug|EthernetGarbageCollector::AddObject|Adding widget to garbage collector connector"),
             qPrintable(log));
    QVERIFY(log.contains("|Debug|TestManager::AddToGarbage|Adding object connector to cleanup"));

    // A manager that goes before its clean-up leaves no collector behind.
    manager.reset();
    // The collector outlives the manager for a moment, as its deletion is left to the event loop;
    // the next check lets the loop run.
    QVERIFY(!collector.isNull());
    QTRY_VERIFY(collector.isNull());
}

void tst_NavUnitManager::collectorGoingFirstTakesObjectsOnce()
{
    TestManager manager(kDevice);
    auto* garbage = new QObject;
    QSignalSpy destroyed(garbage, &QObject::destroyed);
    manager.AddToGarbage(garbage);
    // The spy has to be attached now, as the clean-up deletes the collector and the object
    // together.
    QSignalSpy collectorDestroyed(CollectorOf(garbage), &QObject::destroyed);

    // The clean-up runs before the event loop had a chance to delete it.
    QVERIFY(QMetaObject::invokeMethod(&manager, "onGarbageCleanUp", Qt::DirectConnection));
    // Both counts are read before the event loop runs again, so the clean-up itself must have
    // deleted the collector and, with it, its child.
    QCOMPARE(collectorDestroyed.count(), 1);
    QCOMPARE(destroyed.count(), 1);
    // Deferred deletions are sent explicitly, since processEvents() outside a running event loop
    // does not deliver them. One still pending for the deleted object would show here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QCOMPARE(destroyed.count(), 1);
}

void tst_NavUnitManager::handOversShareOneCollectorUntilCleanUp()
{
    TestManager manager(kDevice);
    auto* first = new QObject;
    auto* second = new QObject;
    manager.AddToGarbage(first);
    QObject* collector = CollectorOf(first);
    manager.AddToGarbage(second);
    QCOMPARE(CollectorOf(second), collector);
    QSignalSpy collectorDestroyed(collector, &QObject::destroyed);
    // Each hand-over starts its own timer although both objects share one collector.
    QCOMPARE(manager.findChildren<RegisteredTimer*>().size(), 2);

    iLog->Text();
    // The first timer takes the collector, the second finds none; both
    // timers are released.
    QTRY_COMPARE(manager.findChildren<RegisteredTimer*>().size(), 0);
    QCOMPARE(collectorDestroyed.count(), 1);
    const QString log = iLog->Text();
    // Both timers reach the slot, but only the first finds something to clean up.
    QCOMPARE(log.count("|Trace|TestManager::onGarbageCleanUp|Enter."), 2);
    QCOMPARE(log.count("|Debug|TestManager::onGarbageCleanUp|cleaning up"), 1);

    // The next hand-over makes a fresh collector.
    QPointer<QObject> third = new QObject;
    manager.AddToGarbage(third);
    // The type is checked and not the address, because a new collector may be given the memory of
    // the old one.
    QVERIFY(qobject_cast<EthernetGarbageCollector*>(CollectorOf(third)));
    QTRY_VERIFY(third.isNull());
}

void tst_NavUnitManager::nullGarbageStartsNoTimer()
{
    TestManager manager(kDevice);
    manager.AddToGarbage(nullptr);
    QVERIFY(manager.findChildren<QTimer*>().isEmpty());
}

// Timers and deferred deletions need an application object; this main provides one without a
// display.
QTEST_GUILESS_MAIN(tst_NavUnitManager)
#include "tst_NavUnitManager.moc"
