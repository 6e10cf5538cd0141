/*
 * Wraps Qt's event delivery in a set of catch blocks that turn an exception into an error report.
 * notify runs for every event; on a throw it gathers the event's type, the receiver's name and, if
 * stack logging is on, a stack trace through the static helpers. The two slots only leave a trace
 * line.
 */
#include "CKApplication.h"

#include "Logger.h"
#include "StackTrace.h"

#include <QException>

#include <exception>
#include <typeinfo>

// Qt keeps using the caller's argc and argv, so both must outlive the application object.
CKApplication::CKApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

bool CKApplication::notify(QObject* aReceiver, QEvent* aEvent)
{
    // The texts are built only when something was thrown and the Error level
    // is on: this is the path of every event of the process.
    try {
        return QApplication::notify(aReceiver, aEvent);
    } catch (const QException& exception) {
        // QException derives from std::exception, so this catch has to stay ahead of the next one
        // to be reached.
        RD_ERROR_AS(RD_CLASS_FUNCTION(this, "notify"), kErrorEventException, ErrorExtras::None(),
                    WithStack(QStringLiteral("Error %1, sending event %2 to object %3")
                                  .arg(QString::fromLocal8Bit(exception.what()), EventType(aEvent), ObjectName(aReceiver))));
    } catch (const std::exception& exception) {
        RD_ERROR_AS(RD_CLASS_FUNCTION(this, "notify"), kErrorEventException, ErrorExtras::None(),
                    WithStack(QStringLiteral("Error %1, sending event %2 to object %3")
                                  .arg(QString::fromLocal8Bit(exception.what()), EventType(aEvent), ObjectName(aReceiver))));
    } catch (...) {
        RD_ERROR_AS(RD_CLASS_FUNCTION(this, "notify"), kErrorEventException, ErrorExtras::None(),
                    WithStack(QStringLiteral("Unknown error, sending event %1 to object %2")
                                  .arg(EventType(aEvent), ObjectName(aReceiver))));
    }
    return false;
}

QString CKApplication::EventType(const QEvent* aEvent)
{
    // The run time's own (encoded) name of the event's dynamic type.
    return aEvent ? QString::fromLatin1(typeid(*aEvent).name()) : QString();
}

QString CKApplication::ObjectName(const QObject* aReceiver)
{
    return aReceiver ? QString::fromLocal8Bit(aReceiver->objectName().toLocal8Bit()) : QString();
}

QString CKApplication::WithStack(const QString& aText)
{
    if (!Logger::StackLoggingEnabled())
        return aText;
    // Both values go into one arg call, which fills the places in a single pass: a "%2" inside
    // aText stays as it is.
    return QStringLiteral("%1 stack trace %2").arg(aText, StackTrace::TraceCode());
}

void CKApplication::onLastWindowClosed()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onLastWindowClosed"), QStringLiteral("Enter."));
}

void CKApplication::onMutexFinished()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onMutexFinished"), QStringLiteral("Enter."));
}
