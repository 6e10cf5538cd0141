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
// The main program that starts the updater and then quits names its process
// in the environment (kQuittingProgramVariable): the updater waits for it to
// end before it asks for the administrator's approval (InstallerWorker).
// It names the SHA-256 of the package it downloaded and checked there too
// (kPackageSha256Variable): the updater installs only those bytes
// (MacInstaller). A value that is not 64 hexadecimal digits counts as none,
// with a warning in the log: the updater then takes the package only as one
// started by hand (judged by the package installer's own rule). Neither
// variable is handed on to the programs the updater starts.
//
// Logging goes to "RVL Updater.log" in the "Logs" folder of the main
// program's user-data folder, at the level of [Environment] LogLevel in its
// "prefs.ini" when that file exists.
//
// SIGTERM, SIGINT and SIGHUP (whose handlers main installs, passing them
// through TerminationPipe) end the run through MainWindow::onStop: the
// program then ends as after a run, its log written and stopped, with the
// signal's number as its exit code.
class UpdaterProgram
{
public:
    // The environment variable that names the quitting main program's
    // process id.
    static constexpr const char* kQuittingProgramVariable = "RD_QUITTING_PROGRAM_PID";

    // The environment variable with the SHA-256 of the package the main
    // program checked.
    static constexpr const char* kPackageSha256Variable = "RD_PACKAGE_SHA256";

    // The package path of the arguments (program path first).
    static QString PackagePath(const QStringList& aArguments);
    // The process the environment names (0: none), taken out of the
    // environment.
    static qint64 QuittingProgram();
    // The SHA-256 the environment names, in lowercase (empty: none, or not
    // 64 hexadecimal digits), taken out of the environment.
    static QByteArray PackageSha256();

    // Runs the whole program on an existing application object. aFactory
    // reaches the window; its updates folder, when empty, is the user's.
    static int Run(const QStringList& aArguments, MainWindow::Factory aFactory = MainWindow::Factory());
};
