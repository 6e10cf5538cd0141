#include "LoggerWorker.h"

#include "FileUtilities.h"
#include "LoggerLink.h"
#include "RegisteredTimer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

LoggerWorker::LoggerWorker(const QString& fileName, const LoggerTimings& timings)
    : iFileName(fileName)
    , iEncodedName(QFile::encodeName(fileName))
    , iTimings(timings)
{
}

LoggerWorker::~LoggerWorker()
{
    // Only when a timer is left: Cleanup writes a Trace line, and the thread
    // that stops this worker may hold the Logger lock until it has gone, so
    // the line would hold up the stop for the lock's 1000 ms limit.
    if (!findChildren<RegisteredTimer*>(QString(), Qt::FindDirectChildrenOnly).isEmpty())
        RegisteredTimer::Cleanup(this, false);
}

namespace
{
// The time in a rotated copy's name.
QString CopyStamp(const QDateTime& time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd_hh-mm-ss"));
}
}

QString LoggerWorker::RotatedName(const QString& fileName, const QDateTime& time, int number)
{
    const QFileInfo info(fileName);
    const QString stamp = CopyStamp(time);
    if (number > 1)
        return QStringLiteral("%1-%2-%3.%4").arg(info.completeBaseName(), stamp).arg(number).arg(info.suffix());
    return QStringLiteral("%1-%2.%3").arg(info.completeBaseName(), stamp, info.suffix());
}

namespace {
// The name of the copy a log file continues, from its first line; empty when
// it has no such line. The line is the time stamp directly followed by
// "continued from <copy>"; files of some earlier versions have the fields
// of an ordinary line between the two ("|10|Information|LoggerWorker::Rotate|"),
// and are read as well.
QString ContinuedFrom(const QString& path)
{
    static const QRegularExpression first(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}(?:\\|10\\|Information\\|LoggerWorker::Rotate\\|)?"
        "continued from ([^/]+)$"));
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QString();
    char head[1024];
    ssize_t length;
    do {
        length = ::read(fd, head, sizeof(head));
    } while (length < 0 && errno == EINTR);
    ::close(fd);
    const QByteArray bytes(head, int(qMax<ssize_t>(length, 0)));
    const int end = bytes.indexOf('\n');
    if (end < 0)
        return QString();
    const QRegularExpressionMatch match = first.match(QString::fromUtf8(bytes.left(end)));
    return match.hasMatch() ? match.captured(1) : QString();
}
}

void LoggerWorker::ListCopies()
{
    iCopies.clear();
    iCopiesBytes = 0;
    if (iFileName.isEmpty())
        return;
    const QFileInfo info(iFileName);
    const QRegularExpression rotated(
        QStringLiteral("^%1-(\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2})(?:-(\\d{1,6}))?\\.%2$")
            .arg(QRegularExpression::escape(info.completeBaseName()), QRegularExpression::escape(info.suffix())));
    const QFileInfoList files = info.dir().entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Unsorted);
    for (const QFileInfo& file : files) {
        const QRegularExpressionMatch match = rotated.match(file.fileName());
        if (!match.hasMatch())
            continue;
        Copy copy;
        copy.path = file.filePath();
        copy.size = file.size();
        copy.stamp = match.captured(1);
        copy.number = match.capturedLength(2) > 0 ? match.captured(2).toInt() : 1;
        iCopies.append(copy);
        iCopiesBytes += copy.size;
    }
    // The time and number in the names give the order of the copies made
    // while the clock only went forward.
    std::sort(iCopies.begin(), iCopies.end(), [](const Copy& a, const Copy& b) {
        if (a.stamp != b.stamp)
            return a.stamp < b.stamp;
        if (a.number != b.number)
            return a.number < b.number;
        return a.path < b.path;
    });
    // A clock set back (the end of daylight-saving time, a correction) gives
    // a newer copy an older name. The first lines tell the true order: the
    // log file continues the newest copy, that copy the one before it, and
    // so on. The copies on that chain are the newest, in its order; those it
    // does not reach (the copy after them gone, or its first line never
    // written) are older, in the order of their names.
    QList<Copy> chain;
    QString next = ContinuedFrom(iFileName);
    while (!next.isEmpty()) {
        int at = -1;
        for (int i = 0; i < iCopies.size() && at < 0; ++i) {
            if (QFileInfo(iCopies.at(i).path).fileName() == next)
                at = i;
        }
        if (at < 0)
            break; // gone, or a name that is no copy; every copy is taken once
        chain.prepend(iCopies.takeAt(at));
        next = ContinuedFrom(chain.first().path);
    }
    iCopies += chain;
}

