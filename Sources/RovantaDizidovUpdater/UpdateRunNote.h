#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

// The note of one installer run that the updater leaves in the user's
// "Updates" folder before it starts the package installer, so that a run the
// user was never told the end of (the updater was stopped, or killed, once
// the installer had started; the installation goes on without it) is told at
// the program's next start: the core manager finds the note, asks dpkg what
// is installed, removes the note and tells the user (StoppedUpdateReport in
// the core library, which reads this format).
//
// The note is the file kFileName in the "Updates" folder, UTF-8 text of
// "<key>=<value>" lines, each value on one line:
//   version=<the version the package holds, as its control file gives it
//            (dpkg-deb --field <package> Version); empty when it could not
//            be read>
//   started=<when the run began, UTC, ISO 8601>
//   updater=<the updater's own process, "<pid>:<start time>"
//            (Platform::ProcessWatch::Pin): while that process runs the
//            note is its own>
//   outcome=<how the run ended, when the updater learnt it but could not
//            tell the user (it was stopped): "the installer ended with
//            success", or the installer's sentences, on one line>
// It is written whole or not at all (QSaveFile: a file of its own, synced,
// then renamed over the note), in the folder as it is (never made here).
// Every step blocks the calling thread: the updater's worker thread, never
// the window's. A failure is logged (Warning, the updater's log) and the run
// goes on: the note is a courtesy, never a condition of the installation.
class UpdateRunNote
{
public:
    static constexpr const char* kFileName = "UpdaterRun.note";

    struct Settings
    {
        // The user's "Updates" folder.
        QString folder;
        // The program that reads the package's version, and the longest it
        // is waited for (in steps that look for a stop).
        QString dpkgDeb = QStringLiteral("/usr/bin/dpkg-deb");
        int versionWaitMs = 10000;
        // Whether the updater is ending: the version is not waited for then.
        std::function<bool()> stop;
        // The time the run began (default: now).
        std::function<QDateTime()> clock;
    };

    explicit UpdateRunNote(const Settings& aSettings);

    // Writes the note for a run on aPackage (the updater's copy): its
    // version, the time, this process. False when it could not be written.
    bool Write(const QString& aPackage);
    // Writes the note again with the run's outcome. Nothing when no note
    // was written.
    bool WriteOutcome(const QString& aOutcome);
    // Removes the note written (nothing when none was).
    void Remove();
    // Whether this object has written the note and not removed it.
    bool IsWritten() const { return iWritten; }

    QString Path() const;
    // The text of a note.
    static QByteArray Text(const QString& aVersion, const QDateTime& aStarted, const QString& aUpdater,
                           const QString& aOutcome);
    // The version aPackage's control file gives (dpkg-deb --field), at most
    // aWaitMs, cut short by a stop; empty when it cannot be read or is not a
    // version (at most 128 of the characters a Debian version has).
    static QString PackageVersion(const QString& aDpkgDeb, const QString& aPackage, int aWaitMs,
                                  const std::function<bool()>& aStop);

private:
    bool Save(const QByteArray& aText);

    Settings iSettings;
    QString iVersion;
    QDateTime iStarted;
    QString iUpdater;
    bool iWritten = false;
};
