#pragma once

#include "FileUtilities.h"
#include "VorlixCaretakerBaseExport.h"

#include <QDateTime>
#include <QPair>
#include <QString>

// The platform layer below FileUtilities and DiskSpace: file times, the
// locked state, free space (through the file-attributes stand-in, see
// Sources/Platform/FileAttributes.h) and the running system's version.
class VORLIXCARETAKERBASE_EXPORT FileInfoMac
{
public:
    explicit FileInfoMac(const QString& path);

    // Creation time (type 0) or modification time (types 1 and 2) of an
    // existing file; an invalid time otherwise.
    QDateTime GetTime(FileTimeType type) const;
    // Sets the chosen time; false for a missing file or another type.
    bool SetTime(const QDateTime& time, FileTimeType type) const;
    // Locks (true) or unlocks the file; false for a missing file.
    bool SetReadOnlyFlag(bool readOnly) const;

    // (major, minor) of the running system; (0, 0) when unknown.
    static QPair<int, int> GetOSVersion();
    // (major, minor) from a version text such as "6.1.0-18-amd64".
    static QPair<int, int> ParseVersion(const QString& text);

private:
    QString iPath;
};
