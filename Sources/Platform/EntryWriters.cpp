#include "EntryWriters.h"

#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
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

// The user and group databases' enumerations share one position per
// process: one walk at a time.
QMutex gDatabaseWalk;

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

// Whether a group entry is named aName and lists no member but aName.
bool NamedAndAlone(const struct group& aEntry, const QByteArray& aName)
{
    if (!aEntry.gr_name || aName != aEntry.gr_name)
        return false;
    for (char** member = aEntry.gr_mem; member && *member; ++member) {
        if (aName != *member)
            return false;
    }
    return true;
}

// The entry's access control list as the kernel keeps it; false with the
// reason when it cannot be read. An entry without one (or on a file system
// without them) gives an empty list.
bool ReadAccessAcl(int aFd, QByteArray& aAcl, QString& aReason)
{
    aAcl.clear();
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = ::fgetxattr(aFd, kAccessAcl, nullptr, 0);
        if (size < 0) {
            if (errno == ENODATA || errno == EOPNOTSUPP || errno == ENOTSUP)
                return true;
            aReason = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        aAcl.resize(int(size));
        const ssize_t got = ::fgetxattr(aFd, kAccessAcl, aAcl.data(), size_t(aAcl.size()));
        if (got >= 0) {
            aAcl.resize(int(got));
            return true;
        }
        if (errno == ENODATA) {
            aAcl.clear();
            return true;
        }
        if (errno != ERANGE) {
            aReason = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        // It grew in between: ask its size again.
    }
    aReason = QStringLiteral("it keeps changing");
    return false;
}
} // namespace

QString EntryWriters::OthersWho(int aFd, const struct stat& aStatus, uid_t aUser)
{
    static const QString kWritable = QStringLiteral("is writable by other users");
    if (aStatus.st_mode & S_IWOTH)
        return kWritable;

    QByteArray acl;
    QString reason;
    if (!ReadAccessAcl(aFd, acl, reason))
        return QStringLiteral("has an access control list that cannot be read (%1)").arg(reason);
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
    if (groupWrites && (aStatus.st_uid != aUser || !IsPrivateGroup(aStatus.st_gid, aUser)))
        return kWritable
            + QStringLiteral(" (the group %1 is not the calling user's private group)").arg(GroupName(aStatus.st_gid));
    return QString();
}

bool EntryWriters::IsPrivateGroup(gid_t aGroup, uid_t aUser)
{
    QByteArray name;
    {
        struct passwd entry;
        struct passwd* user = nullptr;
        char buffer[4096];
        if (::getpwuid_r(aUser, &entry, buffer, sizeof buffer, &user) != 0 || !user || user->pw_gid != aGroup)
            return false;
        name = user->pw_name;
    }
    // The database's answer for the id.
    {
        struct group entry;
        struct group* group = nullptr;
        char buffer[16384];
        if (::getgrgid_r(aGroup, &entry, buffer, sizeof buffer, &group) != 0 || !group || !NamedAndAlone(*group, name))
            return false;
    }
    const QMutexLocker walk(&gDatabaseWalk);
    // Every line with that id: a second one may list other members.
    bool alone = true;
    ::setgrent();
    while (const struct group* entry = ::getgrent()) {
        if (entry->gr_gid == aGroup && !NamedAndAlone(*entry, name)) {
            alone = false;
            break;
        }
    }
    ::endgrent();
    // The accounts whose primary group it is: the user alone (another name
    // for the same user id is the same user).
    ::setpwent();
    while (alone) {
        const struct passwd* account = ::getpwent();
        if (!account)
            break;
        if (account->pw_gid == aGroup && account->pw_uid != aUser)
            alone = false;
    }
    ::endpwent();
    return alone;
}

} // namespace Platform
