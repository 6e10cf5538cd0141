#include "FileInfoMac.h"

#include "FileAttributes.h"
#include "SystemFacts.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>

namespace
{
// The platform's file attributes (a test installs a fake through its
// factory).
std::shared_ptr<Platform::IFileAttributes> Attributes()
{
    return Platform::IFileAttributes::Create();
}
}

FileInfoMac::FileInfoMac(const QString& path)
    : iPath(path)
{
}

QDateTime FileInfoMac::GetTime(FileTimeType type) const
{
    // The back end gives an invalid time for a missing file.
    if (iPath.isEmpty())
        return QDateTime();
    switch (type) {
    case FileCreationTime:
        return Attributes()->CreationTime(iPath);
    case FileModificationTime:
    case FileContentModificationTime:
        return Attributes()->ModificationTime(iPath);
    }
    return QDateTime();
}

bool FileInfoMac::SetTime(const QDateTime& time, FileTimeType type) const
{
    if (iPath.isEmpty() || !time.isValid())
        return false;
    switch (type) {
    case FileCreationTime:
        return Attributes()->SetCreationTime(iPath, time);
    case FileModificationTime:
    case FileContentModificationTime:
        return Attributes()->SetModificationTime(iPath, time);
    }
    return false;
}

bool FileInfoMac::SetReadOnlyFlag(bool readOnly) const
{
    const std::shared_ptr<Platform::IFileAttributes> attributes = Attributes();
    if (iPath.isEmpty() || !attributes->Exists(iPath))
        return false;
    return attributes->SetLocked(iPath, readOnly);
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
    // The running kernel's version through the system-facts stand-in, so
    // that tests can report the versions the callers tell apart.
    return Platform::SystemFacts::Create()->GetOSVersion();
}
