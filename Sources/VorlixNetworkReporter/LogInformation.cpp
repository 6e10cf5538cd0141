/*
 * Sends each line to the sink given at construction or, without one, to syslog, whose connection
 * lasts as long as the object.
 */
#include "LogInformation.h"

#include <syslog.h>

LogInformation::LogInformation(Sink aSink)
    : iSink(std::move(aSink))
{
    if (!iSink)
        openlog("VorlixNetworkReporter", LOG_PID, LOG_USER);
}

LogInformation::~LogInformation()
{
    if (!iSink)
        closelog();
}

void LogInformation::operator()(const QString& aText) const
{
    // Passing the text through "%s" prints a percent sign in it as it is.
    if (iSink)
        iSink(aText);
    else
        syslog(LOG_NOTICE, "%s", aText.toUtf8().constData());
}

void LogInformation::Operation(const char* aOperation, const QString& aText) const
{
    (*this)(QLatin1String(aOperation) + QLatin1Char(':') + aText);
}
