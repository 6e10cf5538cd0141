// A caller of the machine's administrator runner in a process of its own, for
// tests that run it as an ordinary user (setpriv), in a mount namespace of
// their own where they like:
//
//   AdminRunnerCaller <pkexec> <stop file> <program> [arguments...]
//
// runs <program> through PkexecAdminRunner, with <pkexec> as pkexec, its stop
// asked for once <stop file> exists, and prints what Run() answered, one
// line each: "outcome=<AdminRunner::Outcome as a number>", "stopped=<0|1>",
// "exit=<code>", "signal=<number>", "error=<text>", then "output=" and the
// program's output as it is. Exit status 0 once it has printed, 2 for wrong
// arguments.
#include "PkexecAdminRunner.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 4) {
        std::fputs("usage: AdminRunnerCaller <pkexec> <stop file> <program> [arguments...]\n", stderr);
        return 2;
    }
    const QString stopFile = arguments.at(2);
    Platform::PkexecAdminRunner runner(60000, arguments.at(1));
    runner.SetStopCheck([&stopFile] { return QFileInfo::exists(stopFile); });
    const Platform::AdminRunner::Result result = runner.Run(arguments.at(3), arguments.mid(4));
    const QByteArray said = "outcome=" + QByteArray::number(int(result.outcome)) + "\nstopped="
        + QByteArray::number(result.stopped ? 1 : 0) + "\nexit=" + QByteArray::number(result.exitCode)
        + "\nsignal=" + QByteArray::number(result.signal) + "\nerror=" + result.errorText.toUtf8() + "\noutput="
        + result.output;
    std::fwrite(said.constData(), 1, size_t(said.size()), stdout);
    return 0;
}
