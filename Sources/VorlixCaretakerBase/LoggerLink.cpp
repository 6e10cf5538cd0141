#include "LoggerLink.h"

#include <chrono>

namespace {
std::chrono::system_clock::time_point Deadline(int waitMs)
{
    return std::chrono::system_clock::now() + std::chrono::milliseconds(waitMs);
}
}

bool LoggerLink::Offer(qint64 size, const Lines& lines, qint64 limit, bool onlyWhenEmpty)
{
    std::lock_guard<std::mutex> locker(iMutex);
    if (iBytes > 0 && (onlyWhenEmpty || iBytes + size > limit))
        return false;
    iUnfinished.push_back(Batch{size, lines});
    iBytes += size;
    ++iHanded;
    return true;
}

void LoggerLink::Count(qint64 size, const Lines& lines)
{
    std::lock_guard<std::mutex> locker(iMutex);
    iUnfinished.push_back(Batch{size, lines});
    iBytes += size;
    ++iHanded;
}

bool LoggerLink::Empty()
{
    std::lock_guard<std::mutex> locker(iMutex);
    return iBytes == 0;
}

quint64 LoggerLink::Handed()
{
    std::lock_guard<std::mutex> locker(iMutex);
    return iHanded;
}

bool LoggerLink::WaitFinished(quint64 count, int waitMs)
{
    const auto deadline = Deadline(waitMs);
    std::unique_lock<std::mutex> locker(iMutex);
    return iChanged.wait_until(locker, deadline, [&] { return iDone >= count; });
}

bool LoggerLink::WaitStopped(int waitMs)
{
    const auto deadline = Deadline(waitMs);
    std::unique_lock<std::mutex> locker(iMutex);
    return iChanged.wait_until(locker, deadline, [&] { return iStopped; });
}

LoggerLink::Lines LoggerLink::Abandon(const std::function<QByteArray(const Lines&)>& note)
{
    ClearAgeCheck();
    std::lock_guard<std::mutex> locker(iMutex);
    iAbandoned = true;
    Lines dropped;
    bool first = true;
    for (auto batch = iUnfinished.cbegin(); batch != iUnfinished.cend(); ++batch) {
        // The batch whose write is under way ends when the folder answers.
        if (batch == iUnfinished.cbegin() && iStarted)
            continue;
        dropped.count += batch->lines.count;
        dropped.bytes += batch->lines.bytes;
        if (first || batch->lines.fromMs < dropped.fromMs)
            dropped.fromMs = batch->lines.fromMs;
        if (first || batch->lines.toMs > dropped.toMs)
            dropped.toMs = batch->lines.toMs;
        first = false;
    }
    iNote = note(dropped);
    return dropped;
}

void LoggerLink::SetAgeCheck(std::function<void()> check)
{
    std::lock_guard<std::mutex> locker(iAgeMutex);
    iAgeCheck = std::move(check);
}

void LoggerLink::ClearAgeCheck()
{
    std::lock_guard<std::mutex> locker(iAgeMutex);
    iAgeCheck = nullptr;
}

bool LoggerLink::Start()
{
    std::lock_guard<std::mutex> locker(iMutex);
    if (iAbandoned)
        return false;
    iStarted = true;
    return true;
}

void LoggerLink::Finished(qint64 size)
{
    {
        std::lock_guard<std::mutex> locker(iMutex);
        if (!iUnfinished.empty())
            iUnfinished.pop_front();
        iBytes -= size;
        ++iDone;
        iStarted = false;
    }
    iChanged.notify_all();
}

void LoggerLink::Stopped()
{
    {
        std::lock_guard<std::mutex> locker(iMutex);
        iStopped = true;
    }
    iChanged.notify_all();
}

bool LoggerLink::Abandoned()
{
    std::lock_guard<std::mutex> locker(iMutex);
    return iAbandoned;
}

QByteArray LoggerLink::TakeNote()
{
    std::lock_guard<std::mutex> locker(iMutex);
    QByteArray note;
    note.swap(iNote);
    return note;
}

void LoggerLink::CheckAge()
{
    std::lock_guard<std::mutex> locker(iAgeMutex);
    if (iAgeCheck)
        iAgeCheck();
}
