// Registered timers: found and cancelled per owner.

#include "LogCapture.h"
#include "RegisteredTimer.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

namespace
{
// Counts the timeouts it receives and, with cleanOwnTimer set, cancels the timer from within the
// slot that this timer is calling.
class Receiver : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    int fired = 0;
    QTimer* ownTimer = nullptr;
    bool cleanOwnTimer = false;

public slots:
    void onFire()
    {
        ++fired;
        if (cleanOwnTimer) {
            // The timer is still emitting timeout() at this point, so this call must cope with a
            // sender in the middle of its signal. The pointer is cleared afterwards because the
            // timer may no longer be used.
            RegisteredTimer::CleanupTimer(ownTimer, this);
            ownTimer = nullptr;
        }
    }
};

// Searches by the base class, so registered and plain timers are both found, but not those of
// deeper descendants.
QList<QTimer*> TimersOf(QObject* parent)
{
    return parent->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
}
}

class tst_RegisteredTimer : public QObject
{
    Q_OBJECT

private slots:
    void singleShotStaysAChildUntilCleanup()
    {
        Receiver receiver;
        // The QPointer turns null when the timer is destroyed or, for this test's purposes, is the
        // way to tell a deleted timer from one that merely stopped.
        QPointer<RegisteredTimer> timer = RegisteredTimer::singleShot(1, &receiver, SLOT(onFire()));
        QVERIFY(timer->isSingleShot());
        QCOMPARE(timer->parent(), &receiver);
        QTRY_COMPARE(receiver.fired, 1);
        // Having fired, the timer is inactive but still exists as a child of the receiver; Cleanup
        // is what ends it.
        QVERIFY(!timer.isNull());
        QVERIFY(!timer->isActive());
        RegisteredTimer::Cleanup(&receiver, false);
        QVERIFY(timer.isNull());
        QCOMPARE(receiver.fired, 1);
    }

    void cleanupRecursiveAndNot_data()
    {
        QTest::addColumn<bool>("recursive");
        QTest::newRow("own timers only") << false;
        QTest::newRow("whole tree") << true;
    }

    void cleanupRecursiveAndNot()
    {
        QFETCH(bool, recursive);
        QObject owner;
        owner.setObjectName(QStringLiteral("owner"));
        // A tree of three levels: the grandchild tells a search of the whole tree from one that
        // stops at direct children.
        auto* child = new QObject(&owner);
        auto* grandChild = new QObject(child);
        QPointer<RegisteredTimer> own(new RegisteredTimer(&owner));
        QPointer<RegisteredTimer> ofChild(new RegisteredTimer(child));
        QPointer<RegisteredTimer> ofGrandChild(new RegisteredTimer(grandChild));
        QPointer<QTimer> plain(new QTimer(&owner));
        // The casts give the braced list a single element type, without which the loop would not
        // compile. At 60000 ms no timer fires during the test, so an inactive or missing one can
        // only be the work of Cleanup.
        for (QTimer* timer : {static_cast<QTimer*>(own.data()), static_cast<QTimer*>(ofChild.data()),
                              static_cast<QTimer*>(ofGrandChild.data()), plain.data()})
            timer->start(60000);

        RegisteredTimer::Cleanup(&owner, recursive);
        // Gone before Cleanup returns, without an event loop.
        QVERIFY(own.isNull());
        // Both outcomes in one comparison: with recursive false the pointer must still be set,
        // with true it must be null.
        QCOMPARE(ofChild.isNull(), recursive);
        QCOMPARE(ofGrandChild.isNull(), recursive);
        if (!recursive)
            QVERIFY(ofChild->isActive() && ofGrandChild->isActive());
        // A plain QTimer is not registered: Cleanup leaves it running.
        QVERIFY(!plain.isNull() && plain->isActive());
        // A null owner is accepted; the call only has to return.
        RegisteredTimer::Cleanup(nullptr, true);
    }

