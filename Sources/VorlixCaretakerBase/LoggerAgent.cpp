#include "LoggerAgent.h"

#include "IErrorReporter.h"
#include "LoggerLink.h"
#include "LoggerWorker.h"
#include "RegisteredThread.h"

#include <QDateTime>

#include <chrono>
#include <thread>

namespace
{
const char* LevelWord(int level)
{
    switch (level) {
    case LoggerDefs::Information: return "Information";
    case LoggerDefs::Error: return "Error";
    case LoggerDefs::Warning: return "Warning";
    case LoggerDefs::Trace: return "Trace";
    case LoggerDefs::Exception: return "Exception";
    case LoggerDefs::Debug: return "Debug";
    default: return nullptr;
    }
}

// Appends UTF-8 bytes without carriage returns and line feeds (in UTF-8 these
// two bytes never occur inside a multi-byte character).
void AppendWithoutBreaks(QByteArray& out, const char* data, int size)
{
    const char* end = data + size;
    const char* run = data;
    for (const char* p = data; p != end; ++p) {
        if (*p == '\r' || *p == '\n') {
            out.append(run, int(p - run));
            run = p + 1;
        }
    }
    out.append(run, int(end - run));
}

// Appends the text as UTF-8 without carriage returns and line feeds, at most
// aLimit bytes of it; a longer text is cut (at a character's end) and marked.
// Only the part that can fit is looked at, so a text of any length costs no
// more than aLimit. Plain ASCII text is copied without an intermediate
// conversion.
void AppendTextWithoutBreaks(QByteArray& out, const QString& text, int aLimit)
{
    const QChar* chars = text.constData();
    // Every UTF-16 unit gives at least one byte: no more units can fit.
    int take = qMin(text.size(), aLimit);
    if (take > 0 && take < text.size() && chars[take - 1].isHighSurrogate())
        --take;
    const int start = out.size();
    bool cut = take < text.size();
    bool ascii = true;
    for (int i = 0; i < take && ascii; ++i)
        ascii = chars[i].unicode() < 0x80;
    if (ascii) {
        out.resize(start + take);
        char* p = out.data() + start;
        for (int i = 0; i < take; ++i) {
            const char c = char(chars[i].unicode());
            if (c != '\r' && c != '\n')
                *p++ = c;
        }
        out.resize(int(p - out.data()));
    } else {
        const QByteArray utf8 = QStringView(chars, take).toUtf8();
        AppendWithoutBreaks(out, utf8.constData(), utf8.size());
        if (out.size() - start > aLimit) {
            int end = start + aLimit;
            while (end > start && (uchar(out.at(end)) & 0xC0) == 0x80)
                --end; // not inside a character
            out.resize(end);
            cut = true;
        }
    }
    if (cut) {
        out.append(" [line cut at ");
        out.append(QByteArray::number(aLimit));
        out.append(" bytes, the text had ");
        out.append(QByteArray::number(text.size()));
        out.append(" characters]");
    }
}

// "yyyy-MM-dd hh:mm:ss.zzz" of the local time at the given instant; the part
// up to the seconds is formatted once per second and per thread.
void AppendTimeStamp(QByteArray& out, qint64 msecs)
{
    thread_local qint64 cachedSecond = -1;
    thread_local QByteArray cachedText;
    const qint64 second = msecs >= 0 ? msecs / 1000 : (msecs - 999) / 1000;
    if (second != cachedSecond) {
        cachedText = QDateTime::fromSecsSinceEpoch(second).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toUtf8();
        cachedSecond = second;
    }
    const int ms = int(msecs - second * 1000);
    out.append(cachedText);
    char tail[5] = {'.', char('0' + ms / 100), char('0' + ms / 10 % 10), char('0' + ms % 10), 0};
    out.append(tail, 4);
}
}

LoggerAgent::LoggerAgent(int level, QObject* parent, const LoggerTimings& timings)
    : QObject(parent)
    , iLevel(std::make_shared<std::atomic<int>>(level))
    , iTimings(timings)
{
}

LoggerAgent::~LoggerAgent()
{
    StopLogging();
}

