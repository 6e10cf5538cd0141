#include "VolumeTable.h"

#include "MountInfoVolumeTable.h"
#include "PlatformFactory.h"

#include <QDir>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <deque>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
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
// program has given up on touches nothing but this when it wakes. It names
// the mount it was asked about (id, device and mount point) and carries a
// serial of its table's, so that its answer is taken for that question only.
struct Question
{
    int id = 0;
    quint64 serial = 0;
    std::string device; // "major:minor"
    std::string mountPoint;
    std::vector<std::string> paths; // as asked, below the mount point
    std::vector<std::string> fullPaths; // the same, joined to the mount point
    // The file systems ("major:minor") the question passes through: the
    // mount's own and those of the mounts below it on the way to the paths.
    // No other question that passes through one of them is asked while
    // this one is out.
    std::vector<std::string> fileSystems;
    // The child process asking while its thread waits for it; the table
    // kills it when it forgets the question. Under the channel's mutex.
    pid_t child = 0;
    // The answer: whether a child asked and sent all of it, and what it sent.
    bool answered = false;
    bool spaceRead = false;
    struct statvfs space = {};
    enum FileBits : unsigned char { kExists = 1, kFile = 2, kFolder = 4, kWritable = 8 };
    std::vector<unsigned char> files; // FileBits per path
    std::vector<unsigned char> reply; // the answer as the child process sends it

