#include "VolumeTable.h"

#include "MountInfoVolumeTable.h"
#include "PlatformFactory.h"

#include <QDir>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace Platform {

namespace {

// One question to a file system, as its asking thread sees it: plain bytes
// and values, nothing of Qt, every buffer made before the question is asked
// (the child process that asks it may not allocate), so that a thread the
// program has given up on touches nothing but this when it wakes.
struct Question
{
    int id = 0;
    std::string mountPoint;
    std::vector<std::string> paths; // as asked, below the mount point
    std::vector<std::string> fullPaths; // the same, joined to the mount point
    // The answer.
    bool spaceRead = false;
    struct statvfs space = {};
    enum FileBits : unsigned char { kExists = 1, kFile = 2, kFolder = 4, kWritable = 8 };
    std::vector<unsigned char> files; // FileBits per path
    std::vector<unsigned char> reply; // the answer as the child process sends it

    Question(int aId, std::string aMountPoint, std::vector<std::string> aPaths)
        : id(aId)
        , mountPoint(std::move(aMountPoint))
        , paths(std::move(aPaths))
        , files(paths.size(), 0)
        , reply(1 + sizeof(struct statvfs) + paths.size(), 0)
    {
        for (const std::string& path : paths)
            fullPaths.push_back(path.empty() ? mountPoint : mountPoint + '/' + path);
    }
};

// What the asking threads share with their table. The table reads the
// answers on its own thread when the pipe becomes readable; a thread whose
// table has gone still finds the channel (and writes into a pipe nobody
// reads). The last owner closes the pipe.
struct Channel
{
    std::mutex mutex;
    std::vector<std::shared_ptr<Question>> answered;
    int readFd = -1;
    int writeFd = -1;
    ~Channel()
    {
        if (readFd >= 0)
            ::close(readFd);
        if (writeFd >= 0)
            ::close(writeFd);
    }
};

// Asks the file system. Only async-signal-safe calls on the question's own
// buffers, so that a child process of a fork can run it.
void AskFileSystem(Question& aQuestion)
{
    aQuestion.spaceRead = ::statvfs(aQuestion.mountPoint.c_str(), &aQuestion.space) == 0;
    for (std::size_t i = 0; i < aQuestion.fullPaths.size(); ++i) {
        const VolumeFileAnswer entry = VolumeFileAnswer::Of(aQuestion.fullPaths[i].c_str());
        unsigned char bits = 0;
        if (entry.exists)
            bits |= Question::kExists;
        if (entry.isFile)
            bits |= Question::kFile;
        if (entry.isFolder)
            bits |= Question::kFolder;
        if (entry.writable)
            bits |= Question::kWritable;
        aQuestion.files[i] = bits;
    }
}

void CloseAllBut(int aKept)
{
    const bool below = aKept <= 3 || ::close_range(3, unsigned(aKept) - 1, 0) == 0;
    if (below && ::close_range(unsigned(aKept) + 1, ~0U, 0) == 0)
        return;
    for (int fd = 3; fd < 65536; ++fd) {
        if (fd != aKept)
            ::close(fd);
    }
}

// The child process of AskInChild: asks, sends the answer, ends. It holds
// none of the program's descriptors (locks, sockets) and is killed when the
// thread that waits for it ends (the program among others), which takes
// effect once the file system lets it go.
[[noreturn]] void AnswerAsChild(Question& aQuestion, int aWriteFd, pid_t aParent)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != aParent)
        ::_exit(1);
    // What a process list shows of a child that waits on a file system.
    ::prctl(PR_SET_NAME, "volume-question");
    CloseAllBut(aWriteFd);
    AskFileSystem(aQuestion);
    unsigned char* reply = aQuestion.reply.data();
    reply[0] = aQuestion.spaceRead ? 1 : 0;
    std::memcpy(reply + 1, &aQuestion.space, sizeof aQuestion.space);
    std::memcpy(reply + 1 + sizeof aQuestion.space, aQuestion.files.data(), aQuestion.files.size());
    std::size_t sent = 0;
    while (sent < aQuestion.reply.size()) {
        const ssize_t n = ::write(aWriteFd, reply + sent, aQuestion.reply.size() - sent);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ::_exit(1);
        sent += std::size_t(n);
    }
    ::_exit(0);
}

