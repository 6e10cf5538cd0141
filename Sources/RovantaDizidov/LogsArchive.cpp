/*
 * Collects the log files of one day and packs them into a freshly named zip. Make drives the other
 * methods in a fixed order: name, flush of the log writer, file list, removal of earlier archives,
 * compression. No state is kept between calls, so the helpers can also be used alone.
 */
#include "LogsArchive.h"

#include "Log.h"
#include "Logger.h"

#include <QDir>
#include <QFile>
#include <QLocale>

#include <quazip/JlCompress.h>

namespace {
const char* const kFunction = "PreferencesDialog::CompressFiles";
// How long the packing waits for the log writer to write what it holds.
constexpr int kFlushWaitMs = 10000;
}

QString LogsArchive::SanitizedMuid(const QString& aMuid)
{
    QString muid = aMuid;
    // Plain range tests, because QChar's own letter test would also accept letters outside ASCII.
    // The length stays the same: "ab-12" becomes "ab_12".
    for (QChar& c : muid) {
        const ushort u = c.unicode();
        const bool keep = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9');
        if (!keep)
            c = QLatin1Char('_');
    }
    return muid;
}

QString LogsArchive::ArchiveName(const QString& aMuid, const QDateTime& aNow)
{
    // The C locale keeps the digits ASCII and the name independent of the user's language.
    return QStringLiteral("Logs_%1_%2.zip")
        .arg(SanitizedMuid(aMuid), QLocale::c().toString(aNow, QStringLiteral("ddMMyyyyhhmmss")));
}

QStringList LogsArchive::FilesToZip(const QString& aLogsFolder, const QDate& aToday)
{
    const QDir folder(aLogsFolder);
    const QStringList patterns{QStringLiteral("Log.txt"),
                               QStringLiteral("Log-%1*.txt").arg(QLocale::c().toString(aToday, QStringLiteral("yyyy-MM-dd"))),
                               QStringLiteral("Remarks.txt")};
    QStringList files;
    // Only files that exist are listed, so a missing Remarks.txt is simply left out, and a missing
    // folder gives an empty list.
    for (const QString& name : folder.entryList(patterns, QDir::Files | QDir::Hidden, QDir::Unsorted)) {
        RD_TRACE_AS(kFunction, QStringLiteral("Found file is %1/%2").arg(aLogsFolder, name));
        files << folder.filePath(name);
    }
    return files;
}

QStringList LogsArchive::RemoveOldArchives(const QString& aFolder)
{
    const QDir folder(aFolder);
    QStringList removed;
    for (const QString& name : folder.entryList({QStringLiteral("Logs*.zip")}, QDir::Files | QDir::Hidden)) {
        // A file that cannot be deleted is left out of the result and does not stop the loop.
        if (QFile::remove(folder.filePath(name))) {
            RD_TRACE_AS(kFunction, QStringLiteral("The Removed File is %1").arg(name));
            removed << folder.filePath(name);
        }
    }
    return removed;
}

LogsArchive::Result LogsArchive::Make(const QString& aUserDataFolder, const QString& aMuid, const QDateTime& aNow)
{
    Result result;
    const QString logsFolder = QDir(aUserDataFolder).filePath(QStringLiteral("Logs"));
    result.zipName = ArchiveName(aMuid, aNow);
    result.zipPath = QDir(aUserDataFolder).filePath(result.zipName);
    RD_DEBUG_AS(kFunction, QStringLiteral("Logs Folder is %1, ZipFile is %2, MUID is %3 and Logs Upload time is %4")
                               .arg(logsFolder, result.zipPath, SanitizedMuid(aMuid),
                                    QLocale::c().toString(aNow, QStringLiteral("ddMMyyyyhhmmss"))));
    // The lines still waiting for the log writer go into the file first (the
    // first of them may make it), so that the archive holds the log up to
    // this moment.
    if (!Logger::FlushLogging(kFlushWaitMs))
        RD_WARNING_AS(kFunction,
                      QStringLiteral("Not every waiting log line is in the file (no log file, or the "
                                     "folder did not take them within %1 ms)")
                          .arg(kFlushWaitMs));
    result.files = FilesToZip(logsFolder, aNow.date());
    // Must come before the compression: the new name matches "Logs*.zip" as well, so the other
    // order would delete the archive just made.
    RemoveOldArchives(aUserDataFolder);
    // With nothing to pack, written stays false although zipPath is already filled in, so callers
    // have to test written first.
    result.written = !result.files.isEmpty() && JlCompress::compressFiles(result.zipPath, result.files);
    return result;
}
