// Built into ThreadSanitizer builds only, and run by
// scripts/sanitizers/tsan_classify.py --self-check: one deliberate data race
// between two threads beside the queued and blocking calls across threads
// that the sanitizer reports although Qt orders them. The classifier must
// report the race and let the hand-offs pass.

#include <QByteArray>
#include <QCoreApplication>
#include <QMetaObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <thread>

// The race: a plain counter both threads bump without a lock.
struct SelfCheckRace
{
    static int sCounter;
    static void Bump();
};

int SelfCheckRace::sCounter = 0;

__attribute__((noinline)) void SelfCheckRace::Bump()
{
    ++SelfCheckRace::sCounter;
}

// Lives on the worker thread.
class Worker : public QObject
{
    Q_OBJECT

public:
    std::atomic<int> iBytes{0};
    std::atomic<bool> iRaced{false};

public slots:
    void onBlock(const QByteArray& aBlock) { iBytes += aBlock.size(); }
    void onAsk(const QString& aText) { emit answer(aText + QStringLiteral(" back")); }
    void onRace()
    {
        SelfCheckRace::Bump();
        iRaced.store(true, std::memory_order_release);
    }

signals:
    void answer(const QString& aText);
};

// Lives on the main thread.
class Boss : public QObject
{
    Q_OBJECT

public:
    std::atomic<int> iAnswers{0};

public slots:
    void onAnswer(const QString& aText) { iAnswers += aText.isEmpty() ? 0 : 1; }

signals:
    void block(const QByteArray& aBlock);
    void ask(const QString& aText);
};

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QThread thread;
    Worker* worker = new Worker;
    worker->moveToThread(&thread);
    Boss boss;
    QObject::connect(&boss, &Boss::block, worker, &Worker::onBlock, Qt::BlockingQueuedConnection);
    QObject::connect(&boss, &Boss::ask, worker, &Worker::onAsk, Qt::QueuedConnection);
    QObject::connect(worker, &Worker::answer, &boss, &Boss::onAnswer, Qt::QueuedConnection);
    thread.start();

    // Hand-offs: a blocking queued signal with a byte array, a queued signal
    // there and back with a string, a functor through invokeMethod.
    for (int round = 0; round < 20; ++round) {
        emit boss.block(QByteArray(64 + round, 'x'));
        emit boss.ask(QStringLiteral("round %1").arg(round));
        QMetaObject::invokeMethod(worker, [worker, round] { worker->iBytes += round; }, Qt::QueuedConnection);
    }
    while (boss.iAnswers.load() < 20)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    // The race: the worker bumps the counter in a queued call while this
    // thread bumps it too; nothing orders the two.
    QMetaObject::invokeMethod(worker, "onRace", Qt::QueuedConnection);
    SelfCheckRace::Bump();
    while (!worker->iRaced.load(std::memory_order_acquire))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // The worker is left to the end of the process: a thread that ended
    // before QThread::wait() was called is ordered only by Qt's own lock, so
    // deleting what it touched would add a report of that kind.
    thread.quit();
    thread.wait();
    return 0;
}

#include "tsan_selfcheck.moc"
