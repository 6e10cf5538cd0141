#pragma once

#include "InstallerWorker.h"
#include "MacInstaller.h"
#include "UpdateRunNote.h"

// The platform worker: after the base's wait, runs MacInstaller on the
// package, emits installStatus for each line the installer says while it
// runs, and installFinished (true and an empty text, or false and the error
// description; the cancelled text when the user dismissed the administrator
// prompt); the package manager's own lines that came with a failure
// (MacInstaller::PackageManagerLines) go to the updater's log, one line each,
// never into that text. After a stop (StopRequest) it starts no installer (a stop
// during the base's wait: it reports nothing); a stop during the copy it
// makes for the installer ends the copy, one while pkexec asks for the
// approval ends pkexec, and one while the installer runs closes the
// installer's input (MacInstaller::Settings::stopRequested). The
// copy is known to the stop from the moment its folder is made until it is
// removed.
//
// Just before the installer is started, it leaves the run's note
// (UpdateRunNote, in aNote's folder, by default the installer's updates
// folder). A run that ended before the installer ran removes it at once;
// otherwise, after installFinished, the worker waits until the window has
// told the user the outcome (InstallerStop::WaitForOutcomeTold: the note
// goes) or a stop is asked for (the note stays, with the outcome, for the
// program's next start). A process that ends before (killed, or ended by
// the stop's wait) leaves the note as it was written.
class MacInstallerWorker : public InstallerWorker
{
    Q_OBJECT

public:
    MacInstallerWorker(const QString& aPackagePath, const QString& aCancelledText,
                       const MacInstaller::Settings& aInstaller = MacInstaller::Settings(),
                       const Timings& aTimings = Timings(),
                       const UpdateRunNote::Settings& aNote = UpdateRunNote::Settings());
    ~MacInstallerWorker() override;

public slots:
    void onInstall() override;

private:
    QString iCancelledText;
    MacInstaller::Settings iInstaller;
    UpdateRunNote::Settings iNote;
};
