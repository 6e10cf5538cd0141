/*
 * Passes each line to the sink when there is one, else to syslog, whose connection is opened and
 * closed with the object.
 */
#include "SystemLog.h"

#include <syslog.h>

SystemLog::SystemLog(const char* aIdent, Sink aSink)
    : iSink(std::move(aSink))
{
    if (!iSink)
        openlog(aIdent, LOG_PID, LOG_USER);
}

SystemLog::~SystemLog()
{
    if (!iSink)
        closelog();
}

void SystemLog::operator()(const QString& aText) const
{
    if (iSink)
        iSink(aText);
    else
        syslog(LOG_NOTICE, "%s", aText.toUtf8().constData());
}
