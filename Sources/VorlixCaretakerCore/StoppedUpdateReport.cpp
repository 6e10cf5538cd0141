/*
 * Finds a leftover update note, asks dpkg what is installed and emits a text for the user. The
 * steps run as a chain of callbacks: Start has the note read, OnNoteRead parses it and starts
 * dpkg-query, and OnQueried builds the text, has the note removed and then emits. iNote carries
 * the parsed note from one step to the next, and iQuery marks the query still awaited, so a late
 * signal is ignored. An end with nothing to tell emits finished alone.
 */
#include "StoppedUpdateReport.h"

#include "ChildProcess.h"
#include "Log.h"
#include "ProcessWatch.h"
#include "ReportTools.h"
#include "SystemConfig.h"
#include "SystemLogSocket.h"

#include <QDir>
#include <QRegularExpression>
#include <QTimer>

#include <cerrno>
#include <cstring>

namespace {
const char kReadLabel[] = "StoppedUpdateReport::OnNoteRead";
const char kQueryLabel[] = "StoppedUpdateReport::OnQueried";
// The most of a value the note's reader keeps.
constexpr int kValueMax = 1000;

// The text of a note's value: one line, no control characters.
QString Value(const QByteArray& aBytes)
{
    QString value = QString::fromUtf8(aBytes);
    // Dropped with no blank in their place: "a", tab, "b" becomes "ab".
    value.remove(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f]")));
    return value.trimmed().left(kValueMax);
}

// A pin that ParsePin refuses counts as an updater that has ended, so its note is reported. The
// start time goes along because a pid alone may since belong to another process.
bool UpdaterRuns(const QString& aPin)
{
    qint64 pid = 0;
    quint64 startTime = 0;
    return Platform::ProcessWatch::ParsePin(aPin, pid, startTime) && Platform::ProcessWatch(pid, startTime).Running();
}
} // namespace

StoppedUpdateReport::StoppedUpdateReport(const Settings& aSettings, QObject* aParent)
    : QObject(aParent)
    , iSettings(aSettings)
{
    // Fields left empty get their defaults before Start or a callback uses them; calling an unset
    // updaterRuns in OnNoteRead would throw.
    if (iSettings.note.isEmpty())
        iSettings.note
            = QDir(SystemConfig::GetUserDataPath()).filePath(QStringLiteral("Updates/") + QLatin1String(kNoteName));
    if (iSettings.package.isEmpty())
        iSettings.package = QStringLiteral(RD_PACKAGE_NAME);
    if (!iSettings.updaterRuns)
        iSettings.updaterRuns = UpdaterRuns;
    iTools = new ReportTools(iSettings.runner, this);
}

StoppedUpdateReport::~StoppedUpdateReport()
{
    // Disconnected first, so that the end of the killed process does not call back into an object
    // being destroyed.
    if (iQuery) {
        iQuery->disconnect(this);
        iQuery->KillGroup();
    }
}

// Cuts a line at its first "=", so a value may hold more of them. When a key comes twice, the
// later line wins. A missing key leaves its field empty, and an unreadable date leaves started
// invalid.
StoppedUpdateReport::Note StoppedUpdateReport::ReadNote(const QByteArray& aBytes)
{
    // What a Debian version may hold, and not much of it.
    static const QRegularExpression kVersion(QStringLiteral("^[0-9][A-Za-z0-9.+~:-]{0,127}$"));
    Note note;
    for (const QByteArray& line : aBytes.left(kNoteMaxBytes).split('\n')) {
        const int equals = line.indexOf('=');
        if (equals <= 0)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        const QString value = Value(line.mid(equals + 1));
        // "1:2.4-3" passes, while "v2.4" becomes empty because the first character must be a
        // digit.
        if (key == "version")
            note.version = kVersion.match(value).hasMatch() ? value : QString();
        else if (key == "started")
            note.started = QDateTime::fromString(value, Qt::ISODate);
        else if (key == "updater")
            note.updater = value;
        else if (key == "outcome")
            note.outcome = value;
    }
    return note;
}