void LoggerAgent::AppendLine(unsigned code, const char* function, const char* levelWord, const QString& text)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const int functionLength = function ? int(qstrlen(function)) : 0;
    if (iBuffer.capacity() < iTimings.batchBytes + 1024)
        iBuffer.reserve(iTimings.batchBytes + 1024);
    if (iBuffer.isEmpty())
        iOldestLineMs = now;
    AppendTimeStamp(iBuffer, now);
    iBuffer.append('|');
    char digits[10];
    int first = int(sizeof(digits));
    do {
        digits[--first] = char('0' + code % 10);
        code /= 10;
    } while (code != 0);
    iBuffer.append(digits + first, int(sizeof(digits)) - first);
    iBuffer.append('|');
    iBuffer.append(levelWord);
    iBuffer.append('|');
    if (function)
        AppendWithoutBreaks(iBuffer, function, functionLength);
    iBuffer.append('|');
    AppendTextWithoutBreaks(iBuffer, text, iTimings.lineBytes);
    iBuffer.append('\n');
    iNewestLineMs = now;
}

bool LoggerAgent::DoLog(unsigned code, const char* function, const char* levelWord, const QString& text)
{
    if (!iMutex.tryLock(iTimings.lockWaitMs))
        return false;
    const bool accepted = !iStopped;
    if (accepted) {
        AppendLine(code, function, levelWord, text);
        if (iBuffer.size() > iTimings.batchBytes || iFlushAtOnce)
            HandOff();
    }
    iMutex.unlock();
    return accepted;
}

void LoggerAgent::HandOff()
{
    if (iWorker) {
        // Lines dropped before are said first, and only once the writer has
        // finished everything it was handed (caught up with the folder).
        const QByteArray note = DropNoteDue() ? DropNote() : QByteArray();
        if (note.isEmpty() && iBuffer.isEmpty())
            return;
        if (!iLink->Offer(note.size() + iBuffer.size(), BufferLines(), iTimings.queueBytes, !note.isEmpty())) {
            Drop();
            return;
        }
        const QByteArray batch = note.isEmpty() ? iBuffer : note + iBuffer;
        iBuffer.clear();
        iDroppedLines = 0;
        iDroppedBytes = 0;
        emit logMessage(batch);
        return;
    }
    // No writer yet: keep the lines for the first one, but only the newest
    // pendingLimitBytes of them, cut at a line end.
    if (iBuffer.size() > iTimings.pendingLimitBytes) {
        const int cut = iBuffer.indexOf('\n', iBuffer.size() - iTimings.pendingLimitBytes - 1);
        iBuffer.remove(0, cut < 0 ? iBuffer.size() : cut + 1);
    }
}

LoggerLink::Lines LoggerAgent::BufferLines() const
{
    LoggerLink::Lines lines;
    lines.count = iBuffer.count('\n') + iDroppedLines;
    lines.bytes = iBuffer.size() + iDroppedBytes;
    lines.fromMs = iDroppedLines > 0 ? iDroppedFromMs : iOldestLineMs;
    lines.toMs = iBuffer.isEmpty() ? iDroppedToMs : iNewestLineMs;
    return lines;
}

void LoggerAgent::AddDropped(const LoggerLink::Lines& lines)
{
    if (lines.count == 0)
        return;
    if (iDroppedLines == 0 || lines.fromMs < iDroppedFromMs)
        iDroppedFromMs = lines.fromMs;
    if (iDroppedLines == 0 || lines.toMs > iDroppedToMs)
        iDroppedToMs = lines.toMs;
    iDroppedLines += lines.count;
    iDroppedBytes += lines.bytes;
}

void LoggerAgent::Drop()
{
    if (iBuffer.isEmpty())
        return;
    if (iDroppedLines == 0)
        iDroppedFromMs = iOldestLineMs;
    iDroppedToMs = iNewestLineMs;
    iDroppedLines += iBuffer.count('\n');
    iDroppedBytes += iBuffer.size();
    // Emptied, its room kept for the next lines.
    iBuffer.resize(0);
}

