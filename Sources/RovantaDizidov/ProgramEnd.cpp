#include "ProgramEnd.h"

#include "Logger.h"
#include "TerminationPipe.h"

#include <atomic>

namespace {
// The end's deadline (QDeadlineTimer::deadlineNSecs); 0 before it began.
std::atomic<qint64> sEndNs{0};
} // namespace

qint64 ProgramEnd::BoundMs()
{
    const LoggerTimings timings;
    return qint64(timings.stopWriteMs) + timings.stopWaitMs;
}

QDeadlineTimer ProgramEnd::Begin()
{
    qint64 endNs = sEndNs.load();
    if (endNs == 0) {
        // Counted from the signal's arrival when one came first.
        const qint64 candidate = In(BoundMs() - qMax<qint64>(0, TerminationPipe::MsSinceFirstSignal())).deadlineNSecs();
        // The first way out sets it; a second one at the same time gets the
        // first one's.
        endNs = sEndNs.compare_exchange_strong(endNs, candidate) ? candidate : endNs;
    }
    QDeadlineTimer end;
    end.setPreciseDeadline(endNs / 1000000000, endNs % 1000000000);
    return end;
}

void ProgramEnd::StopLogging()
{
    QDeadlineTimer logEnd = Begin();
    logEnd -= kReserveMs;
    Logger::StopLogging(logEnd);
}

QDeadlineTimer ProgramEnd::In(qint64 aMs)
{
    return QDeadlineTimer(qMax<qint64>(0, aMs));
}
