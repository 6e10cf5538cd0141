#pragma once

#include "VorlixCaretakerBaseExport.h"

#include <QDateTime>
#include <QString>

// Which time of a file: its creation time, or its modification time (both 1
// and 2 name it). Any other value names no time.
enum FileTimeType : int
{
    FileCreationTime = 0,
    FileModificationTime = 1,
    FileContentModificationTime = 2
};

// The read-only flag, the creation and modification times and the
// permissions of a file, the same on every platform (see FileInfoMac).
class VORLIXCARETAKERBASE_EXPORT FileUtilities
{
public:
    // Sets (readOnly) or clears the file's locked state; false and a Warning
    // line when that fails.
    static bool SetReadOnlyFlag(const QString& path, bool readOnly);
    // Sets the chosen time of an existing file; false for a missing file or
    // another type. With trace the Trace line "The file exists: 1|0".
    static bool SetTime(const QString& path, const QDateTime& time, FileTimeType type, bool trace);
    // The chosen time of an existing file (in UTC); an invalid time otherwise.
    static QDateTime GetTime(const QString& path, FileTimeType type, bool trace);
    // Makes a file writable for its owner: clears the locked state when the
    // file is not writable and gives a file without owner read and write
    // exactly the permissions rw-r--r--.
    static void ResetReadonlyFlags(const QString& path);
};
