/*
 * Keeps a small key=value file on disk that tells of one installer run. Write() asks dpkg-deb for
 * the package's version, adds the start time and this process's identity, and saves them.
 * WriteOutcome() saves the same values again with one more line, and Remove() deletes the file.
 * Both rest on iWritten, so they do nothing unless a Write() succeeded first.
 */
#include "UpdateRunNote.h"

#include "Log.h"
#include "MacInstaller.h"
#include "ProcessWatch.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>

#include <unistd.h>

namespace {
// How often the wait for the version looks for a stop.
constexpr int kStopLookMs = 100;
} // namespace

UpdateRunNote::UpdateRunNote(const Settings& aSettings)
    : iSettings(aSettings)
{
}

QString UpdateRunNote::Path() const
{
    return QDir(iSettings.folder).filePath(QLatin1String(kFileName));
}

QByteArray UpdateRunNote::Text(const QString& aVersion, const QDateTime& aStarted, const QString& aUpdater,
                               const QString& aOutcome)
{
    // Each value goes through OneLine because a line break inside one would read as the start of
    // another key.
    QByteArray text = "version=" + MacInstaller::OneLine(aVersion).toUtf8() + '\n';
    text += "started=" + aStarted.toUTC().toString(Qt::ISODate).toUtf8() + '\n';
    text += "updater=" + MacInstaller::OneLine(aUpdater).toUtf8() + '\n';
    // The line is left out, not written empty, as long as no outcome is known, which is how
    // Write() saves the note.
    if (!aOutcome.isEmpty())
        text += "outcome=" + MacInstaller::OneLine(aOutcome).toUtf8() + '\n';
    return text;
}

QString UpdateRunNote::PackageVersion(const QString& aDpkgDeb, const QString& aPackage, int aWaitMs,
                                      const std::function<bool()>& aStop)
{
    QProcess tool;
    tool.setProgram(aDpkgDeb);
    tool.setArguments({QStringLiteral("--field"), aPackage, QStringLiteral("Version")});
    tool.setStandardInputFile(QProcess::nullDevice());
    tool.setProcessChannelMode(QProcess::SeparateChannels);
    tool.start();
    if (!tool.waitForStarted(qMax(0, aWaitMs)))
        return QString();
    QElapsedTimer clock;
    clock.start();
    bool ended = false;
    // A stop is looked for before each wait, so it takes effect after about one step. With aWaitMs
    // at 250 the waits are about 100, 100 and 50 ms. The clock starts once the tool runs, so the
    // time its start took is not counted.
    while (!ended && clock.elapsed() < aWaitMs && !(aStop && aStop()))
        ended = tool.waitForFinished(int(qMin<qint64>(kStopLookMs, aWaitMs - clock.elapsed())));
    if (!ended) {
        // The short wait lets the killed process be collected before the QProcess object is
        // destroyed.
        tool.kill();
        tool.waitForFinished(1000);
        return QString();
    }
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return QString();
    // What a Debian version may hold, and not much of it.
    static const QRegularExpression kVersion(QStringLiteral("^[0-9][A-Za-z0-9.+~:-]{0,127}$"));
    // The cut bounds what is decoded, and trimming drops the line end that dpkg-deb prints after
    // the field.
    const QString version = QString::fromUtf8(tool.readAllStandardOutput().left(256)).trimmed();
    return kVersion.match(version).hasMatch() ? version : QString();
}

bool UpdateRunNote::Save(const QByteArray& aText)
{
    const char* const function = "UpdateRunNote::Save";
    QSaveFile file(Path());
    // Commit is reached only after a full write. On an earlier failure QSaveFile discards its
    // temporary file and a note already there stays as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(aText) != aText.size() || !file.commit()) {
        RD_WARNING_AS(function, QStringLiteral("the note %1 could not be written: %2").arg(Path(), file.errorString()));
        return false;
    }
    return true;
}

bool UpdateRunNote::Write(const QString& aPackage)
{
    // Version, time and process are kept in members so that WriteOutcome() can repeat them
    // unchanged.
    iVersion = PackageVersion(iSettings.dpkgDeb, aPackage, iSettings.versionWaitMs, iSettings.stop);
    iStarted = iSettings.clock ? iSettings.clock() : QDateTime::currentDateTimeUtc();
    iUpdater = Platform::ProcessWatch(::getpid()).Pin();
    iWritten = Save(Text(iVersion, iStarted, iUpdater, QString()));
    if (iWritten)
        RD_TRACE_AS("UpdateRunNote::Write",
                    QStringLiteral("the note %1 says that this run installs version %2")
                        .arg(Path(), iVersion.isEmpty() ? QStringLiteral("(unknown)") : iVersion));
    return iWritten;
}

bool UpdateRunNote::WriteOutcome(const QString& aOutcome)
{
    if (!iWritten)
        return false;
    // A failure here leaves iWritten set: the first note is still on disk and Remove() can still
    // delete it.
    if (!Save(Text(iVersion, iStarted, iUpdater, aOutcome)))
        return false;
    RD_TRACE_AS("UpdateRunNote::WriteOutcome",
                QStringLiteral("the note %1 stays for the program's next start, with the outcome").arg(Path()));
    return true;
}

void UpdateRunNote::Remove()
{
    if (!iWritten)
        return;
    // Cleared before the deletion is tried, so a second call does nothing even if this one fails.
    iWritten = false;
    // A note that is already gone counts as removed.
    if (QFile::remove(Path()) || !QFile::exists(Path()))
        RD_TRACE_AS("UpdateRunNote::Remove", QStringLiteral("the note %1 is removed").arg(Path()));
    else
        RD_WARNING_AS("UpdateRunNote::Remove", QStringLiteral("the note %1 could not be removed").arg(Path()));
}
