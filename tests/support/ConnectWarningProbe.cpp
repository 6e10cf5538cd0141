// A test program for tst_TestSupport, not a test of its own: run with the
// names of the test functions to run, it shows what a connect warning does to
// a test made with rd_add_qtest (ConnectWarningCheck.h).
#include <QThread>
#include <QtTest/QtTest>

#include <memory>

class ConnectWarningProbe : public QObject
{
    Q_OBJECT

signals:
    void ping();

private slots:
    void soundConnect()
    {
        QObject receiver;
        QVERIFY(connect(this, SIGNAL(ping()), &receiver, SLOT(deleteLater())));
    }

    // Deliberately broken: the probe has no signal "pong()".
    void brokenConnect() { connect(this, SIGNAL(pong()), this, SLOT(deleteLater())); }

    void brokenConnectOnAnotherThread()
    {
        std::unique_ptr<QThread> thread(QThread::create([] {
            QObject object;
            QObject::connect(&object, SIGNAL(destroyed()), &object, SLOT(noSuchSlot()));
        }));
        thread->start();
        QVERIFY(thread->wait(30000));
    }
};

QTEST_GUILESS_MAIN(ConnectWarningProbe)
#include "ConnectWarningProbe.moc"