bool LoggerWorker::MakeRoom(qint64 currentSize, qint64 adding)
{
    const qint64 limit = iTimings.folderBytes;
    if (currentSize + iCopiesBytes + adding <= limit)
        return true;
    // Copies may have been removed by others since: count them anew.
    ListCopies();
    for (int i = 0; i < iCopies.size() && currentSize + iCopiesBytes + adding > limit;) {
        const Copy& oldest = iCopies.at(i);
        if (::unlink(QFile::encodeName(oldest.path).constData()) == 0 || errno == ENOENT) {
            iCopiesBytes -= oldest.size;
            iCopies.removeAt(i);
        } else {
            ++i; // still there and still counted
        }
    }
    return currentSize + iCopiesBytes + adding <= limit;
}

void LoggerWorker::onStartWorker()
{
    iRunning = true;
    if (!iFileName.isEmpty()) {
        // A folder that earlier runs left larger than allowed, and a file
        // they could not rotate: it is rotated before anything is added.
        struct stat st;
        const qint64 size = ::stat(iEncodedName.constData(), &st) == 0 ? qint64(st.st_size) : 0;
        ListCopies();
        MakeRoom(size, 0);
        iBlocked = size > iTimings.rotateBytes;
    }
    if (iLink && !iAgeTimer) {
        // Created here, on the logging thread, so that it runs there whatever
        // thread started the writer.
        iAgeTimer = new QTimer(this);
        iAgeTimer->setTimerType(Qt::CoarseTimer);
        connect(iAgeTimer, &QTimer::timeout, this, [this] {
            if (iRunning)
                iLink->CheckAge();
        });
        iAgeTimer->start(iTimings.flushTimerMs);
    }
}

void LoggerWorker::onStopWorker(const QByteArray& aMessage)
{
    iRunning = false;
    // No more age checks once stopped.
    if (iAgeTimer) {
        iAgeTimer->stop();
        delete iAgeTimer;
        iAgeTimer = nullptr;
    }
    if (!aMessage.isEmpty())
        iPending.append(aMessage);
    while (!iPending.isEmpty())
        Log(false);
    GivenUp();
    if (iLink)
        iLink->Stopped();
}

void LoggerWorker::onLogMessage(const QByteArray& aMessage)
{
    if (aMessage.isEmpty())
        return;
    if (!iRunning) {
        if (iLink)
            iLink->Finished(aMessage.size());
        return;
    }
    iPending.append(aMessage);
    Log(true);
}

void LoggerWorker::onLog()
{
    if (iContinuationTimer) {
        iContinuationTimer->stop();
        RegisteredTimer::CleanupTimer(iContinuationTimer, this);
        iContinuationTimer = nullptr;
    }
    Log(true);
}

