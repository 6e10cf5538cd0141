#pragma once

#include "Logger.h"
#include "VorlixCaretakerBaseExport.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class LoggerLink;
class QTimer;

// Appends the batches of formatted log lines it is handed to the log file, on
// the "logging thread". The file is opened, written and closed once per batch.
// After a write the file is rotated when it is larger than rotateBytes or
// older than rotateSeconds: it is renamed to
// "<base>-yyyy-MM-dd_hh-mm-ss.<suffix>" in the same folder (a further copy
// made in the same second gets "-2", "-3", ... before the suffix; a rename
// never replaces an existing file) and a new file starts with the one line
// "<time stamp>continued from <rotated name>" (the time stamp
// "yyyy-MM-dd hh:mm:ss.zzz" directly followed by the text, none of the
// fields of an ordinary line). A writer never gives a copy's name twice,
// also when the earlier copy of that name is gone.
//
// The log file and its rotated copies together never hold more than
// folderBytes: before anything is appended, the oldest copies are removed
// until it fits. Oldest by the chain of first lines (the log file continues
// the newest copy, and so on back), which holds when the clock was set back
// between two copies; copies that chain does not reach are older still, and
// go first, in the order of the time and number in their names. The chain
// also reads the first lines some earlier versions wrote, with the fields
// "|10|Information|LoggerWorker::Rotate|" before "continued from". Other
// files of the folder are neither counted nor touched.
//
// When the file is past rotateBytes and the rename is refused, the file is
// kept as it is and stops growing: it gets one Warning line saying so and
// every later batch is dropped, until a rotation succeeds (it is tried again
// before each batch; a worker that starts on such a file tries it before its
// first batch). The same holds when a batch does not fit into folderBytes
// even without copies (copies that cannot be removed): it is dropped, with
// one line while that lasts. Those Warning lines pass the level mask of the
// link (see SetLink) like every line: without the Warning bit they are not
// written.
//
// Nothing here writes log lines through the Logger: the agent may hold the
// Logger locks while it waits for this worker.
//
// While it runs (from onStartWorker to onStopWorker) the worker also keeps
// the agent's hand-off-by-age timer: every flushTimerMs it calls the age
// check of its link to the agent, on the logging thread.
//
// A worker the agent has given up (see LoggerLink) writes nothing more once
// it gets back from the write under way: it drops what it was handed and
// only appends the one line the agent left it, when that fits the folder's
// limit, without looking at the copies again.
//
// During a stop it begins a batch, and that line, only when it can end by
// the stop's end at the pace of its last writes (see LoggerLink): it times
// every batch it writes.
class VORLIXCARETAKERBASE_EXPORT LoggerWorker : public QObject
{
    Q_OBJECT

public:
    explicit LoggerWorker(const QString& fileName, const LoggerTimings& timings = LoggerTimings());
    ~LoggerWorker() override;

    // Writes the oldest pending batch; with scheduleNext a further pending
    // batch is written in the next pass of the event loop.
    void Log(bool scheduleNext);

    // The name a log file gets when it is rotated at the given time; the
    // number tells the copies of one second apart (1: none, 2: "-2", ...).
    static QString RotatedName(const QString& fileName, const QDateTime& time, int number = 1);

    // The link to the agent: told of every batch finished (written, or
    // dropped: a file that takes nothing, a batch handed on after the stop)
    // and of the stop; its age check is what the age timer calls. Set
    // before the worker moves to its thread; without one the worker has no
    // age timer.
    void SetLink(std::shared_ptr<LoggerLink> link) { iLink = std::move(link); }

public slots:
    void onStartWorker();
    void onStopWorker(const QByteArray& aMessage);
    void onLogMessage(const QByteArray& aMessage);
    void onLog();

private:
    // A rotated copy of the log file.
    struct Copy
    {
        QString path;
        qint64 size = 0;
        QString stamp; // "yyyy-MM-dd_hh-mm-ss" of its name
        int number = 1;
    };
    // Lists the rotated copies, oldest first, and their total (reads the
    // first line of the log file and of the copies on its chain).
    void ListCopies();
    // Removes the oldest copies until a file of currentSize can take adding
    // more bytes within folderBytes; false when it cannot.
    bool MakeRoom(qint64 currentSize, qint64 adding);
    // Appends within folderBytes; the file's size afterwards, or -1 when
    // nothing was written (*noRoom tells whether for want of room).
    qint64 Append(const QByteArray& bytes, bool* noRoom = nullptr);
    void Write(const QByteArray& batch);
    // Renames the file aside and starts the new one; true when done or when
    // there was no file to rename.
    bool Rotate();
    // Writes the one line that says why the file stopped growing.
    void NoteStop(const QString& text);
    QString RenameRefused() const;
    // True when the agent has given this worker up: then drops everything
    // pending and appends the line the agent left.
    bool GivenUp();
    // Whether the oldest pending batch is to be written (see LoggerLink::Start).
    bool Begin();
    // How long a write takes now: the longest of the last kPaceWrites.
    qint64 Pace() const;

    static constexpr int kPaceWrites = 4;

    QList<QByteArray> iPending;
    QString iFileName;
    QByteArray iEncodedName; // the file name as the file system takes it
    bool iRunning = false;
    QTimer* iContinuationTimer = nullptr;
    QTimer* iAgeTimer = nullptr;
    std::shared_ptr<LoggerLink> iLink;
    LoggerTimings iTimings;
    QList<Copy> iCopies;        // as last listed or changed here, oldest first
    qint64 iCopiesBytes = 0;    // their total; only ever too high (copies removed by others)
    bool iBlocked = false;      // past rotateBytes and the rotation was refused
    bool iStopNoted = false;    // the line saying the file stopped growing is written
    QString iLastStamp;         // the time and number in the name of the last copy made
    int iLastNumber = 0;
    QString iRefusedName;       // the copy name of the last refused rotation
    QString iRefusedReason;     // and the system's reason
    qint64 iWriteMs[kPaceWrites] = {}; // how long the last batches took to write
    int iNextWrite = 0;
};
