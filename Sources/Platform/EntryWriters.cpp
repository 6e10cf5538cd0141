#include "EntryWriters.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace Platform {

namespace {
// The access control list's xattr: a 32-bit version, then entries of a
// 16-bit tag, 16-bit permissions and a 32-bit id, all little-endian.
const char kAccessAcl[] = "system.posix_acl_access";
const quint32 kAclVersion = 2;
const int kAclHeaderSize = 4;
const int kAclEntrySize = 8;
enum AclTag : quint16
{
    kUserObj = 0x01,
    kUser = 0x02,
    kGroupObj = 0x04,
    kGroup = 0x08,
    kMask = 0x10,
    kOther = 0x20
};
const quint16 kAclWrite = 0x02;

const unsigned long kOverlayMagic = 0x794C7630UL;

// The local file systems whose permissions are the mode and POSIX access
// control lists, by the magic number fstatfs answers with, and their names.
struct JudgedType
{
    unsigned long magic;
    const char* name;
};
const JudgedType kJudged[] = {
    {0xEF53UL, "ext2/ext3/ext4"}, {0x58465342UL, "xfs"},     {0x9123683EUL, "btrfs"},
    {0x01021994UL, "tmpfs"},      {0xF2F52010UL, "f2fs"},    {0x3153464AUL, "jfs"},
    {0x52654973UL, "reiserfs"},   {0x2FC12FC1UL, "zfs"},     {0xCA451A4EUL, "bcachefs"},
    {kOverlayMagic, "overlay"},
};
// Names of some of the others, for the message when the mount table does
// not say.
const JudgedType kOthers[] = {
    {0x65735546UL, "fuse"}, {0x6969UL, "nfs"},        {0xFF534D42UL, "cifs"}, {0xFE534D42UL, "smb2"},
    {0x01021997UL, "9p"},   {0x00C36400UL, "ceph"},   {0x517BUL, "smb"},      {0x858458F6UL, "ramfs"},
    {0x6A656A63UL, "v9fs"}, {0x73717368UL, "squashfs"},
};

QString UserName(uid_t aUser)
{
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(aUser, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(aUser);
}

QString GroupName(gid_t aGroup)
{
    struct group entry;
    struct group* found = nullptr;
    char buffer[16384];
    if (::getgrgid_r(aGroup, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->gr_name);
    return QString::number(aGroup);
}

// What the mount table says of the mount of the open entry (its "mnt_id" in
// /proc/self/fdinfo): the fields after " - ", its type, source and super
// options; empty when it cannot tell.
QList<QByteArray> MountFields(int aFd)
{
    QFile info(QStringLiteral("/proc/self/fdinfo/%1").arg(aFd));
    if (!info.open(QIODevice::ReadOnly))
        return {};
    QByteArray id;
    for (const QByteArray& line : info.readAll().split('\n')) {
        if (line.startsWith("mnt_id:"))
            id = line.mid(7).trimmed();
    }
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (id.isEmpty() || !table.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : table.readAll().split('\n')) {
        if (!line.startsWith(id + ' '))
            continue;
        // "... - <type> <source> <super options>"
        const int dash = line.indexOf(" - ");
        return dash < 0 ? QList<QByteArray>() : line.mid(dash + 3).split(' ');
    }
    return {};
}

// The type and source the mount table gives the mount of the open entry;
// empty when it cannot tell.
QString MountOf(int aFd)
{
    const QList<QByteArray> fields = MountFields(aFd);
    if (fields.size() < 2)
        return QString();
    // Octal escapes (\040) stay as they are: the text stays one line.
    const QString type = QString::fromUtf8(fields.at(0)).left(100);
    const QString source = QString::fromUtf8(fields.at(1)).left(200);
    return source.isEmpty() || source == type ? type : QStringLiteral("%1 (from %2)").arg(type, source);
}

// Whether the overlay file system of the open entry may copy a file's owner
// and mode up without its data (metacopy): then a file shows the owner and
// mode of its upper layer while its data stays in a lower layer, which
// whoever may write it there changes. Its mount's options say so when they
// differ from the overlay module's default, which the module's parameter
// gives; what cannot be read counts as metacopy.
bool OverlayMayCopyMetadataAlone(int aFd)
{
    const QList<QByteArray> fields = MountFields(aFd);
    if (fields.size() < 3)
        return true;
    for (const QByteArray& option : fields.at(2).split(',')) {
        if (option == "metacopy=on")
            return true;
        if (option == "metacopy=off")
            return false;
    }
    QFile byDefault(QStringLiteral("/sys/module/overlay/parameters/metacopy"));
    return !byDefault.open(QIODevice::ReadOnly) || byDefault.read(8).trimmed() != "N";
}

// The entry's access control list as the kernel keeps it; false with the
// reason (aError: its errno, EOPNOTSUPP when its file system keeps none)
// when it cannot be read. An entry without one gives an empty list.
bool ReadAccessAcl(int aFd, QByteArray& aAcl, int& aError)
{
    aAcl.clear();
    aError = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = ::fgetxattr(aFd, kAccessAcl, nullptr, 0);
        if (size < 0) {
            aError = errno;
            return aError == ENODATA;
        }
        aAcl.resize(int(size));
        const ssize_t got = ::fgetxattr(aFd, kAccessAcl, aAcl.data(), size_t(aAcl.size()));
        if (got >= 0) {
            aAcl.resize(int(got));
            return true;
        }
        aError = errno;
        aAcl.clear();
        if (aError == ENODATA)
            return true;
        if (aError != ERANGE)
            return false;
        // It grew in between: ask its size again.
    }
    aError = EAGAIN;
    return false;
}
} // namespace

QString EntryWriters::OthersWho(int aFd, const struct stat& aStatus, uid_t aUser, WithoutAcls aWithoutAcls)
{
    static const QString kWritable = QStringLiteral("is writable by other users");
    if (aStatus.st_mode & S_IWOTH)
        return kWritable;

    QByteArray acl;
    int error = 0;
    if (!ReadAccessAcl(aFd, acl, error)) {
        const bool none = error == EOPNOTSUPP || error == ENOTSUP;
        if (!none || aWithoutAcls == WithoutAcls::Refused)
            return QStringLiteral("has an access control list that cannot be read (%1)")
                .arg(error == EAGAIN ? QStringLiteral("it keeps changing") : QString::fromLocal8Bit(std::strerror(error)));
        acl.clear();
    }
    bool groupWrites = (aStatus.st_mode & S_IWGRP) != 0;
    if (!acl.isEmpty()) {
        const uchar* data = reinterpret_cast<const uchar*>(acl.constData());
        if (acl.size() < kAclHeaderSize || (acl.size() - kAclHeaderSize) % kAclEntrySize != 0
            || qFromLittleEndian<quint32>(data) != kAclVersion)
            return QStringLiteral("has an access control list of an unknown form");
        // The mask first: it bounds every named entry and the owning group.
        quint16 mask = 0x07;
        for (int at = kAclHeaderSize; at < acl.size(); at += kAclEntrySize) {
            if (qFromLittleEndian<quint16>(data + at) == kMask)
                mask = qFromLittleEndian<quint16>(data + at + 2);
        }
        const bool maskWrites = (mask & kAclWrite) != 0;
        groupWrites = false;
        for (int at = kAclHeaderSize; at < acl.size(); at += kAclEntrySize) {
            const quint16 tag = qFromLittleEndian<quint16>(data + at);
            const bool writes = (qFromLittleEndian<quint16>(data + at + 2) & kAclWrite) != 0;
            const quint32 id = qFromLittleEndian<quint32>(data + at + 4);
            switch (tag) {
            case kUserObj:
            case kMask: break;
            case kUser:
                if (writes && maskWrites && id != aUser && id != 0)
                    return kWritable
                        + QStringLiteral(" (its access control list lets the user %1 write)").arg(UserName(uid_t(id)));
                break;
            case kGroup:
                if (writes && maskWrites)
                    return kWritable
                        + QStringLiteral(" (its access control list lets the group %1 write)").arg(GroupName(gid_t(id)));
                break;
            case kGroupObj: groupWrites = writes && maskWrites; break;
            case kOther:
                if (writes)
                    return kWritable;
                break;
            default: return QStringLiteral("has an access control list of an unknown form");
            }
        }
    }
    if (groupWrites)
        return kWritable + QStringLiteral(" (its group %1 may write it)").arg(GroupName(aStatus.st_gid));
    return QString();
}

QString EntryWriters::UnjudgedFileSystem(int aFd, Overlays aOverlays)
{
    struct statfs info;
    if (::fstatfs(aFd, &info) != 0)
        return QStringLiteral("is on a file system that cannot be told (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    const unsigned long magic = static_cast<unsigned long>(info.f_type) & 0xFFFFFFFFUL;
    if (magic == kOverlayMagic && OverlayMayCopyMetadataAlone(aFd))
        return QStringLiteral("is on an overlay file system that copies a file's owner and mode up without its data "
                              "(metacopy), so they say nothing of who may write the data in its lower layers");
    if (magic == kOverlayMagic && aOverlays == Overlays::Refused) {
        const QString name = MountOf(aFd);
        return QStringLiteral("is on a file system of the type %1, whose owners, modes and access control lists are "
                              "the answers of its layers, which the merged view does not show (only local file "
                              "systems such as ext4, xfs, btrfs or tmpfs are taken without the package's checksum)")
            .arg(name.isEmpty() ? QStringLiteral("overlay") : name);
    }
    for (const JudgedType& judged : kJudged) {
        if (judged.magic == magic)
            return QString();
    }
    QString name = MountOf(aFd);
    for (const JudgedType& other : kOthers) {
        if (name.isEmpty() && other.magic == magic)
            name = QString::fromLatin1(other.name);
    }
    if (name.isEmpty())
        name = QStringLiteral("0x%1").arg(magic, 0, 16);
    return QStringLiteral("is on a file system of the type %1, whose owners, modes and access control lists are not "
                          "the kernel's own answer (only local file systems such as ext4, xfs, btrfs or tmpfs are)")
        .arg(name);
}

} // namespace Platform
