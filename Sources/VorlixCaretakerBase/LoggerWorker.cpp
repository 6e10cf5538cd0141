#include "LoggerWorker.h"

#include "FileUtilities.h"
#include "RegisteredTimer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

void LoggerWorker::onStartWorker()
{
    iRunning = true;
}

void LoggerWorker::onStopWorker(const QByteArray& aMessage)
{
    iRunning = false;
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

void LoggerWorker::Log(bool scheduleNext)
{
    if (iPending.isEmpty())
        return;
    QFile file(iFileName);
    if (!iFileName.isEmpty() && file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        file.write(iPending.first());
        const qint64 size = file.size();
        file.close();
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
}
