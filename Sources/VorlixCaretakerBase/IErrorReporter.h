#pragma once

class QString;

// Receiver of the reports the Logger makes for every accepted Error and
// Exception line. The Logger never deletes it; the owner installs it with
// Logger::SetErrorReporter and removes it (null) before destroying it.
// ReportError is called on the logging thread of the caller while the Logger
// lock is held; it may itself log from that thread.
class IErrorReporter
{
public:
    virtual void ReportError(const QString& reportId, const QString& text) = 0;

protected:
    ~IErrorReporter() = default;
};
