/*
 * Passes card-image requests on to VLFSFileSystem and VLFSFileEngine, and works on native files
 * and folders through Qt. Mounting first turns a path into an image file and then lets the table
 * choose the volume name. A copy runs on its own thread, whose finished signal leads back to the
 * manager; there the error code is read, the thread released and the outcome emitted.
 */
#include "VLFSFileSystemManager.h"

#include "CopyFileThread.h"
#include "VLFSDebug.h"
#include "VLFSError.h"
#include "VLFSFileEngine.h"
#include "VLFSFileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace
{
// Every permission but writing for others (which the nodes never set).
constexpr uint kAllButWorldWrite = 0x7077 & ~uint(QFileDevice::WriteOther);
// The mode's write bits (the User flags say what the caller may do).
constexpr uint kAnyWriteBit = QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
} // namespace

VLFSFileSystemManager::VLFSFileSystemManager(QObject* aParent)
    : QObject(aParent)
{
}

VLFSFileSystemManager::~VLFSFileSystemManager() = default;

void VLFSFileSystemManager::SwitchOffSpyInfo()
{
    VLFS::SetSpyLevel(2);
}

QString VLFSFileSystemManager::FindEXT3ImageInPath(const QString& aPath)
{
    if (VLFSFileEngine::canHandle(aPath))
        return QString();
    QString candidate = aPath;
    // /media/card becomes /media/card/VORLIX.000 when it is a folder. A path that already ends in
    // the container name, or names another file, is tested as it stands.
    if (!aPath.endsWith(VLFS::ContainerFileName) && QFileInfo(aPath).isDir())
        candidate = QDir(aPath).filePath(VLFS::ContainerFileName);
    return QFileInfo::exists(candidate) ? candidate : QString();
}

QString VLFSFileSystemManager::MountEXT3(const QString& aPath, bool aReadOnly)
{
    const QString image = FindEXT3ImageInPath(aPath);
    if (image.isEmpty())
        return QString();
    QString volume;
    // The handle is not needed here: the table leaves volume empty on failure, and that is the
    // answer.
    VLFSFileSystem::GetInstance()->MountEXT3(image, volume, aReadOnly);
    return volume;
}

QString VLFSFileSystemManager::UnmountEXT3(const QString& aPath, bool aKeepOpen)
{
    if (!VLFSFileSystem::IsExt3Image(aPath))
        return QString();
    VLFSFileSystem* table = VLFSFileSystem::GetInstance();
    const QString volume = VLFSFileSystem::GetVolume(aPath);
    // Asked before the unmount, since the table forgets the image path together with the name.
    const QString image = table->GetDeviceName(volume);
    table->UnmountEXT3(volume, aKeepOpen);
    return image;
}

QString VLFSFileSystemManager::MountExt3Image(const QString& aImagePath, bool aReadOnly)
{
    if (!QFileInfo::exists(aImagePath))
        return QString();
    QString volume;
    if (!VLFSFileSystem::GetInstance()->MountEXT3(aImagePath, volume, aReadOnly))
        return QString();
    return volume;
}

QString VLFSFileSystemManager::UnMountExt3Image(const QString& aPath)
{
    return UnmountEXT3(aPath, false);
}

bool VLFSFileSystemManager::IsEXT3ImageReadOnly(const QString& aVolume)
{
    const QString image = VLFSFileSystem::GetInstance()->GetDeviceName(aVolume);
    // False also stands for a volume that is not mounted, so it does not by itself mean that the
    // image can be written.
    if (image.isEmpty())
        return false;
    // The locked flag of a part file is its write permission bits on Linux;
    // the administrator may write a file without them all the same.
    const QFileInfo info(image);
    // With mode 0444 an administrator still gets isWritable() true; the empty write bits then make
    // the answer true. Only the file the volume was mounted from is examined, not the later parts.
    return !info.isWritable() || !(uint(info.permissions()) & kAnyWriteBit);
}

QStringList VLFSFileSystemManager::DriveList()
{
    return VLFSFileSystem::GetInstance()->Drives();
}

quint64 VLFSFileSystemManager::freeBytes(const QString& aPath)
{
    return VLFSFileEngine(aPath).freeBytes();
}

bool VLFSFileSystemManager::SetPermissionsAll(const QString& aPath)
{
    return VLFSFileEngine(aPath).setPermissions(kAllButWorldWrite);
}

QString VLFSFileSystemManager::AddVolumeToPath(const QString& aVolume, const QString& aPath)
{
    if (aPath.startsWith(aVolume))
        return aPath;
    const QString rest = aPath.startsWith(QLatin1Char('/')) ? aPath.mid(1) : aPath;
    // A path with two leading slashes loses one and comes back without the volume: //a/b gives
    // /a/b.
    if (rest.startsWith(QLatin1Char('/')))
        return rest;
    if (aVolume.endsWith(QLatin1Char('/')) || aVolume.isEmpty())
        return aVolume + rest;
    return aVolume + QLatin1Char('/') + rest;
}

bool VLFSFileSystemManager::CreateFolder(const QString& aPath, QString& aError)
{
    // mkdir also answers false when the folder exists already or its parent is missing.
    Q_UNUSED(aError)
    return QDir().mkdir(aPath);
}

bool VLFSFileSystemManager::DeletePath(const QString& aPath, QString& aError, bool aRecursive)
{
    aError.clear();
    // A trailing '/' must go: with it a link to a folder would be taken for the folder itself, and
    // fileName() below would be empty.
    const QString path = QDir::cleanPath(aPath);
    const QFileInfo info(path);
    // The link test comes first because isFile() follows links; QFile::remove then takes the link
    // away and leaves its target.
    if (info.isSymLink() || info.isFile())
        return QFile::remove(path);
    if (aRecursive) {
        // Hidden entries and broken links are listed too, as anything left over would make the
        // final rmdir fail.
        const QStringList entries = QDir(path).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QString& entry : entries) {
            QString ignored;
            // Stops at the first failure; what was removed up to then stays removed.
            if (!DeletePath(path + QLatin1Char('/') + entry, ignored, true))
                return false;
        }
    }
    QDir parent(info.absolutePath());
    // rmdir takes only an empty folder, so without aRecursive a filled one stays and the answer is
    // false.
    return parent.exists() && parent.rmdir(info.fileName());
}

void VLFSFileSystemManager::CopyFile(const QString& aSource, const QString& aDestination,
                                     IProgressReporter* aReporter, IPackageValidator* aValidator)
{
    CopyFileThread* thread = new CopyFileThread(aSource, aDestination, aReporter, aValidator, this);
    // Connected before the start, so even a very short copy cannot finish unnoticed. The slot runs
    // on the manager's thread, which needs a running event loop to receive it.
    connect(thread, &QThread::finished, this, &VLFSFileSystemManager::onCopyFileFinished);
    thread->start(QThread::InheritPriority);
}

void VLFSFileSystemManager::onCopyFileFinished()
{
    // sender() tells which copy ended, so several may run at once.
    CopyFileThread* thread = qobject_cast<CopyFileThread*>(sender());
    if (!thread)
        return;
    const int error = thread->GetLastError();
    // Deletion waits for the event loop, because the thread object is the sender of the signal
    // being handled.
    thread->deleteLater();
    emit copyFileDone(error);
}