// Exit code 0 with the lines "installed", "ok", "2.4.1" gives that status and version and no
// reinstall. An exit code other than 0 or 1, or an empty first line, leaves known false, which
// Message words differently from a package that is not installed.
StoppedUpdateReport::PackageState StoppedUpdateReport::ReadPackageState(int aExitCode, const QByteArray& aOutput)
{
    PackageState state;
    // 1: dpkg knows no such package.
    if (aExitCode == 1) {
        state.known = true;
        return state;
    }
    if (aExitCode != 0)
        return state;
    // value() gives an empty text for a line that is not there, so short output leaves the version
    // empty.
    const QList<QByteArray> lines = aOutput.split('\n');
    const QString status = Value(lines.value(0));
    if (status.isEmpty())
        return state;
    state.known = true;
    // A package removed but not purged still has an entry in dpkg; it counts as not installed, so
    // status stays empty.
    if (status == QLatin1String("not-installed") || status == QLatin1String("config-files"))
        return state;
    state.status = status;
    // A half-installed package counts as needing a reinstall even without the flag.
    state.reinstall = Value(lines.value(1)) == QLatin1String("reinstreq") || status == QLatin1String("half-installed");
    state.version = Value(lines.value(2));
    return state;
}

QString StoppedUpdateReport::Message(const Note& aNote, const PackageState& aState, bool aSystemLog)
{
    QString text = aNote.version.isEmpty()
        ? QStringLiteral("The updater was stopped while it installed an update of Rovanta Dizidov.")
        : QStringLiteral("The updater was stopped while it installed version %1 of Rovanta Dizidov.")
              .arg(aNote.version);
    text += QLatin1Char(' ');
    // Without the first test, an unknown version in the note would equal an empty one from dpkg.
    const bool same = !aNote.version.isEmpty() && aState.version == aNote.version;
    // Must be the first case: an unknown state has an empty status too and would otherwise be told
    // as not installed.
    if (!aState.known) {
        text += QStringLiteral("What is installed now could not be read from the package manager.");
    } else if (aState.status.isEmpty()) {
        text += QStringLiteral("The package manager has no version of Rovanta Dizidov installed now.");
    } else if (aState.status == QLatin1String("installed") && !aState.reinstall) {
        // With a note for 2.4.1, an installed 2.4.1 shows that the installation went on; an
        // installed 2.3.0 is just named.
        text += same
            ? QStringLiteral("The installation went on without it: version %1 is installed now.").arg(aState.version)
            : QStringLiteral("Version %1 of Rovanta Dizidov is installed now.").arg(aState.version);
    } else {
        // Reached by unfinished states and by "installed" with the reinstall flag. The
        // two-argument arg() fills both places in one pass, so a "%2" inside the version would not
        // be replaced.
        text += (same ? QStringLiteral(
                     "The installation went on without it: the package manager has version %1 as \"%2\".")
                      : QStringLiteral("The package manager has version %1 of Rovanta Dizidov as \"%2\"."))
                    .arg(aState.version, aState.status)
            + QStringLiteral(" Updating again finishes the installation.");
    }
    if (aSystemLog)
        text += QStringLiteral(
            " The package installer's own account of it is in the system log, under \"PackageInstaller\".");
    return text;
}

void StoppedUpdateReport::Start()
{
    RD_TRACE(QStringLiteral("looking for %1").arg(iSettings.note));
    iTools->ReadFiles({{ReportFilesProcess::Step::Read, iSettings.note}}, iSettings.readBoundMs,
                      [this](const QVector<ReportFilesProcess::Answer>& aAnswers) {
                          // value(0) yields a default-made Answer, not a read past the end, if the
                          // list is empty.
                          const ReportFilesProcess::Answer answer = aAnswers.value(0);
                          OnNoteRead(answer.error, answer.answered, answer.content);
                      });
}