bool LoggerAgent::DropNoteDue()
{
    if (iDroppedLines > 0 && !(Level() & LoggerDefs::Warning)) {
        iDroppedLines = 0;
        iDroppedBytes = 0;
    }
    return iDroppedLines > 0;
}

QByteArray LoggerAgent::DropNote() const
{
    QByteArray from;
    AppendTimeStamp(from, iDroppedFromMs);
    QByteArray to;
    AppendTimeStamp(to, iDroppedToMs);
    QByteArray note;
    AppendTimeStamp(note, QDateTime::currentMSecsSinceEpoch());
    note += "|30|Warning|LoggerAgent::HandOff|";
    note += QByteArray::number(iDroppedLines);
    note += iDroppedLines == 1 ? " line (" : " lines (";
    note += QByteArray::number(iDroppedBytes);
    note += " bytes) logged between " + from + " and " + to
        + " were dropped: the log folder did not take them in time\n";
    return note;
}

void LoggerAgent::Log(int level, unsigned code, const char* function, const QString& text,
                      LoggerDefs::ExtraErrorInfoType type)
{
    const char* word = LevelWord(level);
    if (!word || !(Level() & level) || iStopped)
        return;
    DoLog(code, function, word, text);
    if (level != LoggerDefs::Error && level != LoggerDefs::Exception)
        return;
    if (IErrorReporter* reporter = iErrorReporter.load()) {
        reporter->ReportError(level == LoggerDefs::Error ? ReportId(code, type) : QString::number(code),
                              text);
    }
}

void LoggerAgent::StoreIntExtras(int a, int b)
{
    iFirstInt = a;
    iSecondInt = b;
}

void LoggerAgent::StoreFirstInt(int a)
{
    iFirstInt = a;
}

void LoggerAgent::StoreExtraText(const QString& extra)
{
    iExtraText = extra;
}

void LoggerAgent::StoreHexExtras(unsigned x, unsigned y)
{
    iFirstHex = QString::number(x, 16);
    iSecondHex = QString::number(y, 16);
}

QString LoggerAgent::ReportId(unsigned code, LoggerDefs::ExtraErrorInfoType type) const
{
    const QString codeText = QString::number(code);
    // A negative int in hexadecimal is its 64-bit two's complement.
    auto hex = [](int value) { return QString::number(quint64(qint64(value)), 16); };
    switch (type) {
    case LoggerDefs::HexSecondInt:
        return QStringLiteral("%1_%2").arg(codeText, hex(iSecondInt));
    case LoggerDefs::HexSecondIntAndFirstInt:
        return QStringLiteral("%1_%2_%3").arg(codeText, hex(iSecondInt), QString::number(iFirstInt));
    case LoggerDefs::FirstInt:
        return QStringLiteral("%1_%2").arg(codeText, QString::number(iFirstInt));
    case LoggerDefs::ExtraText:
        return QStringLiteral("%1_%2").arg(codeText, iExtraText);
    case LoggerDefs::TwoHexValues:
        return QStringLiteral("%1_%2_%3").arg(codeText, iFirstHex, iSecondHex);
    default:
        return codeText;
    }
}

bool LoggerAgent::ResetLoggingLevel(int newMask, unsigned code, const char* function, const QString& text)
{
    RecursiveLocker locker(iMutex);
    iFlushAtOnce = true;
    const int current = Level();
    bool changed = true;
    if (current == LoggerDefs::kLockedLevel) {
        if (current & LoggerDefs::Information)
            DoLog(code, function, "Information", QStringLiteral("log level is 255 and cannot be reset"));
        changed = false;
    } else if (current & LoggerDefs::Information) {
        DoLog(code, function, "Information", text);
        SetLevel(newMask);
    } else {
        SetLevel(newMask);
        if (newMask & LoggerDefs::Information)
            DoLog(code, function, "Information", text);
    }
    iFlushAtOnce = false;
    return changed;
}

void LoggerAgent::SetErrorReporter(IErrorReporter* reporter)
{
    iErrorReporter.store(reporter);
}

