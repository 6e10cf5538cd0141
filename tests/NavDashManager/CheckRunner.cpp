// A program that checks one card as the application does: the check thread
// (Ext3Thread) runs the given checker on the given image, reading its output
// through pipes. It ends with the check's state as its exit code. Tests kill
// it in the middle of a check, as a user's session may kill the application.
//
//   CheckRunner <checker> <first part of the image>
#include "Ext3Thread.h"
#include "HookedSingleton.h"
#include "SingletonHook.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 3)
        return 100;
    SingletonHook hook;
    HookedSingleton::InstallHook(&hook);
    Ext3Thread::Settings settings;
    settings.checker = arguments.at(1);
    Ext3Thread thread(nullptr, settings);
    thread.Start(arguments.at(2));
    thread.wait();
    return thread.State();
}
