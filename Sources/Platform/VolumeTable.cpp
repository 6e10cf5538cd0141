#include "VolumeTable.h"

#include "MountInfoVolumeTable.h"
#include "PlatformFactory.h"

#include <QDir>
#include <QSet>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>

namespace Platform {

namespace {

// Undoes the octal escapes (\040 blank, \011 tab, \012 newline, \134
// backslash) that the kernel writes into paths.
QByteArray Unescape(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '\\' && i + 3 < field.size()) {
            const char a = field[i + 1], b = field[i + 2], d = field[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && d >= '0' && d <= '7') {
                out.append(char(((a - '0') << 6) | ((b - '0') << 3) | (d - '0')));
                i += 3;
                continue;
            }
        }
        out.append(c);
    }
    return out;
}

} // namespace

VolumeTable::~VolumeTable() = default;

std::shared_ptr<VolumeTable> VolumeTable::Create()
{
    return PlatformFactory<VolumeTable>::Create<MountInfoVolumeTable>();
}

VolumeTable::Factory VolumeTable::SetFactory(Factory factory)
{
    return PlatformFactory<VolumeTable>::Set(std::move(factory));
}

std::optional<VolumeSpace> VolumeTable::Space(const QString& path) const
{
    struct statvfs info;
    if (path.isEmpty() || ::statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    VolumeSpace space;
    space.blockSize = qint64(info.f_frsize ? info.f_frsize : info.f_bsize);
    space.totalBytes = qint64(info.f_blocks) * space.blockSize;
    space.freeBytes = qint64(info.f_bavail) * space.blockSize;
    return space;
}

bool VolumeTable::IsWritable(const QString& path) const
{
    const QByteArray name = QFile::encodeName(path);
    struct statvfs info;
    if (path.isEmpty() || ::statvfs(name.constData(), &info) != 0 || (info.f_flag & ST_RDONLY))
        return false;
    struct stat st;
    return ::stat(name.constData(), &st) == 0 && (st.st_mode & 0222) != 0;
}

int VolumeTable::Unmount(const QString& mountPoint)
{
    if (mountPoint.isEmpty())
        return EINVAL;
    return ::umount2(QFile::encodeName(mountPoint).constData(), 0) == 0 ? 0 : errno;
}

VolumeTable::VolumeKind VolumeTable::Kind(const VolumeEntry& entry)
{
    static const QSet<QString> network {
        QStringLiteral("nfs"), QStringLiteral("nfs4"), QStringLiteral("cifs"), QStringLiteral("smb3"),
        QStringLiteral("smbfs"), QStringLiteral("ncpfs"), QStringLiteral("afs"), QStringLiteral("ceph"),
        QStringLiteral("glusterfs"), QStringLiteral("fuse.glusterfs"), QStringLiteral("9p"),
        QStringLiteral("fuse.sshfs"), QStringLiteral("sshfs"), QStringLiteral("davfs"),
        QStringLiteral("fuse.davfs2"), QStringLiteral("lustre"), QStringLiteral("fuse.rclone"),
        QStringLiteral("fuse.s3fs"), QStringLiteral("webdav")
    };
    static const QSet<QString> optical { QStringLiteral("iso9660"), QStringLiteral("udf") };
    static const QSet<QString> virtualFs {
        QStringLiteral("proc"), QStringLiteral("sysfs"), QStringLiteral("devtmpfs"), QStringLiteral("devpts"),
        QStringLiteral("cgroup"), QStringLiteral("cgroup2"), QStringLiteral("securityfs"), QStringLiteral("debugfs"),
        QStringLiteral("tracefs"), QStringLiteral("pstore"), QStringLiteral("bpf"), QStringLiteral("mqueue"),
        QStringLiteral("hugetlbfs"), QStringLiteral("configfs"), QStringLiteral("fusectl"),
        QStringLiteral("binfmt_misc"), QStringLiteral("autofs"), QStringLiteral("efivarfs"), QStringLiteral("nsfs"),
        QStringLiteral("rpc_pipefs"), QStringLiteral("selinuxfs"), QStringLiteral("fuse.gvfsd-fuse"),
        QStringLiteral("fuse.portal"), QStringLiteral("binder"), QStringLiteral("ramfs"),
        // The card checker's own view of a card's parts ("e2fsck" of the
        // application folder): never a volume of its own.
        QStringLiteral("fuse.vorlix-image")
    };
    if (network.contains(entry.fsType))
        return VolumeKind::Network;
    if (optical.contains(entry.fsType) || entry.source.startsWith(QLatin1String("/dev/sr")))
        return VolumeKind::Optical;
    if (virtualFs.contains(entry.fsType))
        return VolumeKind::Virtual;
    return VolumeKind::Local;
}

std::optional<VolumeEntry> VolumeTable::ParseMountInfoLine(const QByteArray& line)
{
    // id parent major:minor root mountpoint options [optional...] - type source superoptions
    const QList<QByteArray> fields = line.trimmed().split(' ');
    const int separator = fields.indexOf("-");
    if (separator < 6 || separator + 2 >= fields.size())
        return std::nullopt;
    bool ok = false;
    VolumeEntry entry;
    entry.id = fields[0].toInt(&ok);
    if (!ok || entry.id < 0)
        return std::nullopt;
    const QByteArray mountPoint = Unescape(fields[4]);
    if (!mountPoint.startsWith('/'))
        return std::nullopt;
    entry.mountPoint = QString::fromUtf8(mountPoint);
    entry.device = QString::fromLatin1(fields[2]);
    entry.root = QString::fromUtf8(Unescape(fields[3]));
    entry.readOnly = fields[5].split(',').contains("ro");
    entry.fsType = QString::fromUtf8(Unescape(fields[separator + 1]));
    entry.source = QString::fromUtf8(Unescape(fields[separator + 2]));
    return entry;
}

QVector<VolumeEntry> VolumeTable::ParseMountInfo(const QByteArray& text, int* badLines)
{
    QVector<VolumeEntry> entries;
    int bad = 0;
    int start = 0;
    while (start < text.size()) {
        int end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        const QByteArray line = text.mid(start, end - start);
        start = end + 1;
        if (line.trimmed().isEmpty())
            continue;
        if (const auto entry = ParseMountInfoLine(line))
            entries.append(*entry);
        else
            ++bad;
    }
    if (badLines)
        *badLines = bad;
    return entries;
}

int VolumeTable::IndexOfMountHolding(const QVector<VolumeEntry>& entries, const QString& path)
{
    if (path.isEmpty())
        return -1;
    const QString clean = QDir::cleanPath(path);
    int best = -1;
    int bestLength = -1;
    for (int i = 0; i < entries.size(); ++i) {
        const QString& point = entries[i].mountPoint;
        const bool holds = clean == point
            || (clean.startsWith(point) && (point.endsWith(QLatin1Char('/')) || clean.at(point.size()) == QLatin1Char('/')));
        if (holds && point.size() >= bestLength) {
            best = i;
            bestLength = point.size();
        }
    }
    return best;
}

} // namespace Platform