    Question(int aId, quint64 aSerial, std::string aDevice, std::string aMountPoint, std::vector<std::string> aPaths)
        : id(aId)
        , serial(aSerial)
        , device(std::move(aDevice))
        , mountPoint(std::move(aMountPoint))
        , paths(std::move(aPaths))
        , files(paths.size(), 0)
        , reply(1 + sizeof(struct statvfs) + paths.size(), 0)
    {
        for (const std::string& path : paths)
            fullPaths.push_back(path.empty() ? mountPoint : mountPoint + '/' + path);
    }
    // No answer yet, for the question to be asked again.
    void Unanswered()
    {
        answered = false;
        spaceRead = false;
        space = {};
        std::fill(files.begin(), files.end(), 0);
        std::fill(reply.begin(), reply.end(), 0);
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

// Every signal the program handles back to its default, and none blocked:
// the program's handlers (its termination pipe among them) are not the
// child's, and a SIGTERM sent to the child ends it.
void DefaultSignals()
{
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (int number = 1; number < NSIG; ++number) {
        struct sigaction action;
        if (number == SIGKILL || number == SIGSTOP || ::sigaction(number, nullptr, &action) != 0)
            continue;
        if ((action.sa_flags & SA_SIGINFO) || (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN))
            ::sigaction(number, &fallback, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The child process of AskInChild: asks, sends the answer, ends. It holds
// none of the program's descriptors (locks, sockets) nor its signal
// handlers, and is killed when the thread that waits for it ends (the
// program among others), which takes effect once the file system lets it
// go.
[[noreturn]] void AnswerAsChild(Question& aQuestion, int aWriteFd, pid_t aParent)
{
    DefaultSignals();
    // prctl as a plain system call: a wrapper of it may note the name for
    // the program's threads under a lock (a memory checker's runtime does),
    // which another thread may have held at the fork; the child would wait
    // for it forever, and its question would never end.
    ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (::getppid() != aParent)
        ::_exit(1);
    // What a process list shows of a child that waits on a file system.
    ::syscall(SYS_prctl, PR_SET_NAME, "volume-question", 0, 0, 0);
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

// Asks the file system from a child process and waits for its answer; true
// when the child sent all of it. A thread that asked a file system itself
// would stay in the kernel (uninterruptibly, once a FUSE server has taken
// the request) until the file system answers, and the program could not end
// before it; this thread only waits on a pipe, which the end of the program
// interrupts. Without a child process (no pipe, fork refused) nothing is
// asked.
bool AskInChild(Question& aQuestion, Channel& aChannel)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0)
        AnswerAsChild(aQuestion, fds[1], parent);
    ::close(fds[1]);
    if (child < 0) {
        ::close(fds[0]);
        return false;
    }
    {
        const std::lock_guard<std::mutex> lock(aChannel.mutex);
        aQuestion.child = child;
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
    {
        // Not signalled any more from here: the process number stays the
        // child's until it is reaped.
        const std::lock_guard<std::mutex> lock(aChannel.mutex);
        aQuestion.child = 0;
    }
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    // A child that ended without a whole answer (killed) answered nothing.
    if (got < aQuestion.reply.size())
        return false;
    const unsigned char* reply = aQuestion.reply.data();
    aQuestion.spaceRead = reply[0] != 0;
    std::memcpy(&aQuestion.space, reply + 1, sizeof aQuestion.space);
    std::memcpy(aQuestion.files.data(), reply + 1 + sizeof aQuestion.space, aQuestion.files.size());
    return true;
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
// and the questions out, being asked or waiting for their turn.
struct VolumeTable::Asking
{
    std::shared_ptr<Channel> channel;
    QSocketNotifier* notifier = nullptr;
    QTimer* again = nullptr; // asks again what could not be asked
    struct Out
    {
        std::shared_ptr<Question> question;
        bool running = false; // its thread waits for its child
        bool overdue = false; // overdue() reported
        // A question that could not be asked waits until then.
        std::chrono::steady_clock::time_point notBefore;
    };
    std::map<int, Out> out; // per mount id
    std::deque<int> waiting; // mount ids of the questions not being asked, in order
    // The questions whose thread waits for a child, out or forgotten, by
    // serial: the file systems each passes through.
    std::map<quint64, std::vector<std::string>> busy;
    quint64 serial = 0;

    int Threads() const { return int(busy.size()); }
    // Whether a question whose thread waits passes through one of these
    // file systems.
    bool Busy(const std::vector<std::string>& aFileSystems) const
    {
        for (const auto& [serial, fileSystems] : busy) {
            for (const std::string& fileSystem : aFileSystems) {
                if (std::find(fileSystems.cbegin(), fileSystems.cend(), fileSystem) != fileSystems.cend())
                    return true;
            }
        }
        return false;
    }

    // Questions being asked within their bound.
    int WithinBound() const
    {
        return int(std::count_if(out.cbegin(), out.cend(),
                                 [](const auto& aOut) { return aOut.second.running && !aOut.second.overdue; }));
    }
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
    // Before any receiver of the owner's: a question of a mount that went
    // is forgotten before the new mounts are asked about.
    connect(this, &VolumeTable::changed, this, &VolumeTable::ForgetGone);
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

bool VolumeTable::UseChannel()
{
    if (iAsking)
        return true;
    auto asking = std::make_unique<Asking>();
    asking->channel = std::make_shared<Channel>();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    asking->channel->readFd = fds[0];
    asking->channel->writeFd = fds[1];
    asking->notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
    connect(asking->notifier, &QSocketNotifier::activated, this, &VolumeTable::CollectAnswers);
    asking->again = new QTimer(this);
    asking->again->setSingleShot(true);
    connect(asking->again, &QTimer::timeout, this, &VolumeTable::AskWaiting);
    iAsking = std::move(asking);
    return true;
}

bool VolumeTable::Ask(const VolumeEntry& entry, const QStringList& paths)
{
    if (entry.mountPoint.isEmpty() || !UseChannel())
        return false;
    std::string device = entry.device.toStdString();
    std::string mountPoint = QFile::encodeName(entry.mountPoint).toStdString();
    const auto it = iAsking->out.find(entry.id);
    if (it != iAsking->out.end()) {
        if (it->second.question->device == device && it->second.question->mountPoint == mountPoint)
            return false;
        // The id is another mount's now: the question's mount has gone.
        Forget(entry.id);
    }
    const quint64 serial = ++iAsking->serial;
    Asking::Out out;
    out.question
        = std::make_shared<Question>(entry.id, serial, std::move(device), std::move(mountPoint), Encoded(paths));
    out.question->fileSystems = FileSystemsOnTheWay(entry, paths);
    iAsking->out[entry.id] = std::move(out);
    iAsking->waiting.push_back(entry.id);
    const int id = entry.id;
    QTimer::singleShot(iTimings.answerBound, this, [this, id, serial] { OnBound(id, serial); });
    AskWaiting();
    return true;
}

void VolumeTable::AskWaiting()
{
    if (!iAsking)
        return;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> next; // the first question that waits to be asked again
    int withinBound = iAsking->WithinBound();
    for (auto it = iAsking->waiting.begin(); it != iAsking->waiting.end();) {
        if (withinBound >= kMaxAsking || iAsking->Threads() - withinBound >= iTimings.maxStuck)
            break;
        const auto out = iAsking->out.find(*it);
        if (out == iAsking->out.end() || out->second.running) {
            it = iAsking->waiting.erase(it);
            continue;
        }
        if (out->second.notBefore > now) {
            next = next ? std::min(*next, out->second.notBefore) : out->second.notBefore;
            ++it;
            continue;
        }
        // One question at a time per file system: one that does not answer
        // holds one child, however many mounts lead to it, and keeps no
        // question of another file system waiting.
        if (iAsking->Busy(out->second.question->fileSystems)) {
            ++it;
            continue;
        }
        try {
            std::thread([question = out->second.question, channel = iAsking->channel] {
                question->answered = AskInChild(*question, *channel);
                {
                    const std::lock_guard<std::mutex> lock(channel->mutex);
                    channel->answered.push_back(question);
                }
                // A full pipe already holds a wake-up for the reader.
                [[maybe_unused]] const ssize_t written = ::write(channel->writeFd, "a", 1);
            }).detach();
        } catch (const std::system_error&) {
            // No thread now: asked again later.
            out->second.notBefore = now + iTimings.answerBound;
            next = next ? std::min(*next, out->second.notBefore) : out->second.notBefore;
            ++it;
            continue;
        }
        out->second.running = true;
        iAsking->busy.emplace(out->second.question->serial, out->second.question->fileSystems);
        if (!out->second.overdue)
            ++withinBound;
        it = iAsking->waiting.erase(it);
    }
    if (next) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now);
        if (!iAsking->again->isActive() || iAsking->again->remainingTimeAsDuration() > wait)
            iAsking->again->start(wait);
    }
}

void VolumeTable::Forget(int id)
{
    const auto it = iAsking->out.find(id);
    if (it == iAsking->out.end())
        return;
    if (it->second.running) {
        // Its child may end at once (a file system that lets a killed
        // process go); its thread reaps it either way.
        const std::lock_guard<std::mutex> lock(iAsking->channel->mutex);
        if (it->second.question->child > 0)
            ::kill(it->second.question->child, SIGKILL);
    }
    // Its child still counts among the stuck ones, but holds no file system
    // any more: the kernel may give the number of a file system that has
    // gone (the pulled card's) to the next one at once.
    const auto busy = iAsking->busy.find(it->second.question->serial);
    if (busy != iAsking->busy.end())
        busy->second.clear();
    iAsking->waiting.erase(std::remove(iAsking->waiting.begin(), iAsking->waiting.end(), id), iAsking->waiting.end());
    iAsking->out.erase(it);
}

void VolumeTable::ForgetGone()
{
    if (!iAsking || iAsking->out.empty())
        return;
    const auto entries = Entries();
    if (!entries)
        return;
    std::vector<int> gone;
    for (const auto& [id, out] : iAsking->out) {
        const Question& question = *out.question;
        const bool listed = std::any_of(entries->cbegin(), entries->cend(), [&](const VolumeEntry& aEntry) {
            return aEntry.id == id && aEntry.device.toStdString() == question.device
                && QFile::encodeName(aEntry.mountPoint).toStdString() == question.mountPoint;
        });
        if (!listed)
            gone.push_back(id);
    }
    for (int id : gone)
        Forget(id);
    // Nor does a question out hold a file system that is no longer mounted
    // (one of the mounts below its mount point went).
    std::vector<std::string> listed;
    for (const VolumeEntry& entry : *entries)
        listed.push_back(entry.device.toStdString());
    bool freed = !gone.empty();
    for (auto& [serial, fileSystems] : iAsking->busy) {
        const auto unlisted = std::remove_if(fileSystems.begin(), fileSystems.end(), [&listed](const std::string& aDevice) {
            return std::find(listed.cbegin(), listed.cend(), aDevice) == listed.cend();
        });
        freed = freed || unlisted != fileSystems.end();
        fileSystems.erase(unlisted, fileSystems.end());
    }
    if (freed)
        AskWaiting();
}

bool VolumeTable::IsAsking(int id) const
{
    return iAsking && iAsking->out.count(id) != 0;
}

int VolumeTable::Stuck() const
{
    return iAsking ? iAsking->Threads() - iAsking->WithinBound() : 0;
}

std::vector<std::string> VolumeTable::FileSystemsOnTheWay(const VolumeEntry& entry, const QStringList& paths) const
{
    std::vector<std::string> fileSystems;
    const auto add = [&fileSystems](const QString& aDevice) {
        // A mount without a known device shares nothing with another.
        const std::string device = aDevice.toStdString();
        if (!device.empty() && std::find(fileSystems.cbegin(), fileSystems.cend(), device) == fileSystems.cend())
            fileSystems.push_back(device);
    };
    add(entry.device);
    const auto entries = Entries();
    if (!entries)
        return fileSystems;
    // Whether aPath is aFolder or lies below it.
    const auto within = [](const QString& aPath, const QString& aFolder) {
        return aPath == aFolder
            || (aPath.startsWith(aFolder)
                && (aFolder.endsWith(QLatin1Char('/')) || aPath.at(aFolder.size()) == QLatin1Char('/')));
    };
    QStringList fullPaths;
    for (const QString& path : paths)
        fullPaths << QDir::cleanPath(path.isEmpty() ? entry.mountPoint : entry.mountPoint + QLatin1Char('/') + path);
    for (const VolumeEntry& mount : *entries) {
        if (mount.device == entry.device || !within(mount.mountPoint, entry.mountPoint))
            continue;
        for (const QString& full : qAsConst(fullPaths)) {
            if (within(full, mount.mountPoint)) {
                add(mount.device);
                break;
            }
        }
    }
    return fileSystems;
}

VolumeAnswer VolumeTable::AskNow(const QString& mountPoint, const QStringList& paths)
{
    Question question(0, 0, std::string(), QFile::encodeName(mountPoint).toStdString(), Encoded(paths));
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
        iAsking->busy.erase(question->serial);
        // Taken only for the question out for that mount: one that was
        // forgotten (its mount went, another may have its id now) is dropped.
        const auto it = iAsking->out.find(question->id);
        if (it == iAsking->out.end() || it->second.question->serial != question->serial
            || it->second.question->device != question->device
            || it->second.question->mountPoint != question->mountPoint)
            continue;
        if (!question->answered) {
            // Not asked (no child process) or no whole answer (the child
            // was killed): asked again after a while.
            question->Unanswered();
            it->second.running = false;
            it->second.notBefore = std::chrono::steady_clock::now() + iTimings.answerBound;
            iAsking->waiting.push_back(question->id);
            continue;
        }
        iAsking->out.erase(it);
        Q_EMIT answered(question->id, AnswerOf(*question));
    }
    AskWaiting();
}

void VolumeTable::OnBound(int id, quint64 serial)
{
    const auto it = iAsking->out.find(id);
    if (it == iAsking->out.end() || it->second.question->serial != serial || it->second.overdue)
        return;
    it->second.overdue = true;
    // Past its bound it no longer keeps a later question waiting.
    AskWaiting();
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