void StoppedUpdateReport::OnNoteRead(int aError, bool aAnswered, const QByteArray& aContent)
{
    // No note: every run was told.
    if (aAnswered && aError == ENOENT) {
        emit finished();
        return;
    }
    // The note is left in place, so a later Start can find it again.
    if (!aAnswered || aError != 0) {
        RD_WARNING_AS(
            kReadLabel,
            QStringLiteral("the note %1 of an update run was not read%2")
                .arg(iSettings.note,
                     aAnswered ? QStringLiteral(": ") + QString::fromLocal8Bit(strerror(aError)) : QString()));
        emit finished();
        return;
    }
    iNote = ReadNote(aContent);
    // Asked before the query, as the note of a live updater must be neither reported nor removed.
    if (iSettings.updaterRuns(iNote.updater)) {
        RD_TRACE_AS(kReadLabel,
                    QStringLiteral("the updater of the note %1 (process %2) still runs: the note is its own")
                        .arg(iSettings.note, iNote.updater));
        emit finished();
        return;
    }
    RD_INFO_AS(kReadLabel,
               QStringLiteral("an update run whose end the user was not told: version %1, begun %2, "
                              "the updater's outcome: %3")
                   .arg(iNote.version.isEmpty() ? QStringLiteral("(unknown)") : iNote.version,
                        iNote.started.isValid() ? iNote.started.toString(Qt::ISODate) : QStringLiteral("(unknown)"),
                        iNote.outcome.isEmpty() ? QStringLiteral("(none: it ended first)") : iNote.outcome));
    auto* query = new ChildProcess(this);
    iQuery = query;
    query->setProgram(iSettings.dpkgQuery);
    // One field a line, in the order ReadPackageState reads them. The doubled backslash hands "\n"
    // over as two characters, which dpkg-query itself turns into a line break.
    query->setArguments({QStringLiteral("--show"),
                         QStringLiteral("--showformat=${db:Status-Status}\\n${db:Status-Eflag}\\n${Version}"),
                         iSettings.package});
    query->setStandardInputFile(QProcess::nullDevice());
    // Takes the query's end once: with iQuery cleared, a second signal or the time limit returns
    // at once. The query is deleted later because this runs inside one of its own signals.
    const auto done = [this, query](int aExitCode) {
        if (iQuery != query)
            return;
        iQuery = nullptr;
        query->disconnect(this);
        const QByteArray output = aExitCode < 0 ? QByteArray() : query->readAllStandardOutput().left(4096);
        query->deleteLater();
        OnQueried(aExitCode, output);
    };
    connect(query, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [done](int aExitCode, QProcess::ExitStatus aStatus) {
                // After a crash or kill the code says nothing about the package, so -1 keeps it
                // from being read as an answer from dpkg.
                done(aStatus == QProcess::NormalExit ? aExitCode : -1);
            });
    // QProcess emits no finished when the program fails to start, so the wait has to end here.
    // Other errors are left to finished.
    connect(query, &QProcess::errorOccurred, this, [done](QProcess::ProcessError aError) {
        if (aError == QProcess::FailedToStart)
            done(-1);
    });
    // Tied to the query, so the call is dropped once the query is deleted. It does not call done
    // itself: a killed query ends through finished, with -1.
    QTimer::singleShot(iSettings.queryBoundMs, query, [query, this] {
        if (iQuery != query)
            return;
        RD_WARNING_AS(
            kQueryLabel,
            QStringLiteral("%1 did not answer within %2 ms").arg(iSettings.dpkgQuery).arg(iSettings.queryBoundMs));
        query->KillGroup();
    });
    query->start();
}

void StoppedUpdateReport::OnQueried(int aExitCode, const QByteArray& aOutput)
{
    const PackageState state = ReadPackageState(aExitCode, aOutput);
    const QString message = Message(iNote, state, Platform::SystemLogSocket::Listens(iSettings.systemLog));
    RD_INFO_AS(kQueryLabel,
               QStringLiteral("dpkg has %1 %2 (%3): %4")
                   .arg(iSettings.package, state.known ? state.version : QStringLiteral("(unknown)"),
                        state.known ? (state.status.isEmpty() ? QStringLiteral("not installed") : state.status)
                                    : QStringLiteral("no answer"),
                        message));
    const QString note = iSettings.note;
    // The text goes out from the removal's callback, so the user is told after the attempt to
    // remove the note. The note's path and the message are captured by value because the locals
    // may be gone by then.
    iTools->ReadFiles({{ReportFilesProcess::Step::Remove, note}}, iSettings.readBoundMs,
                      [this, note, message](const QVector<ReportFilesProcess::Answer>& aAnswers) {
                          const ReportFilesProcess::Answer answer = aAnswers.value(0);
                          // ENOENT counts as removed, since the note is gone either way.
                          if (!answer.answered || (answer.error != 0 && answer.error != ENOENT))
                              RD_WARNING_AS(kQueryLabel,
                                            QStringLiteral("the note %1 was not removed: it is reported "
                                                           "again at the next start")
                                                .arg(note));
                          emit reported(message);
                          emit finished();
                      });
}
