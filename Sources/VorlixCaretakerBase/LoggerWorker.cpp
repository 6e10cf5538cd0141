#include "LoggerWorker.h"

#include "FileUtilities.h"
#include "RegisteredTimer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

LoggerWorker::LoggerWorker(const QString& fileName, const LoggerTimings& timings)
    : iFileName(fileName)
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

QString LoggerWorker::RotatedName(const QString& fileName, const QDateTime& time)
{
    const QFileInfo info(fileName);
    return QStringLiteral("%1-%2.%3")
        .arg(info.completeBaseName(), time.toString(QStringLiteral("yyyy-MM-dd_hh-mm-ss")), info.suffix());
}

void LoggerWorker::RemoveOldCopies(const QString& fileName, qint64 aMaximumBytes)
{
    if (fileName.isEmpty())
        return;
    const QFileInfo info(fileName);
    const QRegularExpression rotated(QStringLiteral("^%1-\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2}\\.%2$")
                                         .arg(QRegularExpression::escape(info.completeBaseName()),
                                              QRegularExpression::escape(info.suffix())));
    // The time in the names sorts them oldest first.
    const QFileInfoList files = info.dir().entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    QFileInfoList copies;
    qint64 total = info.exists() ? info.size() : 0;
    for (const QFileInfo& file : files) {
        if (rotated.match(file.fileName()).hasMatch()) {
            copies.append(file);
            total += file.size();
        }
    }
    for (const QFileInfo& copy : copies) {
        if (total <= aMaximumBytes)
            break;
        if (QFile::remove(copy.filePath()))
            total -= copy.size();
    }
}

void LoggerWorker::onStartWorker()
{
    iRunning = true;
    // A folder that earlier runs left larger than allowed.
    RemoveOldCopies(iFileName, iTimings.folderBytes);
    if (iAgeCheck && !iAgeTimer) {
        // Created here, on the logging thread, so that it runs there whatever
        // thread started the writer.
        iAgeTimer = new QTimer(this);
        iAgeTimer->setTimerType(Qt::CoarseTimer);
        connect(iAgeTimer, &QTimer::timeout, this, [this] {
            if (iRunning && iAgeCheck)
                iAgeCheck();
        });
        iAgeTimer->start(iTimings.flushTimerMs);
    }
}

void LoggerWorker::onStopWorker(const QByteArray& aMessage)
{
    iRunning = false;
    // The agent may be gone once the stop returns: no more age checks.
    if (iAgeTimer) {
        iAgeTimer->stop();
        delete iAgeTimer;
        iAgeTimer = nullptr;
    }
    iAgeCheck = nullptr;
    if (!aMessage.isEmpty())
        iPending.append(aMessage);
    while (!iPending.isEmpty())
        Log(false);
}

void LoggerWorker::onLogMessage(const QByteArray& aMessage)
{
    if (!iRunning || aMessage.isEmpty())
        return;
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
// Appends the bytes to the file (created when missing) and gives its size
// afterwards; -1 when it cannot be opened. Plain system calls: this runs for
// every batch.
qint64 AppendToFile(const QString& path, const QByteArray& bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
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
    struct stat st;
    const qint64 size = ::fstat(fd, &st) == 0 ? qint64(st.st_size) : 0;
    ::close(fd);
    return size;
}
}

void LoggerWorker::Log(bool scheduleNext)
{
    if (iPending.isEmpty())
        return;
    qint64 size = -1;
    if (!iFileName.isEmpty())
        size = AppendToFile(iFileName, iPending.first());
    if (size >= 0) {
        const QDateTime created = FileUtilities::GetTime(iFileName, FileCreationTime, false);
        const qint64 age = created.isValid() ? created.secsTo(QDateTime::currentDateTimeUtc()) : 0;
        if (size > iTimings.rotateBytes || age > iTimings.rotateSeconds)
            Rotate();
    }
    iPending.removeFirst();
    if (!iPending.isEmpty() && scheduleNext && !iContinuationTimer)
        iContinuationTimer = RegisteredTimer::singleShot(0, this, SLOT(onLog()));
}

void LoggerWorker::Rotate()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString rotated = RotatedName(iFileName, now);
    const QString rotatedPath = QFileInfo(iFileName).dir().filePath(rotated);
    // A failed rename (for instance a rotated file of that second exists
    // already) keeps the current file; it is tried again after the next batch.
    if (QFileInfo::exists(rotatedPath) || !QFile::rename(iFileName, rotatedPath))
        return;
    QFile file(iFileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return;
    QByteArray first = now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")).toUtf8();
    first += QStringLiteral("continued from %1").arg(rotated).toUtf8();
    first += '\n';
    file.write(first);
    file.close();
    FileUtilities::SetTime(iFileName, now, FileCreationTime, false);
    RemoveOldCopies(iFileName, iTimings.folderBytes);
}