IErrorReporter* LoggerAgent::ErrorReporter() const
{
    return iErrorReporter.load();
}

void LoggerAgent::SetStackTrace(bool enabled)
{
    RecursiveLocker locker(iMutex);
    iStackTrace = enabled;
}

void LoggerAgent::SetLoggerFileName(const QString& path)
{
    std::lock_guard<std::recursive_mutex> control(iControl);
    if (iStopped)
        return;
    if (Level() & LoggerDefs::Debug)
        DoLog(30, "LoggerAgent::SetLoggerFileName", "Debug", QStringLiteral("Enter"));
    StopLogging();
    {
        RecursiveLocker locker(iMutex);
        iLogFileName = path;
    }
    StartThread();
}

void LoggerAgent::StartThread()
{
    std::lock_guard<std::recursive_mutex> control(iControl);
    RecursiveLocker locker(iMutex);
    // No parent: a parent in another thread than the caller's is refused,
    // and the caller may be any thread.
    iLoggingThread = new RegisteredThread(nullptr, QStringLiteral("logging thread"));
    iWorker = new LoggerWorker(iLogFileName, iTimings);
    // A link of its own: what an earlier writer was handed is finished or
    // counted as dropped.
    iLink = std::make_shared<LoggerLink>(iLevel);
    iLink->SetAgeCheck([this] { HandOffIfQuiet(); });
    iWorker->SetLink(iLink);
    iWorker->moveToThread(iLoggingThread);
    connect(iLoggingThread, &QThread::started, iWorker, &LoggerWorker::onStartWorker);
    connect(iLoggingThread, &QThread::finished, iWorker, &QObject::deleteLater);
    // Queued also when the logging thread itself hands a batch on (the age
    // check): batches then reach the writer in the order they were taken.
    connect(this, &LoggerAgent::logMessage, iWorker, &LoggerWorker::onLogMessage, Qt::QueuedConnection);
    // Queued: the stop waits for the writer's answer only so long (see
    // StopLogging).
    connect(this, &LoggerAgent::stopWorker, iWorker, &LoggerWorker::onStopWorker, Qt::QueuedConnection);
    // The writer starts its hand-off-by-age timer on the logging thread.
    if (Level() & LoggerDefs::Debug)
        DoLog(30, "LoggerAgent::StartThread", "Debug", QStringLiteral("starting timer"));
    iLoggingThread->start(QThread::InheritPriority);
    // Lines kept while no writer ran go to the new one.
    if (iBuffer.size() > iTimings.batchBytes)
        HandOff();
}

