/*
 * Holds the version, identification and backup state of an in-dash record and finds the ext3 image
 * on its card. The two GetImageExt3() overloads differ in where answers about a file name come
 * from: the file system, or a volume's properties. Both wrap that source in a lookup function and
 * leave the decision to ChooseImageExt3(), where an empty name stands for the folder itself.
 * ImageExt3() runs the folder variant on the record's own path.
 */
#include "DeviceNavInDashV3.h"

#include "Log.h"
#include "VolumeProperties.h"

#include <QDir>
#include <QFile>

const char* const DeviceNavInDashV3::kEXT3ImageFilename0 = "VORLIX.000";
const char* const DeviceNavInDashV3::kEXT3ImageFilename1 = "VORLIX.001";

DeviceNavInDashV3::DeviceNavInDashV3(const DeviceNav& aDevice)
    : DeviceNavMassStorage(aDevice)
    , iIdentified(false)
    , iCorruptImage(false)
{
}

DeviceNavInDashV3::DeviceNavInDashV3(const DeviceNavInDashV3& aOther) = default;
DeviceNavInDashV3& DeviceNavInDashV3::operator=(const DeviceNavInDashV3& aOther) = default;
DeviceNavInDashV3::~DeviceNavInDashV3() = default;

bool DeviceNavInDashV3::HasPath(const std::wstring& aPath) const
{
    // Names the DeviceNav version to bypass the volume search in DeviceNavMassStorage. AddVolume()
    // calls HasPath() virtually, so for this class its duplicate test also uses this answer.
    return DeviceNav::HasPath(aPath);
}

DeviceNav* DeviceNavInDashV3::Clone() const
{
    return new DeviceNavInDashV3(*this);
}

bool DeviceNavInDashV3::DetectedSameDevice(const DeviceNav& aOther) const
{
    if (DeviceNav::DetectedSameDevice(aOther))
        return true;
    // Reached only when the base comparison fails. For example, "/media/CARD" and "/media/card"
    // then still count as the same device.
    return QString::fromStdWString(Path()).toUpper() == QString::fromStdWString(aOther.Path()).toUpper();
}

QString DeviceNavInDashV3::Version() const { return iVersion; }
void DeviceNavInDashV3::SetVersion(const QString& aVersion) { iVersion = aVersion; }
bool DeviceNavInDashV3::IsIdentified() const { return iIdentified; }
void DeviceNavInDashV3::SetIsIdentified(bool aIdentified) { iIdentified = aIdentified; }
const QString& DeviceNavInDashV3::BackupImagePath() const { return iBackupImagePath; }
void DeviceNavInDashV3::SetBackupImagePath(const QString& aPath) { iBackupImagePath = aPath; }
bool DeviceNavInDashV3::IsCorruptImage() const { return iCorruptImage; }
void DeviceNavInDashV3::SetIsCorruptImage(bool aCorrupt) { iCorruptImage = aCorrupt; }

QString DeviceNavInDashV3::ImageExt3() const
{
    const QString path = QString::fromStdWString(Path());
    if (path.isEmpty()) {
        RD_WARNING(QStringLiteral("missing volume"));
        return QString();
    }
    QString image;
    FileSystemImageTypes type = NoImage;
    // The return value can be ignored: a failed search leaves the image as a null string, which is
    // then returned.
    GetImageExt3(path, image, type);
    return image;
}

bool DeviceNavInDashV3::GetImageExt3(const QString& aFolder, QString& aImage, FileSystemImageTypes& aType)
{
    const QDir folder(aFolder);
    const auto lookUp = [&folder, &aFolder](const char* aName) {
        // The empty name must map to the folder's own path, as ChooseImageExt3() uses it to ask
        // whether the folder exists. encodeName() gives the path in the local file system's
        // encoding.
        const QString path = *aName ? folder.filePath(QString::fromLatin1(aName)) : aFolder;
        return Platform::VolumeFileAnswer::Of(QFile::encodeName(path).constData());
    };
    return ChooseImageExt3(aFolder, lookUp, aImage, aType);
}

bool DeviceNavInDashV3::GetImageExt3(const IVolumeProperties& aVolume, QString& aImage, FileSystemImageTypes& aType)
{
    const auto lookUp = [&aVolume](const char* aName) { return VolumeProperties::LookUp(aVolume, aName); };
    return ChooseImageExt3(QString::fromStdWString(aVolume.GetPath()), lookUp, aImage, aType);
}

bool DeviceNavInDashV3::ChooseImageExt3(const QString& aFolder,
                                        const std::function<Platform::VolumeFileAnswer(const char*)>& aLookUp,
                                        QString& aImage, FileSystemImageTypes& aType)
{
    // Logged under the name of the operation that was asked.
    static const char* const kGetImageExt3 = "DeviceNavInDashV3::GetImageExt3";
    // Both outputs are reset before the first return, so a failed search leaves a null image and
    // NoImage, whatever the caller passed in.
    aImage = QString();
    aType = NoImage;
    RD_TRACE_AS(kGetImageExt3, QStringLiteral("Find VLFS/EXT3 image at: %1").arg(aFolder));

    // The empty path is tested first, so no lookup is made for it.
    if (aFolder.isEmpty() || !aLookUp("").isFolder)
        return false;
    const QDir folder(aFolder);

    // The write permission is not consulted for this file. With a read-only VORLIX.000 beside a
    // writable VORLIX.001, the first one is chosen.
    if (aLookUp(kEXT3ImageFilename0).isFile) {
        aImage = folder.filePath(QString::fromLatin1(kEXT3ImageFilename0));
        aType = Ext3Image;
        return true;
    }
    RD_TRACE_AS(kGetImageExt3,
                QStringLiteral("VLFS mount point '%1' not found.").arg(QString::fromLatin1(kEXT3ImageFilename0)));

    // One answer serves both tests below, which lets the log tell an absent file from a read-only
    // one.
    const Platform::VolumeFileAnswer second = aLookUp(kEXT3ImageFilename1);
    const QString secondPath = folder.filePath(QString::fromLatin1(kEXT3ImageFilename1));
    if (!second.isFile) {
        RD_TRACE_AS(kGetImageExt3,
                    QStringLiteral("VLFS mount point '%1' not found.").arg(QString::fromLatin1(kEXT3ImageFilename1)));
        return false;
    }
    if (second.writable) {
        aImage = secondPath;
        aType = Ext3Image;
        return true;
    }
    // This failure is a warning, unlike the absent-file traces, because an image is there but is
    // refused.
    RD_WARNING_AS(kGetImageExt3, QStringLiteral("VLFS mount point '%1' exists but read-only.").arg(secondPath));
    return false;
}