namespace
{
// The rename that never replaces an existing file: 0, or the error number.
int RenameWithoutReplacing(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: look first. Only this thread makes
    // copies, so nothing else takes the name in between.
    struct stat st;
    if (::lstat(to.constData(), &st) == 0)
        return EEXIST;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

QByteArray TimeStamp(const QDateTime& time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")).toUtf8();
}
}

qint64 LoggerWorker::Append(const QByteArray& bytes, bool* noRoom)
{
    if (noRoom)
        *noRoom = false;
    const int fd = ::open(iEncodedName.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    struct stat st;
    qint64 size = ::fstat(fd, &st) == 0 ? qint64(st.st_size) : 0;
    if (!MakeRoom(size, bytes.size())) {
        ::close(fd);
        if (noRoom)
            *noRoom = true;
        return -1;
    }
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        data += written;
        left -= written;
    }
    size = ::fstat(fd, &st) == 0 ? qint64(st.st_size) : size + bytes.size() - left;
    ::close(fd);
    return size;
}

bool LoggerWorker::Begin()
{
    if (!iLink)
        return true;
    switch (iLink->Start(Pace())) {
    case LoggerLink::Begin::Write:
        return true;
    case LoggerLink::Begin::GivenUp:
        return false;
    case LoggerLink::Begin::NoTime:
        // The stop gives this writer up now; the batch is counted with the
        // dropped ones.
        iLink->Hold();
        return false;
    }
    return false;
}

qint64 LoggerWorker::Pace() const
{
    return *std::max_element(std::begin(iWriteMs), std::end(iWriteMs));
}

void LoggerWorker::Log(bool scheduleNext)
{
    if (iPending.isEmpty())
        return;
    if (!iFileName.isEmpty() && Begin()) {
        QElapsedTimer took;
        took.start();
        Write(iPending.first());
        iWriteMs[iNextWrite] = took.elapsed();
        iNextWrite = (iNextWrite + 1) % kPaceWrites;
    }
    const qint64 size = iPending.first().size();
    iPending.removeFirst();
    if (iLink)
        iLink->Finished(size);
    if (GivenUp())
        return;
    if (!iPending.isEmpty() && scheduleNext && !iContinuationTimer)
        iContinuationTimer = RegisteredTimer::singleShot(0, this, SLOT(onLog()));
}

void LoggerWorker::Write(const QByteArray& batch)
{
    // A file past its size that could not be rotated takes nothing more.
    if (iBlocked) {
        if (!Rotate()) {
            NoteStop(RenameRefused());
            return;
        }
        iBlocked = false;
    }
    bool noRoom = false;
    qint64 size = Append(batch, &noRoom);
    // Given up while the folder did not answer: nothing more is done here.
    if (iLink && iLink->Abandoned())
        return;
    // No room even without copies (a limit below a full file and a batch,
    // or copies that cannot be removed): the file goes aside early, where
    // it is the oldest copy.
    if (noRoom && QFileInfo(iFileName).size() > 0 && Rotate())
        size = Append(batch, &noRoom);
    if (size < 0) {
        if (noRoom)
            NoteStop(QStringLiteral("the log file and its copies have reached %1 bytes and no older copy can be "
                                    "removed: no more lines are written until there is room")
                         .arg(iTimings.folderBytes));
        return;
    }
    iStopNoted = false;
    const QDateTime created = FileUtilities::GetTime(iFileName, FileCreationTime, false);
    const qint64 age = created.isValid() ? created.secsTo(QDateTime::currentDateTimeUtc()) : 0;
    if (size <= iTimings.rotateBytes && age <= iTimings.rotateSeconds)
        return;
    // A file that is only too old keeps growing up to its size, and the
    // rotation is tried again after each batch.
    if (!Rotate() && size > iTimings.rotateBytes) {
        iBlocked = true;
        NoteStop(RenameRefused());
    }
}

QString LoggerWorker::RenameRefused() const
{
    return QStringLiteral("the log file cannot be renamed to %1 (%2): it takes no more lines until it can be rotated")
        .arg(iRefusedName, iRefusedReason);
}

void LoggerWorker::NoteStop(const QString& text)
{
    // A Warning line: written only when the mask has that bit, like every
    // line; the next batch that meets the stopped file tries it again.
    if (iStopNoted || (iLink && !iLink->Accepts(LoggerDefs::Warning)))
        return;
    iStopNoted = true;
    QByteArray line = TimeStamp(QDateTime::currentDateTime());
    line += "|30|Warning|LoggerWorker::Log|";
    line += text.toUtf8();
    line += '\n';
    Append(line);
}

bool LoggerWorker::GivenUp()
{
    if (!iLink || !iLink->Abandoned())
        return false;
    while (!iPending.isEmpty()) {
        iLink->Finished(iPending.first().size());
        iPending.removeFirst();
    }
    // The agent's line, with as little as can be: the program may be ending
    // meanwhile. It goes only where it fits within the folder's limit as
    // last counted, not into a file that has stopped growing, and only when
    // it can end by the stop's end at the pace of the last writes (the
    // program's process is gone only once its write has returned).
    const QByteArray note = iLink->TakeNote();
    if (note.isEmpty() || iFileName.isEmpty() || iBlocked || !iLink->InTime(Pace()))
        return true;
    const int fd = ::open(iEncodedName.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return true;
    struct stat st;
    if (::fstat(fd, &st) == 0 && qint64(st.st_size) + iCopiesBytes + note.size() <= iTimings.folderBytes) {
        ssize_t written;
        do {
            written = ::write(fd, note.constData(), size_t(note.size()));
        } while (written < 0 && errno == EINTR);
    }
    ::close(fd);
    return true;
}

bool LoggerWorker::Rotate()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDir folder = QFileInfo(iFileName).dir();
    const QByteArray& from = iEncodedName;
    // Copies of this second keep their order: the next number after theirs.
    // The list is the one of the last rotation or removal; a name taken
    // since is skipped below.
    const QString stamp = CopyStamp(now);
    int number = 1;
    for (const Copy& copy : qAsConst(iCopies)) {
        if (copy.stamp == stamp)
            number = qMax(number, copy.number + 1);
    }
    // Nor a name of this second that went already (its copy removed to make
    // room): the first lines name their copies, and a name given twice
    // would make their chain go round.
    if (stamp == iLastStamp)
        number = qMax(number, iLastNumber + 1);
    QString rotated;
    for (int attempt = 0;; ++attempt, ++number) {
        rotated = RotatedName(iFileName, now, number);
        const int error = RenameWithoutReplacing(from, QFile::encodeName(folder.filePath(rotated)));
        if (error == 0)
            break;
        if (error == ENOENT && !QFileInfo::exists(iFileName))
            return true; // nothing to rotate; the next batch starts a new file
        // A name taken by something that is not a copy (a folder): the next.
        if (error == EEXIST && attempt < 100)
            continue;
        iRefusedName = rotated;
        iRefusedReason = qt_error_string(error);
        return false;
    }
    iLastStamp = stamp;
    iLastNumber = number;
    ListCopies();

    QByteArray first = TimeStamp(now);
    first += QStringLiteral("continued from %1").arg(rotated).toUtf8();
    first += '\n';
    if (Append(first) >= 0)
        FileUtilities::SetTime(iFileName, now, FileCreationTime, false);
    return true;
}
