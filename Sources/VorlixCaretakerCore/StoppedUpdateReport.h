#pragma once

#include "VorlixCaretakerCoreExport.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class ChildProcess;
class ReportTools;

// What became of an application update whose updater ended before it told
// the user how its run ended, told at the program's next start.
//
// Before it starts the package installer, the updater leaves a note in the
// user's "Updates" folder (kNoteName; the updater's UpdateRunNote writes it
// and removes it once the user was told the run's outcome). A note that is
// there when the program starts is one the user was never told of: the
// updater was stopped (the end of the session, SIGTERM) or killed once the
// installer had started, and the installation went on without it. The note
// holds "<key>=<value>" lines: "version" (the version the update holds,
// empty when unknown), "started" (UTC, ISO 8601), "updater" (the updater's
// process, "<pid>:<start time>"), and, when the updater learnt it, "outcome"
// (how the run ended, one line); other lines are passed over, and only the
// first kNoteMaxBytes of the file are read.
//
// Start() looks for the note away from this thread (ReportTools::ReadFiles:
// the helper ReportToolRunner reads it, so that a home folder that does not
// answer never holds this thread; at most Settings::readBoundMs). With a
// note whose updater no longer runs (Settings::updaterRuns: while it runs,
// the note is its own and stays), it asks dpkg for the state of the
// application's package (dpkg-query, a process of its own, at most
// Settings::queryBoundMs), removes the note (the runner again) and then
// emits reported() with the text for the user (Message): that the updater
// was stopped while it installed the update's version, and what is
// installed now, read from dpkg's state (never from the note's outcome,
// which goes to the log with the rest of the note). Nothing is emitted
// without a note, while its updater runs, or when the note cannot be read
// (a Warning line says why). A note that cannot be removed is reported all
// the same, with a Warning line (it is reported again at the next start).
// Start() returns at once; one look per call, whose end finished() tells
// (after reported() when there is something to tell).
//
// Lives on the main (GUI) thread, which starts its processes (ChildProcess,
// ReportTools); destroyed, it ends what still runs and emits nothing more.
class VORLIXCARETAKERCORE_EXPORT StoppedUpdateReport : public QObject
{
    Q_OBJECT

public:
    static constexpr const char* kNoteName = "UpdaterRun.note";
    static constexpr int kNoteMaxBytes = 4096;

    struct Settings
    {
        // The note (default: kNoteName in the "Updates" folder of
        // SystemConfig::GetUserDataPath()).
        QString note;
        // The application's package (default: the one the build makes).
        QString package;
        // The program that tells dpkg's state of the package.
        QString dpkgQuery = QStringLiteral("/usr/bin/dpkg-query");
        // The system log's socket: the text names the installer's account
        // there only when a log listens at it.
        QString systemLog = QStringLiteral("/dev/log");
        // The helper that reads and removes the note (default:
        // ReportTools::DefaultRunner()).
        QString runner;
        int readBoundMs = 30000;
        int queryBoundMs = 30000;
        // Whether the updater a note names ("<pid>:<start time>") still runs
        // (default: Platform::ProcessWatch of that process and start time).
        std::function<bool(const QString& aPin)> updaterRuns;
    };

    // What a note says.
    struct Note
    {
        QString version; // empty: unknown
        QDateTime started;
        QString updater;
        QString outcome;
    };
    // What dpkg says of the package.
    struct PackageState
    {
        bool known = false; // dpkg answered
        QString status; // "installed", "half-configured", ...; empty: not installed
        bool reinstall = false; // dpkg wants it reinstalled
        QString version;
    };

    StoppedUpdateReport(const Settings& aSettings, QObject* aParent = nullptr);
    ~StoppedUpdateReport() override;

    void Start();

    // A note's bytes (at most kNoteMaxBytes of them are read; a version
    // that is not one is taken as unknown; control characters go).
    static Note ReadNote(const QByteArray& aBytes);
    // dpkg-query's answer: its exit code (-1: it did not end by itself or
    // could not start), its output for the format
    // "${db:Status-Status}\n${db:Status-Eflag}\n${Version}".
    static PackageState ReadPackageState(int aExitCode, const QByteArray& aOutput);
    // The text for the user; aSystemLog: a system log listens, where the
    // installer wrote its own account under "PackageInstaller".
    static QString Message(const Note& aNote, const PackageState& aState, bool aSystemLog);

signals:
    void reported(const QString& aMessage);
    void finished();

private:
    void OnNoteRead(int aError, bool aAnswered, const QByteArray& aContent);
    void OnQueried(int aExitCode, const QByteArray& aOutput);

    Settings iSettings;
    ReportTools* iTools = nullptr;
    QPointer<ChildProcess> iQuery;
    Note iNote;
};
