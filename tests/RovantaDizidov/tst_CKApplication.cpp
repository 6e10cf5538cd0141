// The application object's guard around event delivery: what is thrown by a
// handler is logged as error 0x0600002B and swallowed, on the main thread and
// on worker threads, and the program goes on.
#include "CKApplication.h"

#include "LogCapture.h"
#include "Logger.h"

#include <QException>
#include <QThread>
#include <QtTest>

#include <stdexcept>
#include <typeinfo>

namespace {

// QException asks a subclass to override raise() and clone(). raise() rethrows the object under
// its own type, and clone() keeps a copy from being cut down to the base class. The text from
// what() is the one the log line must carry.
class CustomException : public QException
{
public:
    const char* what() const noexcept override { return "custom failure"; }
    void raise() const override { throw *this; }
    CustomException* clone() const override { return new CustomException(*this); }
};

// The event whose delivery throws what the test asks for.
class ThrowEvent : public QEvent
{
public:
    enum Kind
    {
        Standard,
        Framework,
        Integer,
        Nothing
    };
    static QEvent::Type EventType()
    {
        // The static makes the registration happen once, and its initialization is thread-safe. A
        // second registration would give another number, and Thrower would no longer recognise the
        // events.
        static const int type = QEvent::registerEventType();
        return QEvent::Type(type);
    }
    explicit ThrowEvent(Kind aKind)
        : QEvent(EventType())
        , kind(aKind)
    {
    }
    Kind kind;
};

class Thrower : public QObject
{
public:
    int delivered = 0;
    bool event(QEvent* aEvent) override
    {
        // Other events, such as those Qt sends the object itself, go to the base class; the cast
        // below is valid for a ThrowEvent alone.
        if (aEvent->type() != ThrowEvent::EventType())
            return QObject::event(aEvent);
        // Counted before the switch, so a delivery that ends in an exception counts as well.
        ++delivered;
        switch (static_cast<ThrowEvent*>(aEvent)->kind) {
        case ThrowEvent::Standard:
            throw std::runtime_error("standard failure");
        case ThrowEvent::Framework:
            throw CustomException();
        case ThrowEvent::Integer:
            throw 7;
        case ThrowEvent::Nothing:
            break;
        }
        return true;
    }
};

// QString::number writes decimal, so the log is searched for 100663339 and not for the hexadecimal
// form.
const QString kCode = QString::number(0x0600002B);

} // namespace

class tst_CKApplication : public QObject
{
    Q_OBJECT

private slots:
    void thrownExceptionsAreLoggedAndSwallowed_data();
    void thrownExceptionsAreLoggedAndSwallowed();
    void nothingIsLoggedWithoutTheErrorLevel();
    void workerThreadsAreGuardedToo();
    void slotsOnlyTrace();
};

void tst_CKApplication::thrownExceptionsAreLoggedAndSwallowed_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("expected");

    // The name typeid gives differs between compilers, so the expected text is built from it and
    // not written out.
    const QString type = QString::fromLatin1(typeid(ThrowEvent).name());
    QTest::newRow("std::exception") << int(ThrowEvent::Standard) << "receiver"
                                    << QStringLiteral("Error standard failure, sending event %1 to object receiver").arg(type);
    QTest::newRow("QException") << int(ThrowEvent::Framework) << "receiver"
                                << QStringLiteral("Error custom failure, sending event %1 to object receiver").arg(type);
    QTest::newRow("integer") << int(ThrowEvent::Integer) << "receiver"
                             << QStringLiteral("Unknown error, sending event %1 to object receiver").arg(type);
    // With an empty object name the message ends in a blank, so two blanks stand before "stack
    // trace" in the prefix compared later.
    QTest::newRow("unnamed receiver") << int(ThrowEvent::Standard) << ""
                                      << QStringLiteral("Error standard failure, sending event %1 to object ").arg(type);
}