    void cleanupTimer()
    {
        QObject owner;
        QObject other;
        QPointer<QTimer> plain(new QTimer(&owner));
        QPointer<RegisteredTimer> foreign(new RegisteredTimer(&other));
        plain->start(60000);
        foreign->start(60000);
        // Not a child of the parent named: left running.
        RegisteredTimer::CleanupTimer(foreign, &owner);
        QVERIFY(!foreign.isNull() && foreign->isActive());
        // A null parent does not act as a wildcard: foreign has the parent other, so it keeps
        // running.
        RegisteredTimer::CleanupTimer(foreign, nullptr);
        QVERIFY(!foreign.isNull() && foreign->isActive());
        // Any timer class is cancelled when named with its parent.
        RegisteredTimer::CleanupTimer(plain, &owner);
        QVERIFY(plain.isNull());
        // The same timer that was refused twice goes once its real parent is named.
        RegisteredTimer::CleanupTimer(foreign, &other);
        QVERIFY(foreign.isNull());
    }

    void slotCleansItsOwnTimer()
    {
        Receiver receiver;
        receiver.cleanOwnTimer = true;
        // Even with 0 ms the slot runs only when the event loop turns, which first happens in
        // QTRY_COMPARE. That leaves time to set ownTimer on the next line.
        QPointer<RegisteredTimer> timer = RegisteredTimer::singleShot(0, &receiver, SLOT(onFire()));
        receiver.ownTimer = timer;
        QTRY_COMPARE(receiver.fired, 1);
        // The slot raises fired before it cleans up, but both happen in one call on this thread,
        // so a count of 1 seen here means that the cleanup has been done too.
        QVERIFY(timer.isNull());
        QVERIFY(TimersOf(&receiver).isEmpty());
    }

    // A cancelled timer whose timeout is already due never calls its slot.
    void cancelledTimerNeverFires()
    {
        Receiver receiver;
        RegisteredTimer* repeating = new RegisteredTimer(&receiver);
        connect(repeating, &QTimer::timeout, &receiver, &Receiver::onFire);
        // No event loop turns between this start and Cleanup, so both 0 ms timers are due but
        // undelivered when they are cancelled.
        repeating->start(0);
        RegisteredTimer::singleShot(0, &receiver, SLOT(onFire()));
        RegisteredTimer::Cleanup(&receiver, false);
        // Timers due now would fire before a later one.
        QTimer later;
        later.setSingleShot(true);
        // The spy has to be connected before later starts; its wait() runs the event loop in which
        // a surviving timer would reach onFire().
        QSignalSpy laterFired(&later, &QTimer::timeout);
        later.start(5);
        QVERIFY(laterFired.wait(5000));
        QCOMPARE(receiver.fired, 0);
        QVERIFY(TimersOf(&receiver).isEmpty());
    }

    void debugLines()
    {
        // A capture of its own, emptied at once, because the comparison below is exact and a
        // single extra line would fail it.
        LogCapture capture;
        capture.Text();
        QObject owner;
        owner.setObjectName(QStringLiteral("owner"));
        auto* timer = new RegisteredTimer(&owner);
        // The two names tell the lines apart: Cleanup logs the parent's name, the garbage
        // collector the timer's.
        timer->setObjectName(QStringLiteral("retry"));
        RegisteredTimer::Cleanup(&owner, false);
        QStringList lines = capture.Lines();
        lines.removeLast(); // the flush line
        // The order matters too: Cleanup reports the timer before handing it to the garbage
        // collector.
        QCOMPARE(lines, QStringList({"|25|Trace|RegisteredTimer::Cleanup|Enter.",
                                     "|20|Debug|RegisteredTimer::Cleanup|Cleanup registered timer, parent is owner",
                                     "|20|Debug|RTimerGarbageCollector::AddTimer|Adding timer to garbage collector retry"}));
    }
};

QTEST_GUILESS_MAIN(tst_RegisteredTimer)
#include "tst_RegisteredTimer.moc"