void LoggerAgent::StopLogging(const QDeadlineTimer& aDeadline)
{
    std::lock_guard<std::recursive_mutex> control(iControl);
    // The stop's end: stopWriteMs for the writer, then at most stopWaitMs
    // for its write under way and its thread, and aDeadline when that comes
    // first.
    QDeadlineTimer end(qint64(iTimings.stopWriteMs) + iTimings.stopWaitMs);
    if (aDeadline < end)
        end = aDeadline;
    QDeadlineTimer writing(iTimings.stopWriteMs);
    if (end < writing)
        writing = end;
    std::shared_ptr<LoggerLink> link;
    RegisteredThread* thread = nullptr;
    bool stopping = false;
    {
        RecursiveLocker locker(iMutex);
        if (!iLoggingThread)
            return;
        thread = iLoggingThread;
        iLoggingThread = nullptr;
        link = iLink;
        // From here on the writer begins only what can end by then.
        if (link)
            link->BeginStop(end);
        if (iWorker && thread->isRunning()) {
            // The worker writes every batch and this one, and says so.
            const bool noted = DropNoteDue();
            const LoggerLink::Lines lines = BufferLines();
            if (noted)
                iBuffer.prepend(DropNote());
            iDroppedLines = 0;
            iDroppedBytes = 0;
            if (!iBuffer.isEmpty())
                link->Count(iBuffer.size(), lines);
            emit stopWorker(iBuffer);
            stopping = true;
        }
        // Those lines are the writer's now; lines logged from here on are
        // kept for a following writer (no writer takes them meanwhile).
        iBuffer.clear();
        if (iWorker)
            disconnect(this, nullptr, iWorker, nullptr);
        iWorker = nullptr;
    }
    if (link)
        link->ClearAgeCheck();

    // The wait holds no lock a line takes. The writer gets stopWriteMs,
    // however slow the folder (a write to a slow folder, or one that stopped
    // answering, cannot be cut short), or less when it finds that it cannot
    // end another batch in time.
    const bool answered = !stopping || link->WaitStopped(writing);
    // Then the thread gets stopWaitMs, never past the stop's end.
    QDeadlineTimer threadEnd(iTimings.stopWaitMs);
    if (end < threadEnd)
        threadEnd = end;
    if (!answered) {
        // Given up: what the writer has not begun to write is dropped. A
        // following writer says so; at the end, the writer itself does,
        // once its write under way returns, when that line can end before
        // this stop returns: the stop's end comes no later than the wait
        // for the thread.
        link->BeginStop(threadEnd);
        RecursiveLocker locker(iMutex);
        link->Abandon([this](const LoggerLink::Lines& dropped) {
            AddDropped(dropped);
            return iStopped && DropNoteDue() ? DropNote() : QByteArray();
        });
    }

    // The writer's timer ends with the thread (the worker is deleted there).
    // The thread is waited for also after a writer that was given up: its
    // write under way may still return meanwhile (a slow folder, or one
    // that answers again), and the line about the dropped ones then reaches
    // the file when it can end in time.
    thread->quit();
    if (thread->wait(threadEnd)) {
        delete thread;
    } else {
        // A thread object must not be destroyed while its thread runs. The
        // stopping thread may have no event loop to delete it later, so a
        // small helper thread waits for the end and deletes it then. Both
        // are left to the process's end if the thread never ends: they
        // touch nothing that the end of the program destroys.
        std::thread([thread] {
            thread->wait();
            delete thread;
        }).detach();
    }

    if (Level() & LoggerDefs::Debug)
        DoLog(30, "LoggerAgent::StopLogging", "Debug", QStringLiteral("stopping timer"));
}

void LoggerAgent::Shutdown(const QString& lastLineFormat, const QDeadlineTimer& aDeadline)
{
    std::lock_guard<std::recursive_mutex> control(iControl);
    {
        RecursiveLocker locker(iMutex);
        iStopped = true;
        if (Level() & LoggerDefs::Information)
            AppendLine(10, "Logger::StopLogging", "Information", lastLineFormat.arg(iLogFileName));
    }
    StopLogging(aDeadline);
    RecursiveLocker locker(iMutex);
    iBuffer.clear();
}

void LoggerAgent::HandOffIfQuiet()
{
    if (!iMutex.tryLock())
        return;
    if (!iStopped) {
        const bool quiet = !iBuffer.isEmpty() && QDateTime::currentMSecsSinceEpoch() - iNewestLineMs > iTimings.quietMs;
        // Dropped lines are said as soon as the writer has caught up, also
        // when nothing is logged any more.
        if (quiet || (iDroppedLines > 0 && iWorker && iLink->Empty()))
            HandOff();
    }
    iMutex.unlock();
}

bool LoggerAgent::Flush(int waitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    auto left = [&] {
        return int(qMax<qint64>(
            0,
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count()));
    };
    for (;;) {
        std::shared_ptr<LoggerLink> queue;
        quint64 handed = 0;
        bool unsaid = false;
        // Timed: a stop or a switch holds the lock while it waits for its
        // writer.
        if (!iMutex.tryLock(left()))
            return false;
        if (!iStopped && iWorker) {
            if (!iBuffer.isEmpty() || iDroppedLines > 0)
                HandOff();
            queue = iLink;
            handed = queue->Handed();
            unsaid = iDroppedLines > 0;
        }
        iMutex.unlock();
        if (!queue || !queue->WaitFinished(handed, left()))
            return false;
        // The buffer was dropped (the queue was full) and nothing says so
        // yet: the writer has caught up now, the next hand-off says it.
        if (!unsaid)
            return true;
    }
}
