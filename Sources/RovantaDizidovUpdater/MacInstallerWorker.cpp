#include "MacInstallerWorker.h"

#include "Log.h"

MacInstallerWorker::MacInstallerWorker(const QString& aPackagePath, const QString& aCancelledText,
                                       const MacInstaller::Settings& aInstaller, const Timings& aTimings,
                                       const UpdateRunNote::Settings& aNote)
    : InstallerWorker(aPackagePath, aTimings)
    , iCancelledText(aCancelledText)
    , iInstaller(aInstaller)
    , iNote(aNote)
{
    if (iNote.folder.isEmpty())
        iNote.folder = iInstaller.updatesFolder;
}

MacInstallerWorker::~MacInstallerWorker() = default;

void MacInstallerWorker::onInstall()
{
    InstallerWorker::onInstall();
    // A stop during the wait: nothing is run, nothing is reported.
    const std::shared_ptr<InstallerStop> stop = StopRequest();
    if (stop->IsRequested())
        return;
    MacInstaller::Settings settings = iInstaller;
    // The copy for the installer is known to the stop from the moment its
    // folder is made: an updater that ends without waiting for the run
    // removes it, half-written or whole.
    settings.stagedCopy = [stop, told = iInstaller.stagedCopy](const QString& aCopy) {
        stop->SetStagedCopy(aCopy);
        if (told)
            told(aCopy);
    };
    // The stop ends the copy, starts no installer, and closes the input of
    // one that runs.
    settings.stopRequested = [stop, asked = iInstaller.stopRequested] {
        return stop->IsRequested() || (asked && asked());
    };
    // The run's note, left just before the installer starts.
    UpdateRunNote::Settings noteSettings = iNote;
    if (!noteSettings.stop)
        noteSettings.stop = settings.stopRequested;
    UpdateRunNote note(noteSettings);
    settings.installerStarting = [&note, told = iInstaller.installerStarting](const QString& aCopy) {
        note.Write(aCopy);
        if (told)
            told(aCopy);
    };
    MacInstaller installer(settings);
    QString errorDescription;
    const auto status = [this](const QString& aLine) { emit installStatus(aLine); };
    const bool installed = installer.launchInstaller(PackagePath(), iCancelledText, errorDescription, status) == 0;
    // Nothing ran: nothing to tell at the next start.
    if (!installer.InstallerRan())
        note.Remove();
    if (!installed) {
        RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onInstall"), QStringLiteral("install failed"));
        // The package manager's own lines, which the window never shows, in
        // the updater's log.
        for (const QString& line : installer.PackageManagerLines())
            RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onInstall"), QStringLiteral("the package manager says: %1").arg(line));
        const int lines = installer.PackageManagerLines().size();
        if (installer.PackageManagerLinesLogged() < lines)
            RD_WARNING_AS(RD_CLASS_FUNCTION(this, "onInstall"),
                          QStringLiteral("the system log took %1 of the package manager's %2 lines")
                              .arg(installer.PackageManagerLinesLogged())
                              .arg(lines));
        emit installFinished(false, errorDescription);
    } else {
        RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onInstall"), QStringLiteral("install complete"));
        emit installFinished(true, QString());
    }
    if (!note.IsWritten())
        return;
    // Told the user: the note goes. Stopped first: it stays for the
    // program's next start, with what the updater learnt.
    if (stop->WaitForOutcomeTold())
        note.Remove();
    else
        note.WriteOutcome(installed ? QStringLiteral("the installer ended with success") : errorDescription);
}
