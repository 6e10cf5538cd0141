#pragma once

#include "Logger.h"
#include "LoggerDefs.h"
#include "LoggerLink.h"
#include "RecursiveLock.h"
#include "VorlixCaretakerBaseExport.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

class IErrorReporter;
class LoggerWorker;
class RegisteredThread;

// The working half of the Logger: holds the mask, the buffer of formatted
// lines, the error reporter and the log file name, formats lines, builds
// report ids and hands batches to the LoggerWorker on the "logging thread".
//
// What it has handed to the writer and the writer has not yet finished is
// counted (the queue); a batch that would take it past queueBytes is not
// handed on but dropped, and so is every later one until the writer has
// finished everything it was handed. The next batch then begins with one
// Warning line (function "LoggerAgent::HandOff"): "<n> lines (<bytes> bytes)
// logged between <time> and <time> were dropped: the log folder did not take
// them in time". Like every line it is written only when the mask has its
// level bit (Warning); without it the count ends there, unsaid. A thread
// that logs thus never waits for the file system, and the lines waiting for
// a stalled folder take at most queueBytes.
//
// A stop (StopLogging, a switch to another file, the final stop) is bounded
// as a whole, whatever the log folder does: it gives the writer stopWriteMs
// (of the LoggerTimings) to write everything it was handed and the stop's
// own lines, then waits for the logging thread at most stopWaitMs more. It
// never goes past its end: stopWriteMs + stopWaitMs after its start, or
// earlier when the caller's deadline comes first (the program's end gives
// the stop what is left of its own bound). Meanwhile the writer begins a
// batch only when, at the pace of its last writes, that batch and then one
// more line can end by the stop's end (see LoggerLink); when they cannot,
// it is given up at once. A writer that has not answered within its
// stopWriteMs (a slow folder, or one that stopped answering) is given up
// too. A given-up writer's lines that it has not begun to write are
// counted as dropped like those above, and the same Warning line says so:
// the next writer's first batch after a switch, and after the final stop
// the given-up writer itself once its write under way returns, when that
// line can still end by the time the stop returns (its end, or stopWaitMs
// after the give-up when that comes first; nothing is begun after it: the
// program's process ends then, and a write under way would keep it). A
// thread that has not ended by then is neither waited for any longer nor
// destroyed while it runs.
//
// A stop holds no lock that a line takes while it waits: a thread that logs
// meanwhile never waits for it. Lines logged during a switch are kept for
// the new writer; after the final stop they are dropped. Starts, switches
// and stops are serialised by a lock of their own (one at a time).
//
// Nothing of it is bound to the thread that created it: the logging thread
// object has no parent, and the hand-off-by-age timer is the writer's, on the
// logging thread. Any thread may log first, start, switch or stop the writer
// (one at a time), including a plain
// std::thread without an event loop.
class VORLIXCARETAKERBASE_EXPORT LoggerAgent : public QObject
{
    Q_OBJECT

public:
    LoggerAgent(int level, QObject* parent, const LoggerTimings& timings = LoggerTimings());
    ~LoggerAgent() override;

    int Level() const { return iLevel->load(std::memory_order_relaxed); }
    void SetLevel(int level) { iLevel->store(level, std::memory_order_relaxed); }

    // Formats and buffers one line; false when it was dropped (agent lock not
    // obtained in time, or logging has stopped).
    bool DoLog(unsigned code, const char* function, const char* levelWord, const QString& text);

    // Accepts one line of the given level (a single LoggerDefs bit) when the
    // mask has it: buffers it and, for Error and Exception, reports it (the
    // report id of an Error line is built as the type says).
    void Log(int level, unsigned code, const char* function, const QString& text,
             LoggerDefs::ExtraErrorInfoType type = LoggerDefs::NoExtraInfo);

    void StoreIntExtras(int a, int b);
    void StoreFirstInt(int a);
    void StoreExtraText(const QString& extra);
    void StoreHexExtras(unsigned x, unsigned y);

    // The report id of an Error line of the given kind, from the stored extras.
    QString ReportId(unsigned code, LoggerDefs::ExtraErrorInfoType type) const;

    bool ResetLoggingLevel(int newMask, unsigned code, const char* function, const QString& text);

    void SetErrorReporter(IErrorReporter* reporter);
    IErrorReporter* ErrorReporter() const;
    void SetStackTrace(bool enabled);

    void SetLoggerFileName(const QString& path);
    const QString& LoggerFileName() const { return iLogFileName; }
    void StartThread();
    // Stops the writer (see above); done by aDeadline when that comes before
    // the stop's own bound.
    void StopLogging(const QDeadlineTimer& aDeadline = QDeadlineTimer(QDeadlineTimer::Forever));
    // Hands the buffer to the writer and waits, at most waitMs, until the
    // writer has finished everything handed to it so far (see Logger::Flush).
    bool Flush(int waitMs);
    // Final stop: buffers the last line (Information, function
    // "Logger::StopLogging", when the mask has that bit; %1 in the format is
    // the file name), writes everything, stops the writer and drops every
    // later line; done by aDeadline as StopLogging says.
    void Shutdown(const QString& lastLineFormat,
                  const QDeadlineTimer& aDeadline = QDeadlineTimer(QDeadlineTimer::Forever));

    // Called by the writer's timer on the logging thread: hands the buffer on
    // when its newest line is older than the quiet time. Never waits for the
    // agent lock (the logging thread must never wait for a lock a stop may
    // hold); when the lock is taken the next tick tries again.
    void HandOffIfQuiet();

signals:
    void logMessage(const QByteArray& aMessage);
    void stopWorker(const QByteArray& aMessage);

private:
    void AppendLine(unsigned code, const char* function, const char* levelWord, const QString& text);
    // Hands the buffer on, behind the line about dropped lines when some
    // were; drops it when the queue cannot take it.
    void HandOff();
    void Drop();
    // Whether the line about dropped lines is to be written: lines were
    // dropped and the mask has the Warning bit. Without the bit the count
    // is forgotten, as that line would be discarded.
    bool DropNoteDue();
    QByteArray DropNote() const;
    // The lines the buffer holds, with those the note before it would say
    // were dropped.
    LoggerLink::Lines BufferLines() const;
    // Counts lines as dropped.
    void AddDropped(const LoggerLink::Lines& lines);

    mutable RecursiveLock iMutex;
    // Serialises starting, switching and stopping the writer; taken before
    // iMutex, never by a line.
    std::recursive_mutex iControl;
    // Shared with the links to the writers, whose own lines pass it too.
    std::shared_ptr<std::atomic<int>> iLevel;
    int iFirstInt = -1;
    int iSecondInt = -1;
    QString iExtraText;
    QString iFirstHex;
    QString iSecondHex;
    std::atomic<IErrorReporter*> iErrorReporter{nullptr};
    RegisteredThread* iLoggingThread = nullptr;
    QString iLogFileName;
    QByteArray iBuffer;
    LoggerWorker* iWorker = nullptr;
    bool iStackTrace = false;
    bool iFlushAtOnce = false;
    qint64 iOldestLineMs = 0; // of the lines in the buffer
    qint64 iNewestLineMs = 0;
    std::shared_ptr<LoggerLink> iLink; // to the current writer; shared with it
    qint64 iDroppedLines = 0; // dropped since the last line that said so
    qint64 iDroppedBytes = 0;
    qint64 iDroppedFromMs = 0; // time of the first and the last of them
    qint64 iDroppedToMs = 0;
    std::atomic<bool> iStopped{false};
    LoggerTimings iTimings;
};
