#pragma once

#include "MainWindow.h"

#include <QStringList>

// The updater's program entry, with the seams the tests use:
//
//   RovantaDizidovUpdater <package path>
//
// Every argument after the program path is joined with blanks into the
// package path (a path split at its blanks is put together again), trimmed.
// Without one: the warning "installer path is missing" and -1. Otherwise
// the installer run with its progress dialog (MainWindow) and 0, whatever
// its outcome.
//
// Logging goes to "RVL Updater.log" in the "Logs" folder of the main
// program's user-data folder, at the level of [Environment] LogLevel in its
// "prefs.ini" when that file exists.
class UpdaterProgram
{
public:
    // The package path of the arguments (program path first).
    static QString PackagePath(const QStringList& aArguments);

    // Runs the whole program on an existing application object. aFactory
    // reaches the window; its updates folder, when empty, is the user's.
    static int Run(const QStringList& aArguments, MainWindow::Factory aFactory = MainWindow::Factory());
};
