#pragma once

#include "VorlixCaretakerBaseExport.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// What ties one writer (the LoggerWorker on the logging thread) to the agent
// that hands it batches, held by both: the batches handed on and not yet
// finished (written, or dropped by the writer), the writer's answer to its
// stop, the agent's hand-off-by-age check, and the stop that gives up.
//
// A stop waits for the writer only so long. A writer inside a write to a
// slow folder, or to one that stopped answering, cannot be interrupted, nor
// its thread ended: the agent gives it up (Abandon) and goes on without it.
// From then
// on the writer writes nothing more: the batch whose write is under way is
// finished when the folder answers, every other batch it was handed is
// dropped, and the agent counts the lines of those as dropped. When the
// writer gets back it writes only the one line the agent left it (what the
// agent says about the dropped lines at the program's end), and the agent's
// age check is never called again. The writer and this link may outlive the
// agent; nothing here refers to it after Abandon or ClearAgeCheck.
//
// A stop also has an end (BeginStop), by which the writer is to be out of
// every write: the program ends then, and a write under way would keep its
// process. From then on the writer begins a batch only when that batch and
// then (when other batches wait behind it) the agent's line can end by then,
// each counted at twice the pace of its last writes (a batch may take the
// folder more requests than the writes before it); otherwise it begins
// nothing more and waits to be given up (Hold), and then writes the agent's
// line only when that can end in time at the pace of the last writes. A
// write that the folder makes slower still may end later; nothing is begun
// once the end has passed.
//
// The link also carries the agent's level mask, shared with it (it stays
// valid after the agent has gone): the writer's own lines pass it like
// every line.
//
// Standard mutexes and a condition variable, which ThreadSanitizer sees; the
// timed waits count on the system clock for the reason RecursiveLock.h gives.
class VORLIXCARETAKERBASE_EXPORT LoggerLink
{
public:
    // aMask: the agent's level mask; without one every level passes.
    explicit LoggerLink(std::shared_ptr<const std::atomic<int>> aMask = nullptr)
        : iMask(std::move(aMask))
    {
    }

    // The lines of a batch: how many, their bytes, and when the first and
    // the last of them were logged. A batch that begins with the line saying
    // that earlier lines were dropped counts those too (they would be lost
    // with it).
    struct Lines
    {
        qint64 count = 0;
        qint64 bytes = 0;
        qint64 fromMs = 0;
        qint64 toMs = 0;
    };

    // What the writer may do with the oldest batch not finished (Start).
    enum class Begin
    {
        Write,   // write it
        GivenUp, // drop it: the writer has been given up
        NoTime   // the stop's end is too near: Hold, then drop it
    };

    // --- the agent's side ------------------------------------------------
    // A stop has begun that is to end by aEnd: the writer begins only what
    // can end by then. Called again with the time the stop now returns by
    // (it has given the writer up and waits for its thread only so long).
    void BeginStop(const QDeadlineTimer& aEnd);
    // Counts a batch of size bytes as handed on; false, counting nothing,
    // when the writer has not finished everything (onlyWhenEmpty) or when it
    // would hold more than limit bytes with it (a batch alone always fits).
    bool Offer(qint64 size, const Lines& lines, qint64 limit, bool onlyWhenEmpty);
    // Counts a batch the writer must take whatever the limit (the last one).
    void Count(qint64 size, const Lines& lines);
    bool Empty();
    quint64 Handed();
    // Waits until the first count batches are finished; false after waitMs.
    bool WaitFinished(quint64 count, int waitMs);
    // Waits until the writer has answered its stop (written everything it
    // was handed); false when it has not by aUntil, or when it begins
    // nothing more for want of time (Hold) and is to be given up now.
    bool WaitStopped(const QDeadlineTimer& aUntil);
    // Gives the writer up (see above) and gives the lines of the batches it
    // was handed and has not begun to write. note is called with them while
    // the writer cannot look; what it gives is the line the writer writes
    // when it gets back (none when empty).
    Lines Abandon(const std::function<QByteArray(const Lines&)>& note);
    // The agent's hand-off-by-age check, called by the writer's timer until
    // ClearAgeCheck or Abandon (which wait for a call under way to end).
    void SetAgeCheck(std::function<void()> check);
    void ClearAgeCheck();

    // --- the writer's side (the logging thread) ---------------------------
    // Before the oldest batch not finished is written; aPaceMs is how long
    // the writer's last writes took. Write, unless the writer has been
    // given up, or unless a stop has begun and the batch, counted at twice
    // that pace, and, when other batches wait behind it, one more write
    // after it (the agent's line about those) cannot end by the stop's end.
    Begin Start(qint64 aPaceMs);
    // Whether one write of aPaceMs can end by the stop's end: always before
    // a stop, never once that end has passed.
    bool InTime(qint64 aPaceMs);
    // The writer begins nothing more (Start said NoTime): tells the stop,
    // and waits until the agent has given the writer up, at most until the
    // stop's end.
    void Hold();
    // The oldest batch not finished is finished (written or dropped).
    void Finished(qint64 size);
    // The stop is answered.
    void Stopped();
    bool Abandoned();
    // The line left by Abandon, once; empty after that and without one.
    QByteArray TakeNote();
    // Calls the agent's age check when there still is one.
    void CheckAge();
    // Whether a line of the given level (a LoggerDefs bit) passes the mask.
    bool Accepts(int aLevel) const
    {
        return !iMask || (iMask->load(std::memory_order_relaxed) & aLevel) != 0;
    }

private:
    struct Batch
    {
        qint64 size;
        Lines lines;
    };

    const std::shared_ptr<const std::atomic<int>> iMask;
    std::mutex iMutex;
    std::condition_variable iChanged;
    std::deque<Batch> iUnfinished; // oldest first
    qint64 iBytes = 0; // of the batches not finished
    quint64 iHanded = 0; // batches handed on
    quint64 iDone = 0; // batches finished
    bool iStarted = false; // the oldest batch not finished is being written
    bool iStopped = false;
    bool iAbandoned = false;
    bool iHeld = false; // the writer begins nothing more for want of time
    bool iStopping = false; // a stop has begun; it ends by iEnd
    QDeadlineTimer iEnd;
    QByteArray iNote;

    // Separate from iMutex: the age check hands batches on (Offer).
    std::mutex iAgeMutex;
    std::function<void()> iAgeCheck;
};
