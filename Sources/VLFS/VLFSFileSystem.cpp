/*
 * Keeps two maps under one lock: volume names to open libext2fs handles, and handles to the nodes
 * working on them. A mount picks a free name, opens the image through the multi-part channel and
 * enters the handle once its size checks have passed. Lookups cut a path down to its volume name
 * and search the first map with it. An unmount detaches the nodes while the handle is still valid,
 * then closes it and drops the name. The path helpers work on text alone and ask no table.
 */
#include "VLFSFileSystem.h"

#include "VLFSFileInfo.h"
#include "VLFSIO.h"
#include "VLFSNode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <ext2fs/ext2fs.h>

namespace
{
// Volume numbers 0x00 to 0xfe.
constexpr int kVolumeCount = 255;

// A null handle gives an empty string, so GetDeviceName can pass on a failed lookup unchecked.
QString DeviceName(ext2_filsys aFs)
{
    return aFs && aFs->device_name ? QFile::decodeName(aFs->device_name) : QString();
}

// The same image: the path equal but for letter case, unless both name
// existing files that are not the same file (Linux file systems tell letter
// case apart).
bool SameImage(const QString& aPath, const QString& aMounted)
{
    if (aPath.compare(aMounted, Qt::CaseInsensitive) != 0)
        return false;
    if (aPath == aMounted)
        return true;
    const QFileInfo asked(aPath);
    const QFileInfo mounted(aMounted);
    if (!asked.exists() || !mounted.exists())
        return true;
    return asked.canonicalFilePath() == mounted.canonicalFilePath();
}

void CloseFs(ext2_filsys aFs)
{
    // A close whose write-back fails leaves the handle allocated; release it
    // all the same.
    if (ext2fs_close2(aFs, 0) != 0)
        ext2fs_free(aFs);
}
} // namespace

VLFSFileSystem::VLFSFileSystem() = default;

VLFSFileSystem::~VLFSFileSystem()
{
    const std::lock_guard<std::recursive_mutex> locker(iLock);
    // The keys are copied because DetachNodes takes entries out of iNodes while the loop runs.
    const QList<ext2_filsys> registered = iNodes.keys();
    for (ext2_filsys fs : registered)
        DetachNodes(fs);
    for (ext2_filsys fs : qAsConst(iVolumes))
        CloseFs(fs);
    iVolumes.clear();
}

std::unique_ptr<VLFSFileSystem>& VLFSFileSystem::Holder()
{
    // A function-local static is initialised once even when several threads arrive together. The
    // constructor is private, so std::make_unique could not call it.
    static std::unique_ptr<VLFSFileSystem> iInstance(new VLFSFileSystem);
    return iInstance;
}

VLFSFileSystem* VLFSFileSystem::GetInstance()
{
    return Holder().get();
}

ext2_filsys VLFSFileSystem::MountEXT3(const QString& aImagePath, QString& aVolume, bool aReadOnly)
{
    // Emptied before the first check, so every early return leaves no volume name behind.
    aVolume.clear();
    if (aImagePath.isEmpty())
        return nullptr;

    // Held from the search to the insert: two threads mounting the same image cannot both open it
    // or take the same name.
    const std::lock_guard<std::recursive_mutex> locker(iLock);
    for (auto it = iVolumes.constBegin(); it != iVolumes.constEnd(); ++it) {
        if (SameImage(aImagePath, DeviceName(it.value()))) {
            aVolume = it.key();
            return it.value();
        }
    }

    QString name;
    for (int n = 0; n < kVolumeCount; ++n) {
        // Two hexadecimal digits, so n = 10 gives ext0a:/. The fixed width keeps the ':' at index
        // 5, where IsExt3Image looks for it.
        const QString candidate = QStringLiteral("ext%1:/").arg(n, 2, 16, QLatin1Char('0'));
        if (!iVolumes.contains(candidate)) {
            name = candidate;
            break;
        }
    }
    if (name.isEmpty())
        return nullptr;

    // IsReadOnly later reads EXT2_FLAG_RW back from the handle, so the mode is not stored anywhere
    // else.
    const int flags = EXT2_FLAG_JOURNAL_DEV_OK | (aReadOnly ? 0 : EXT2_FLAG_RW);
    ext2_filsys fs = nullptr;
    const QByteArray device = QFile::encodeName(aImagePath);
    // The two zeros let libext2fs use the primary superblock and take the block size from it.
    if (ext2fs_open2(device.constData(), nullptr, flags, 0, 0, image_io_manager, &fs) != 0 || !fs)
        return nullptr;
    // The channel refuses a block size that its parts' stride is no whole
    // number of (a part of 5 KiB under 4 KiB blocks); libext2fs does not look
    // at that answer, and a file system on a channel of another block size
    // reads and writes past its buffers. An image whose parts end before its
    // file system does (a missing part, a part past the 256th, a cut last
    // part) would fail on its last blocks. Both are refused now, writing
    // nothing.
    const quint64 needed = quint64(ext2fs_blocks_count(fs->super)) * quint64(fs->blocksize);
    // For example, 786432 blocks of 4096 bytes need 3 GiB: parts of 2 GiB and 1 GiB hold exactly
    // that and pass, the 2 GiB part alone is refused.
    if (!fs->io || fs->io->block_size != int(fs->blocksize) || needed > VLFSIO::AddressableBytes(fs->io)) {
        ext2fs_free(fs);
        return nullptr;
    }
    iVolumes.insert(name, fs);
    aVolume = name;
    return fs;
}

