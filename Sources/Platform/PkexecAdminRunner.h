#pragma once

#include "PlatformExport.h"
#include "AdminRunner.h"

#include <QPair>

namespace Platform {

// The machine's administrator runner: the program runs directly when the
// process already has root rights, otherwise through /usr/bin/pkexec with
// --disable-internal-agent (only the session's authentication agent asks,
// never pkexec's textual agent on a terminal), whose exit status 126 means
// the user dismissed the question and 127 that the rights were refused, or
// (when pkexec's error output says "No authentication agent found", or
// that it could not create its textual agent) that no question could be
// shown: NoAgent.
//
// Start() does not wait for the program; through pkexec it cannot learn the
// user's answer either, so a started pkexec counts as Granted. Run() hands the
// program's output on line by line as it comes (a line handler), looks for a
// stop (the stop check) every quarter of a second and then closes the program's
// input, and gives up after the time-out (prompt included) and kills the
// program. A stop while pkexec still asks for the approval ends pkexec
// (SIGTERM) and with it its question: pkexec is set-user-ID root, but its real
// user id stays the caller's until it becomes the program it runs, and only
// until then may the caller signal it, so that the signal ends it before it
// runs anything (Failed, stopped; its exit status is not looked at). The runner
// just sends the signal: the kernel's answer (delivered, or refused once pkexec
// runs as root) tells which case it is, whatever /proc shows (a /proc mounted
// hidepid=2 shows nothing of pkexec to its caller). Once it is the program, the
// stop closes the program's input only. A caller that is root signals nothing
// (the kernel would refuse it nothing). A program that a signal ended (pkexec
// becomes the program it runs) has run: Granted, with the signal, the exit code
// 128 + the signal, and its own output and error output (a program that stops
// on a signal says why before it ends).
class PLATFORM_EXPORT PkexecAdminRunner : public AdminRunner
{
public:
    static constexpr int kDefaultTimeoutMs = 300000;

    explicit PkexecAdminRunner(int timeoutMs = kDefaultTimeoutMs, QString pkexecPath = QStringLiteral("/usr/bin/pkexec"));

    Result Run(const QString& program, const QStringList& arguments) override;
    Result Start(const QString& program, const QStringList& arguments) override;

    // Whether programs go through pkexec (false when running as root).
    virtual bool NeedsElevation() const;

private:
    // The command actually started: (program, arguments).
    QPair<QString, QStringList> Command(const QString& program, const QStringList& arguments) const;

    int iTimeoutMs;
    QString iPkexec;
};

} // namespace Platform
