/*
 * Finds the part files of a card image by listing its folder, and switches their write lock on or
 * off. The flag walk and GetImageFiles filter the same listing by the same prefix, so they agree
 * on what a part is. Nothing is cached: each call lists the folder again and sees parts added or
 * removed since.
 */
#include "ImageFileProperties.h"

#include "FileAttributes.h"
#include "Log.h"

#include <QDir>
#include <QFileInfo>

namespace
{
const QLatin1String kPartPrefix("VORLIX.");
}

ImageFileProperties::ImageFileProperties(const QString& aImagePath)
    : iImagePath(aImagePath)
{
}

ImageFileProperties::~ImageFileProperties() = default;

QString ImageFileProperties::Folder() const
{
    // Worked out from the path alone, so it also serves when the image file does not exist.
    return QFileInfo(iImagePath).absolutePath();
}

QStringList ImageFileProperties::Entries() const
{
    // System brings in pipes, devices and broken links, which QDir would otherwise leave out, so
    // that SetReadOnlyFlag can count them and pass them over.
    return QDir(Folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                    QDir::Unsorted);
}

bool ImageFileProperties::IsLocked(const QString& aPath)
{
    return Platform::IFileAttributes::Create()->GetLockState(aPath).locked;
}

bool ImageFileProperties::SetReadOnlyFlag(bool aReadOnly)
{
    using Platform::IFileAttributes;
    const std::shared_ptr<IFileAttributes> attributes = IFileAttributes::Create();
    const QString folder = Folder();
    bool result = true;
    int parts = 0;
    for (const QString& name : Entries()) {
        RD_TRACE(QStringLiteral("File is %1").arg(name));
        if (!name.startsWith(kPartPrefix))
            continue;
        // Counted before the kind is tested: a folder whose only match is a link has parts == 1,
        // and the call answers true without changing anything.
        ++parts;
        const QString path = folder + QLatin1Char('/') + name;
        const IFileAttributes::LockState state = attributes->GetLockState(path);
        if (state.kind != IFileAttributes::EntryKind::RegularFile) {
            // A link would carry the change to whatever it names, outside
            // the card; a folder, pipe or device holds no image bytes.
            RD_TRACE(QStringLiteral("Image %1 is not a regular file; its flag is left alone").arg(path));
            continue;
        }
        // A part already in the wanted state is not written, so repeating a call does no harm.
        if (state.locked == aReadOnly) {
            RD_TRACE(QStringLiteral("Image %1 already has read only flag set as %2").arg(path).arg(int(aReadOnly)));
            continue;
        }
        if (!SetReadOnlyFlag(path, aReadOnly)) {
            RD_TRACE(QStringLiteral("Failed to set/unset read only flag for %1").arg(path));
            result = false;
            break;
        }
    }
    if (parts == 0) {
        RD_TRACE(QStringLiteral("No VORLIX found for image %1").arg(iImagePath));
        result = false;
    }
    return result;
}

bool ImageFileProperties::SetReadOnlyFlag(const QString& aPath, bool aReadOnly)
{
    RD_INFO(QStringLiteral("Path: %1, flag: %2").arg(aPath).arg(int(aReadOnly)));
    if (!Platform::IFileAttributes::Create()->SetLocked(aPath, aReadOnly)) {
        RD_WARNING(QStringLiteral("Failed to reset readonly flag"));
        return false;
    }
    return true;
}

QStringList ImageFileProperties::GetImageFiles() const
{
    RD_INFO(QString());
    QStringList files;
    if (!QFileInfo::exists(iImagePath))
        return files;
    const QString folder = Folder();
    for (const QString& name : Entries()) {
        if (!name.startsWith(kPartPrefix))
            continue;
        const QString path = folder + QLatin1Char('/') + name;
        files << path;
        RD_INFO(QStringLiteral("Appending file %1 to the list").arg(path));
    }
    return files;
}

qint64 ImageFileProperties::GetTotalFilesSize() const
{
    // Needs 64 bits: two parts of 2 GiB already add up to 4294967296, more than a 32-bit integer
    // holds.
    qint64 total = 0;
    for (const QString& path : GetImageFiles())
        total += QFileInfo(path).size();
    return total;
}