// Asks the file system from a child process and waits for its answer. A
// thread that asked a file system itself would stay in the kernel
// (uninterruptibly, once a FUSE server has taken the request) until the file
// system answers, and the program could not end before it; this thread only
// waits on a pipe, which the end of the program interrupts. Without a child
// process (fork refused), the thread asks itself.
void AskInChild(Question& aQuestion)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        AskFileSystem(aQuestion);
        return;
    }
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0)
        AnswerAsChild(aQuestion, fds[1], parent);
    ::close(fds[1]);
    if (child < 0) {
        ::close(fds[0]);
        AskFileSystem(aQuestion);
        return;
    }
    std::size_t got = 0;
    while (got < aQuestion.reply.size()) {
        const ssize_t n = ::read(fds[0], aQuestion.reply.data() + got, aQuestion.reply.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    ::close(fds[0]);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    // A child that ended without a whole answer (killed) answered nothing.
    if (got < aQuestion.reply.size())
        return;
    const unsigned char* reply = aQuestion.reply.data();
    aQuestion.spaceRead = reply[0] != 0;
    std::memcpy(&aQuestion.space, reply + 1, sizeof aQuestion.space);
    std::memcpy(aQuestion.files.data(), reply + 1 + sizeof aQuestion.space, aQuestion.files.size());
}

VolumeSpace SpaceOf(const struct statvfs& aInfo)
{
    VolumeSpace space;
    space.blockSize = qint64(aInfo.f_frsize ? aInfo.f_frsize : aInfo.f_bsize);
    space.totalBytes = qint64(aInfo.f_blocks) * space.blockSize;
    space.freeBytes = qint64(aInfo.f_bavail) * space.blockSize;
    return space;
}

VolumeAnswer AnswerOf(const Question& aQuestion)
{
    VolumeAnswer answer;
    if (aQuestion.spaceRead)
        answer.space = SpaceOf(aQuestion.space);
    for (std::size_t i = 0; i < aQuestion.paths.size(); ++i) {
        const unsigned char bits = aQuestion.files[i];
        VolumeFileAnswer entry;
        entry.exists = bits & Question::kExists;
        entry.isFile = bits & Question::kFile;
        entry.isFolder = bits & Question::kFolder;
        entry.writable = bits & Question::kWritable;
        answer.files.insert(QString::fromUtf8(aQuestion.paths[i].data(), int(aQuestion.paths[i].size())), entry);
    }
    return answer;
}

std::vector<std::string> Encoded(const QStringList& aPaths)
{
    std::vector<std::string> paths;
    for (const QString& path : aPaths)
        paths.push_back(QFile::encodeName(path).toStdString());
    return paths;
}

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

// The table's side of its questions: the channel, the notifier on its pipe,
// and the questions out (with whether their bound has passed).
struct VolumeTable::Asking
{
    std::shared_ptr<Channel> channel;
    QSocketNotifier* notifier = nullptr;
    struct Out
    {
        quint64 serial = 0; // tells this question's bound from an earlier one's
        bool overdue = false; // overdue() reported
    };
    std::map<int, Out> out; // per mount id
    quint64 serial = 0;
};

VolumeTable::VolumeTable(QObject* parent)
    : VolumeTable(Timings(), parent)
{
}

VolumeTable::VolumeTable(Timings timings, QObject* parent)
    : QObject(parent)
    , iTimings(timings)
{
    // For receivers on other threads (queued connections) and signal spies.
    static const int answerType = qRegisterMetaType<VolumeAnswer>();
    Q_UNUSED(answerType);
}

VolumeTable::~VolumeTable()
{
    // The notifier goes before the pipe it watches may close.
    if (iAsking)
        delete iAsking->notifier;
}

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
    return SpaceOf(info);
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

bool VolumeTable::Ask(const VolumeEntry& entry, const QStringList& paths)
{
    if (entry.mountPoint.isEmpty() || IsAsking(entry.id))
        return false;
    if (!iAsking) {
        auto asking = std::make_unique<Asking>();
        asking->channel = std::make_shared<Channel>();
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return false;
        asking->channel->readFd = fds[0];
        asking->channel->writeFd = fds[1];
        asking->notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
        connect(asking->notifier, &QSocketNotifier::activated, this, &VolumeTable::CollectAnswers);
        iAsking = std::move(asking);
    }
    if (int(iAsking->out.size()) >= kMaxAsking)
        return false;

    auto question
        = std::make_shared<Question>(entry.id, QFile::encodeName(entry.mountPoint).toStdString(), Encoded(paths));
    try {
        std::thread([question, channel = iAsking->channel] {
            AskInChild(*question);
            {
                const std::lock_guard<std::mutex> lock(channel->mutex);
                channel->answered.push_back(question);
            }
            // A full pipe already holds a wake-up for the reader.
            [[maybe_unused]] const ssize_t written = ::write(channel->writeFd, "a", 1);
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    const quint64 serial = ++iAsking->serial;
    iAsking->out[entry.id] = Asking::Out{serial, false};
    const int id = entry.id;
    QTimer::singleShot(iTimings.answerBound, this, [this, id, serial] { OnBound(id, serial); });
    return true;
}

bool VolumeTable::IsAsking(int id) const
{
    return iAsking && iAsking->out.count(id) != 0;
}

VolumeAnswer VolumeTable::AskNow(const QString& mountPoint, const QStringList& paths)
{
    Question question(0, QFile::encodeName(mountPoint).toStdString(), Encoded(paths));
    AskFileSystem(question);
    return AnswerOf(question);
}

void VolumeTable::CollectAnswers()
{
    char buffer[64];
    while (::read(iAsking->channel->readFd, buffer, sizeof buffer) > 0) {
    }
    std::vector<std::shared_ptr<Question>> done;
    {
        const std::lock_guard<std::mutex> lock(iAsking->channel->mutex);
        done.swap(iAsking->channel->answered);
    }
    for (const std::shared_ptr<Question>& question : done) {
        iAsking->out.erase(question->id);
        Q_EMIT answered(question->id, AnswerOf(*question));
    }
}

void VolumeTable::OnBound(int id, quint64 serial)
{
    const auto it = iAsking->out.find(id);
    if (it == iAsking->out.end() || it->second.serial != serial || it->second.overdue)
        return;
    it->second.overdue = true;
    Q_EMIT overdue(id);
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
    // Every other user-space file system answers from a program that may
    // itself wait on a server or stop answering: a share, never a card or a
    // device. Cards and devices come on kernel file systems (vfat, exfat,
    // ntfs3, ext2/3/4, hfsplus ...) or on a FUSE driver of their block device
    // ("fuseblk", as NTFS and exFAT drivers mount them), which stay local.
    if (entry.fsType == QLatin1String("fuse") || entry.fsType.startsWith(QLatin1String("fuse.")))
        return VolumeKind::Network;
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
