#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

// The archive of the log upload: the current log "Log.txt", the copies
// rotated today ("Log-<yyyy-MM-dd>*.txt") and "Remarks.txt" from the "Logs"
// folder, zipped into "Logs_<MUID>_<ddMMyyyyhhmmss>.zip" in the user data
// folder (whose file name is also the blob name). Every earlier "Logs*.zip"
// there goes first, so at most one archive stays between uploads. Name
// patterns match ignoring letter case. The MUID keeps its ASCII letters and
// digits; every other character becomes "_".
//
// Make() does the whole step and may run on any thread but the GUI thread:
// it touches only the file system and the log, and before it zips it waits
// (up to 10 s) until the Logger has written every line logged so far, so
// that the archived Log.txt ends where the program stands.
class LogsArchive
{
public:
    struct Result
    {
        bool written = false;
        QString zipPath;
        QString zipName;
        QStringList files; // what went in, with full paths
    };

    static QString SanitizedMuid(const QString& aMuid);
    static QString ArchiveName(const QString& aMuid, const QDateTime& aNow);
    static QStringList FilesToZip(const QString& aLogsFolder, const QDate& aToday);
    // Deletes every file matching "Logs*.zip" in the folder; their paths.
    static QStringList RemoveOldArchives(const QString& aFolder);
    static Result Make(const QString& aUserDataFolder, const QString& aMuid, const QDateTime& aNow);
};
