#include "FileInfoMac.h"

#include "LinuxFileAttributes.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>

#include <atomic>

namespace
{
Platform::LinuxFileAttributes sLinuxAttributes;
std::atomic<Platform::IFileAttributes*> sAttributes{nullptr};
}

FileInfoMac::FileInfoMac(const QString& path)
    : iPath(path)
{
}

void FileInfoMac::SetFileAttributes(Platform::IFileAttributes* attributes)
{
    sAttributes.store(attributes);
}

Platform::IFileAttributes& FileInfoMac::FileAttributes()
{
    Platform::IFileAttributes* attributes = sAttributes.load();
    return attributes ? *attributes : sLinuxAttributes;
}

QDateTime FileInfoMac::GetTime(FileTimeType type) const
{
    // The back end gives an invalid time for a missing file.
    if (iPath.isEmpty())
        return QDateTime();
    switch (type) {
    case FileCreationTime:
        return FileAttributes().CreationTime(iPath);
    case FileModificationTime:
    case FileContentModificationTime:
        return FileAttributes().ModificationTime(iPath);
    }
    return QDateTime();
}

bool FileInfoMac::SetTime(const QDateTime& time, FileTimeType type) const
{
    if (iPath.isEmpty() || !time.isValid())
        return false;
    switch (type) {
    case FileCreationTime:
        return FileAttributes().SetCreationTime(iPath, time);
    case FileModificationTime:
    case FileContentModificationTime:
        return FileAttributes().SetModificationTime(iPath, time);
    }
    return false;
}

bool FileInfoMac::SetReadOnlyFlag(bool readOnly) const
{
    if (iPath.isEmpty() || !FileAttributes().Exists(iPath))
        return false;
    return FileAttributes().SetLocked(iPath, readOnly);
}

QPair<int, int> FileInfoMac::ParseVersion(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d+)\\.(\\d+)"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return qMakePair(0, 0);
    return qMakePair(match.captured(1).toInt(), match.captured(2).toInt());
}

QPair<int, int> FileInfoMac::GetOSVersion()
{
    return ParseVersion(QSysInfo::kernelVersion());
}
