// RovantaDizidovUpdater: installs a downloaded update package of the
// application with administrator rights; see UpdaterProgram.h.
#include "TerminationPipe.h"
#include "UpdaterProgram.h"
#include "UpdaterProgressDialog.h"

#include <QApplication>

#include <csignal>

namespace {
void TerminationHandler(int aSignal)
{
    TerminationPipe::Notify(aSignal);
}
} // namespace

int main(int argc, char* argv[])
{
    // Ended from outside, from the terminal (Ctrl-C) or by the terminal
    // going away: the run's own end, its log included. A signal that comes
    // before the event loop runs waits in the pipe.
    TerminationPipe::Prepare();
    struct sigaction action = {};
    action.sa_handler = TerminationHandler;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGTERM, SIGINT, SIGHUP})
        sigaction(number, &action, nullptr);
    QApplication application(argc, argv);
    // The application's icon, the menu entry's, on every window.
    QApplication::setWindowIcon(UpdaterProgressDialog::ApplicationIcon());
    return UpdaterProgram::Run(QApplication::arguments());
}
