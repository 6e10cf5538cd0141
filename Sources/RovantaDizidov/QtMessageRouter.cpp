#include "QtMessageRouter.h"

#include "LogRedaction.h"
#include "Logger.h"
#include "ProgramEnd.h"

#include <QRegularExpression>
#include <QUrl>

#include <atomic>

namespace
{
// The handler that was installed before the router; called for every message.
std::atomic<QtMessageHandler> sPrevious{nullptr};
// Set while this thread writes a message into the Logger.
thread_local bool tRouting = false;
} // namespace

QtMessageRouter::QtMessageRouter()
{
    // The process's Logger is made here, on the main thread, not by the first
    // message of some other thread.
    Logger::GetInstance();
    iPrevious = qInstallMessageHandler(&QtMessageRouter::Handle);
    sPrevious.store(iPrevious);
}

QtMessageRouter::~QtMessageRouter()
{
    qInstallMessageHandler(iPrevious);
    sPrevious.store(nullptr);
}

int QtMessageRouter::Level(QtMsgType aType)
{
    switch (aType) {
    case QtDebugMsg:
        return LoggerDefs::Debug;
    case QtInfoMsg:
        return LoggerDefs::Information;
    case QtWarningMsg:
    case QtCriticalMsg:
    case QtFatalMsg:
        break;
    }
    return LoggerDefs::Warning;
}

QByteArray QtMessageRouter::Origin(const QMessageLogContext& aContext)
{
    if (aContext.function && *aContext.function)
        return Logger::FunctionName(aContext.function);
    return QByteArray("Qt/") + QByteArray(aContext.category ? aContext.category : "default");
}

QString QtMessageRouter::Text(QtMsgType aType, const QString& aMessage)
{
    static const QRegularExpression url(QStringLiteral("\\b[A-Za-z][A-Za-z0-9+.-]*://[^\\s'\"<>]+"));
    QString text;
    int from = 0;
    QRegularExpressionMatchIterator it = url.globalMatch(aMessage);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        text += aMessage.midRef(from, match.capturedStart() - from);
        text += LogRedaction::Url(QUrl(match.captured()));
        from = match.capturedEnd();
    }
    text += aMessage.midRef(from);
    if (aType == QtCriticalMsg)
        return QStringLiteral("critical: ") + text;
    if (aType == QtFatalMsg)
        return QStringLiteral("fatal: ") + text;
    return text;
}

void QtMessageRouter::Handle(QtMsgType aType, const QMessageLogContext& aContext, const QString& aMessage)
{
    const int level = Level(aType);
    if (!tRouting && Logger::IsOn(level)) {
        tRouting = true;
        const QByteArray origin = Origin(aContext);
        const QString text = Text(aType, aMessage);
        switch (level) {
        case LoggerDefs::Debug:
            Logger::LogDebug(origin.constData(), text);
            break;
        case LoggerDefs::Information:
            Logger::LogInformation(origin.constData(), text);
            break;
        default:
            Logger::LogWarning(origin.constData(), text);
            break;
        }
        // Qt ends the process after a fatal message: the line goes to disk
        // first, within the end's bound.
        if (aType == QtFatalMsg)
            ProgramEnd::StopLogging();
        tRouting = false;
    }
    // The console follows the log level for debug output as the log file
    // does; the other messages reach it as before.
    if (aType == QtDebugMsg && !Logger::IsOn(LoggerDefs::Debug))
        return;
    if (QtMessageHandler previous = sPrevious.load())
        previous(aType, aContext, aMessage);
}
