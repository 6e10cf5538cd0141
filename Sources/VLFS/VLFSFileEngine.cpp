/*
 * Holds one VLFSFile or VLFSDir node for a volume path and passes questions about the path on to
 * it. SetFileName chooses the node type and replaces the previous node, which the engine owns.
 * Without a node the queries answer 0 or false.
 */
#include "VLFSFileEngine.h"

#include "VLFSDir.h"
#include "VLFSFile.h"
#include "VLFSFileInfo.h"
#include "VLFSFileSystem.h"

#include "Log.h"

#include <QFileDevice>

const QString VLFS::ContainerFileName = QStringLiteral("VORLIX.000");

VLFSFileEngine::VLFSFileEngine() = default;

VLFSFileEngine::VLFSFileEngine(const QString& aPath)
{
    SetFileName(aPath);
}

VLFSFileEngine::~VLFSFileEngine()
{
    delete iNode;
}

void VLFSFileEngine::SetFileName(const QString& aPath)
{
    QString path = aPath;
    // One trailing NUL makes this remove every NUL in the path, not just the last.
    if (path.endsWith(QChar(0)))
        path.remove(QChar(0));
    if (path.endsWith(QLatin1Char(':')))
        path += QLatin1Char('/');
    RD_TRACE_AS("VLFSFileEngine::setFileName", QStringLiteral("the path is %1").arg(path));

    VLFSNode* node = nullptr;
    // The folder lookup uses the path as given, the slash test the adjusted one. "ext00:" has
    // become "ext00:/" by now, so it gets a folder node whatever the lookup finds.
    if (!VLFSFileInfo(aPath).isDir() && !path.endsWith(QLatin1Char('/'))) {
        RD_TRACE_AS("VLFSFileEngine::setFileName", QStringLiteral("creating VLFSFile"));
        node = new VLFSFile(path, VLFS::ReadMode);
    } else {
        RD_TRACE_AS("VLFSFileEngine::setFileName", QStringLiteral("creating VLFSDir"));
        node = new VLFSDir(path, VLFS::ReadMode);
    }
    // The new node is complete before the old one goes, so iNode never points to a deleted node
    // while a constructor runs.
    delete iNode;
    iNode = node;
}

bool VLFSFileEngine::canHandle(const QString& aPath)
{
    return VLFSFileSystem::IsExt3Image(aPath);
}

quint64 VLFSFileEngine::freeBytes() const
{
    return iNode && iNode->isDir() ? iNode->freeBytes() : 0;
}

quint64 VLFSFileEngine::usedBytes() const
{
    return iNode && iNode->isDir() ? iNode->usedBytes() : 0;
}

bool VLFSFileEngine::setPermissions(uint aFlags)
{
    if (aFlags == 0)
        return true;
    if (!iNode)
        return false;
    // Owner and user flags share the same mode bits. ReadOwner, WriteOwner and ReadGroup together
    // give 0400 + 0200 + 0040 = 0640.
    quint16 mode = 0;
    if (aFlags & (QFileDevice::ReadOwner | QFileDevice::ReadUser))
        mode |= 0400;
    if (aFlags & (QFileDevice::WriteOwner | QFileDevice::WriteUser))
        mode |= 0200;
    if (aFlags & (QFileDevice::ExeOwner | QFileDevice::ExeUser))
        mode |= 0100;
    if (aFlags & QFileDevice::ReadGroup)
        mode |= 0040;
    if (aFlags & QFileDevice::WriteGroup)
        mode |= 0020;
    if (aFlags & QFileDevice::ExeGroup)
        mode |= 0010;
    if (aFlags & QFileDevice::ReadOther)
        mode |= 0004;
    if (aFlags & QFileDevice::WriteOther)
        mode |= 0002;
    if (aFlags & QFileDevice::ExeOther)
        mode |= 0001;
    return iNode->chmod(mode);
}

bool VLFSFileEngine::chmod(quint16 aMode)
{
    return iNode && iNode->chmod(aMode);
}

bool VLFSFileEngine::chown(quint16 aUid, quint16 aGid)
{
    return iNode && iNode->chown(aUid, aGid);
}

bool VLFSFileEngine::hardLink(const QString& aNewName)
{
    if (!iNode)
        return false;
    const QString fullPath = iNode->fullPathName();
    // The source must exist and the new name must not be found, so an existing file or folder is
    // not replaced.
    if (!iNode->exists() || VLFSFileInfo(aNewName).Exists())
        return false;
    if (iNode->isFile()) {
        // The held node was built with ReadMode, so the link is made through a temporary node on
        // the same path that has the write bit.
        VLFSFile file(fullPath, VLFS::WriteMode);
        return file.hardLink(aNewName);
    }
    if (iNode->isDir()) {
        VLFSDir folder(fullPath, VLFS::WriteMode);
        return folder.hardLink(aNewName);
    }
    return false;
}

QFileInfoList VLFSFileEngine::volumes()
{
    QFileInfoList records;
    const QStringList names = VLFSFileSystem::GetInstance()->GetVolumes();
    for (const QString& name : names)
        records << QFileInfo(name);
    return records;
}