void tst_CKApplication::thrownExceptionsAreLoggedAndSwallowed()
{
    QFETCH(int, kind);
    QFETCH(QString, objectName);
    QFETCH(QString, expected);
    LogCapture log;
    log.Text();

    Thrower receiver;
    receiver.setObjectName(objectName);
    ThrowEvent event{ThrowEvent::Kind(kind)};
    // A direct notify() delivers before it returns, so the counter can be checked at once. The
    // answer is false because the exception cut off Thrower::event before its own true.
    QCOMPARE(qApp->notify(&receiver, &event), false);
    QCOMPARE(receiver.delivered, 1);
    const QStringList lines = log.Lines();
    // Stack logging is always on: the stack trace follows the message.
    const QStringList errors = lines.filter(QStringLiteral("|Error|"));
    QCOMPARE(errors.size(), 1);
    // Both values go in with one arg() call, so a percent sign inside the expected text is not
    // taken for a placeholder.
    const QString prefix = QStringLiteral("|%1|Error|CKApplication::notify|%2 stack trace ").arg(kCode, expected);
    QVERIFY2(errors.first().startsWith(prefix), qPrintable(errors.first().left(prefix.size() + 20)));

    // A posted event takes the same road, and the loop goes on.
    QCoreApplication::postEvent(&receiver, new ThrowEvent(ThrowEvent::Kind(kind)));
    // The quiet event shows that the loop outlived the throw before it: one direct and two posted
    // deliveries make 3. Posted events are on the heap because Qt deletes them after delivery.
    QCoreApplication::postEvent(&receiver, new ThrowEvent(ThrowEvent::Nothing));
    QTRY_COMPARE(receiver.delivered, 3);
    // One error again, though this kind has now been thrown twice: the count covers what was
    // logged since the lines were last read.
    QCOMPARE(log.Lines().filter(QStringLiteral("|Error|")).size(), 1);

    // Events that throw nothing give the framework's own answer.
    ThrowEvent quiet{ThrowEvent::Nothing};
    QCOMPARE(qApp->notify(&receiver, &quiet), true);
}

void tst_CKApplication::nothingIsLoggedWithoutTheErrorLevel()
{
    LogCapture log;
    log.Text();
    // Clears the error bit alone and leaves the other levels on, so an empty result comes from the
    // missing level and not from a silent logger.
    Logger::GetInstance()->SetLevel(LogCapture::kAllLevels & ~LoggerDefs::Error);
    Thrower receiver;
    ThrowEvent event{ThrowEvent::Integer};
    QCOMPARE(qApp->notify(&receiver, &event), false);
    // The logger is one shared instance, so the full level is put back for the tests that follow.
    Logger::GetInstance()->SetLevel(LogCapture::kAllLevels);
    QCOMPARE(log.Lines().filter(QStringLiteral("CKApplication::notify")), QStringList());
}

void tst_CKApplication::workerThreadsAreGuardedToo()
{
    LogCapture log;
    log.Text();
    QThread worker;
    worker.start();
    Thrower receiver;
    receiver.setObjectName(QStringLiteral("worker"));
    // From here the worker's event loop delivers what is posted to the receiver. The name is set
    // before the move, while the object still belongs to this thread.
    receiver.moveToThread(&worker);
    QCoreApplication::postEvent(&receiver, new ThrowEvent(ThrowEvent::Framework));
    QCoreApplication::postEvent(&receiver, new ThrowEvent(ThrowEvent::Nothing));
    QTRY_COMPARE(receiver.delivered, 2);
    QVERIFY(worker.isRunning());
    worker.quit();
    // A QThread must not be destroyed while it runs, so the test waits for its end before the
    // locals go out of scope.
    QVERIFY(worker.wait(5000));
    QCOMPARE(log.Lines().filter(QStringLiteral("|Error|CKApplication::notify|Error custom failure")).size(), 1);
}

void tst_CKApplication::slotsOnlyTrace()
{
    LogCapture log;
    log.Text();
    // The cast holds because main() creates the application as a CKApplication.
    auto* application = static_cast<CKApplication*>(qApp);
    application->onLastWindowClosed();
    application->onMutexFinished();
    const QString text = log.Text();
    QVERIFY(text.contains(QLatin1String("|Trace|CKApplication::onLastWindowClosed|Enter.")));
    QVERIFY(text.contains(QLatin1String("|Trace|CKApplication::onMutexFinished|Enter.")));
}

int main(int argc, char** argv)
{
    // QTEST_MAIN would create a plain Qt application, and the notify() under test would never run.
    // The object must exist before the tests use qApp.
    CKApplication application(argc, argv);
    tst_CKApplication test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_CKApplication.moc"