void VLFSFileSystem::UnmountEXT3(const QString& aVolume, bool aKeepOpen)
{
    const std::lock_guard<std::recursive_mutex> locker(iLock);
    const auto it = iVolumes.find(aVolume);
    if (it == iVolumes.end())
        return;
    ext2_filsys fs = it.value();
    if (fs && !aKeepOpen)
        RemoveEXT3FS(fs);
    // The name goes even when RemoveEXT3FS returned early, so its number is free for the next
    // mount.
    iVolumes.remove(aVolume);
}

// Does not touch iVolumes: UnmountEXT3 drops the name itself under the same recursive lock. Any
// other caller must see to it that no volume name still leads to the closed handle.
void VLFSFileSystem::RemoveEXT3FS(ext2_filsys aFs)
{
    if (!aFs)
        return;
    const std::lock_guard<std::recursive_mutex> locker(iLock);
    if (!QFileInfo::exists(DeviceName(aFs)))
        return;
    DetachNodes(aFs);
    CloseFs(aFs);
}

void VLFSFileSystem::DetachNodes(ext2_filsys aFs)
{
    // The entry leaves the map before any node is called, so an Unregister made during unmount()
    // finds nothing and cannot disturb this walk.
    const QList<VLFSNode*> nodes = iNodes.take(aFs);
    for (VLFSNode* node : nodes)
        node->unmount();
}

void VLFSFileSystem::Close(ext2_filsys aFs)
{
    if (aFs)
        CloseFs(aFs);
}

QString VLFSFileSystem::GetVolume(const QString& aPath)
{
    // The first ':' decides and the text before it is not checked: C:/x gives C:/. Callers that
    // need a card volume also ask IsExt3Image.
    const int colon = aPath.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return QString();
    return aPath.left(colon + 1) + QLatin1Char('/');
}

QString VLFSFileSystem::SimplePath(QString aPath)
{
    aPath.replace(QLatin1Char('\\'), Separator());
    if (aPath.startsWith(Separator()))
        aPath.remove(0, 1);
    if (aPath.endsWith(Separator()))
        aPath.chop(1);
    return aPath;
}

QString VLFSFileSystem::CleanPath(const QString& aPath)
{
    const QString volume = GetVolume(aPath);
    if (volume.isEmpty())
        return QDir::cleanPath(aPath);
    const QString rest = aPath.mid(aPath.indexOf(QLatin1Char(':')) + 1);
    // The added '/' makes ext00:a and ext00:/a come out alike, as ext00:/a. mid(1) drops the root
    // slash again because the volume already ends with one.
    return volume + QDir::cleanPath(QLatin1Char('/') + rest).mid(1);
}

QChar VLFSFileSystem::Separator()
{
    return QLatin1Char('/');
}

bool VLFSFileSystem::IsExt3Image(const QString& aPath)
{
    // Tests the shape only, with letter case: ext00: and extzz: both pass, mounted or not.
    return aPath.size() >= 6 && aPath.at(5) == QLatin1Char(':') && aPath.startsWith(QLatin1String("ext"));
}

ext2_filsys VLFSFileSystem::RootOf(const QString& aVolume) const
{
    const std::lock_guard<std::recursive_mutex> locker(iLock);
    return iVolumes.value(aVolume, nullptr);
}

ext2_filsys VLFSFileSystem::GetRootEXT2(const QString& aPath) const
{
    const QString volume = GetVolume(aPath);
    return volume.isEmpty() ? nullptr : RootOf(volume);
}

bool VLFSFileSystem::IsReadOnly(const QString& aPath) const
{
    // Held over the lookup and the flag test, so no unmount can close the handle between them.
    const std::lock_guard<std::recursive_mutex> locker(iLock);
    ext2_filsys fs = GetRootEXT2(aPath);
    return fs && !(fs->flags & EXT2_FLAG_RW);
}

QFileDevice::Permissions VLFSFileSystem::GetPermissions(const QString& aPath)
{
    const QString volume = GetVolume(aPath);
    if (volume.isEmpty() || !IsExt3Image(volume) || !GetInstance()->IsVolumeMounted(volume))
        return QFileDevice::Permissions();
    // ext00: has 6 characters and its volume ext00:/ has 7, so a path without the slash is looked
    // up as the root folder.
    const VLFSFileInfo info(aPath.size() < volume.size() ? volume : aPath);
    return info.Exists() ? info.GetPermissions() : QFileDevice::Permissions();
}

QStringList VLFSFileSystem::Drives() const
{
    const std::lock_guard<std::recursive_mutex> locker(iLock);
    return iVolumes.keys();
}

QStringList VLFSFileSystem::GetVolumes() const
{
    return Drives();
}

QString VLFSFileSystem::GetDeviceName(const QString& aVolume) const
{
    const std::lock_guard<std::recursive_mutex> locker(iLock);
    return DeviceName(iVolumes.value(aVolume, nullptr));
}

bool VLFSFileSystem::IsVolumeMounted(const QString& aVolume) const
{
    const std::lock_guard<std::recursive_mutex> locker(iLock);
    return iVolumes.contains(aVolume);
}

// The node's handle is the key, so it must be set before this call and must still be the same at
// Unregister; a node without a handle is passed over.
void VLFSFileSystem::Register(VLFSNode* aNode)
{
    if (!aNode || !aNode->fs())
        return;
    const std::lock_guard<std::recursive_mutex> locker(iLock);
    // Newest first, which is also the order in which DetachNodes calls the nodes.
    iNodes[aNode->fs()].prepend(aNode);
}

void VLFSFileSystem::Unregister(VLFSNode* aNode)
{
    if (!aNode || !aNode->fs())
        return;
    const std::lock_guard<std::recursive_mutex> locker(iLock);
    const auto it = iNodes.find(aNode->fs());
    if (it == iNodes.end())
        return;
    it.value().removeAll(aNode);
    // No empty list stays behind under a handle that may soon be closed.
    if (it.value().isEmpty())
        iNodes.erase(it);
}
