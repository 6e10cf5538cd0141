#pragma once

#include <QString>

#include <functional>

// Where the program's lines go: the system log (syslog, facility "user",
// identified as "VorlixNetworkReporter"), or the sink a test gives. The
// program writes nothing else: no files, no standard output.
class LogInformation
{
public:
    using Sink = std::function<void(const QString&)>;

    // Without a sink, lines go to the system log.
    explicit LogInformation(Sink aSink = Sink());
    ~LogInformation();

    LogInformation(const LogInformation&) = delete;
    LogInformation& operator=(const LogInformation&) = delete;

    // One line as it is.
    void operator()(const QString& aText) const;
    // One line of a named operation: "<operation>:<text>".
    void Operation(const char* aOperation, const QString& aText) const;

private:
    Sink iSink;
};
