#include "LoggerLink.h"

#include <chrono>

namespace {
std::chrono::system_clock::time_point Deadline(int waitMs)
{
    return std::chrono::system_clock::now() + std::chrono::milliseconds(waitMs);
}

// The same instant on the system clock, which the condition variable's
// timed wait counts on (see RecursiveLock.h); a day for no deadline.
std::chrono::system_clock::time_point Deadline(const QDeadlineTimer& aUntil)
{
    const qint64 left = aUntil.isForever() ? qint64(24) * 3600 * 1000 : aUntil.remainingTime();
    return std::chrono::system_clock::now() + std::chrono::milliseconds(left);
}
}

void LoggerLink::BeginStop(const QDeadlineTimer& aEnd)
{
    std::lock_guard<std::mutex> locker(iMutex);
    iStopping = true;
    iEnd = aEnd;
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

bool LoggerLink::WaitStopped(const QDeadlineTimer& aUntil)
{
    const auto deadline = Deadline(aUntil);
    std::unique_lock<std::mutex> locker(iMutex);
    iChanged.wait_until(locker, deadline, [&] { return iStopped || iHeld; });
    return iStopped;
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
    iChanged.notify_all(); // a writer in Hold goes on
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

LoggerLink::Begin LoggerLink::Start(qint64 aPaceMs)
{
    std::lock_guard<std::mutex> locker(iMutex);
    if (iAbandoned)
        return Begin::GivenUp;
    // The batch at twice the pace: the folder may take it as more requests
    // than the writes before it (a FUSE folder takes a write that crosses a
    // page of the file as two). Then, when others wait behind it, the
    // agent's line about those as dropped, at the pace the batch may set.
    const qint64 needed = (iUnfinished.size() > 1 ? 4 : 2) * aPaceMs;
    if (iStopping && (iEnd.hasExpired() || iEnd.remainingTime() < needed))
        return Begin::NoTime;
    iStarted = true;
    return Begin::Write;
}

bool LoggerLink::InTime(qint64 aPaceMs)
{
    std::lock_guard<std::mutex> locker(iMutex);
    return !iStopping || (!iEnd.hasExpired() && iEnd.remainingTime() >= aPaceMs);
}

void LoggerLink::Hold()
{
    std::unique_lock<std::mutex> locker(iMutex);
    iHeld = true;
    iChanged.notify_all();
    const auto deadline = Deadline(iEnd);
    iChanged.wait_until(locker, deadline, [&] { return iAbandoned; });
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
