#pragma once

#include <QApplication>

// The program's application object: QApplication with a guard around the
// delivery of every event. Whatever a handler throws while an event is
// delivered, on any thread, is caught in notify, logged as error 0x0600002B
// with the event's run-time type and the receiver's object name, and
// swallowed: notify then answers false and the program goes on.
class CKApplication : public QApplication
{
    Q_OBJECT

public:
    static constexpr unsigned kErrorEventException = 0x0600002B;

    CKApplication(int& argc, char** argv);

    bool notify(QObject* aReceiver, QEvent* aEvent) override;

public slots:
    void onLastWindowClosed();
    void onMutexFinished();

private:
    static QString EventType(const QEvent* aEvent);
    static QString ObjectName(const QObject* aReceiver);
    static QString WithStack(const QString& aText);
};
