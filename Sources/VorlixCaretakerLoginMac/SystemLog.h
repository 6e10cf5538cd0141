#pragma once

#include <QString>

#include <functional>

// The system log (syslog, facility "user") under a program's name, or the
// sink a test gives. The login-item helper and the launcher log nothing
// anywhere else.
class SystemLog
{
public:
    using Sink = std::function<void(const QString&)>;

    // aIdent must stay valid while the object lives (a string literal).
    explicit SystemLog(const char* aIdent, Sink aSink = Sink());
    ~SystemLog();

    SystemLog(const SystemLog&) = delete;
    SystemLog& operator=(const SystemLog&) = delete;

    void operator()(const QString& aText) const;

private:
    Sink iSink;
};
