// A test program for tst_TestSupport, not a test of its own: run with the
// names of the test functions to run, it shows what a connect warning or a
// network reply's second end does to a test made with rd_add_qtest
// (ConnectWarningCheck.h).
#include <QNetworkAccessManager>
#include <QNetworkReply>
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

    // Deliberately broken: a reply of a scheme the network layer does not
    // know fails by a queued call; aborted before that runs, it fails twice.
    void replyEndedTwice()
    {
        QNetworkAccessManager manager;
        QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(QStringLiteral("nosuch://127.0.0.1/"))));
        reply->abort();
        QCoreApplication::sendPostedEvents(reply, QEvent::MetaCall);
        delete reply;
    }
};

QTEST_GUILESS_MAIN(ConnectWarningProbe)
#include "ConnectWarningProbe.moc"
