#pragma once

#include "Logger.h"
#include "VorlixCaretakerBaseExport.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QTimer;

// Appends the batches of formatted log lines it is handed to the log file, on
// the "logging thread". The file is opened, written and closed once per batch.
// After a write the file is rotated when it is larger than 100 MiB or older
// than one day: it is renamed to "<base>-yyyy-MM-dd_hh-mm-ss.<suffix>" in the
// same folder and a new file starts with the line
// "<time stamp>continued from <rotated name>". When the rename fails the
// current file is kept and appended to. The log file and its rotated copies
// together are kept to folderBytes: after a rotation, and when the worker
// starts, the oldest copies (by the time in their names) are removed until
// they fit. Other files of the folder are neither counted nor touched.
// Nothing here writes log lines: the agent may hold the Logger locks while it
// waits for this worker.
//
// While it runs (from onStartWorker to onStopWorker) the worker also keeps
// the agent's hand-off-by-age timer: every flushTimerMs it calls the age
// check the agent gave it, on the logging thread.
class VORLIXCARETAKERBASE_EXPORT LoggerWorker : public QObject
{
    Q_OBJECT

public:
    explicit LoggerWorker(const QString& fileName, const LoggerTimings& timings = LoggerTimings());
    ~LoggerWorker() override;

    // Writes the oldest pending batch; with scheduleNext a further pending
    // batch is written in the next pass of the event loop.
    void Log(bool scheduleNext);

    // The name a log file gets when it is rotated at the given time.
    static QString RotatedName(const QString& fileName, const QDateTime& time);
    // Removes the oldest rotated copies of the log file while the file and
    // its copies hold more than aMaximumBytes together.
    static void RemoveOldCopies(const QString& fileName, qint64 aMaximumBytes);

    // What the age timer calls; set before the worker moves to its thread.
    void SetAgeCheck(std::function<void()> check) { iAgeCheck = std::move(check); }

public slots:
    void onStartWorker();
    void onStopWorker(const QByteArray& aMessage);
    void onLogMessage(const QByteArray& aMessage);
    void onLog();

private:
    void Rotate();

    QList<QByteArray> iPending;
    QString iFileName;
    bool iRunning = false;
    QTimer* iContinuationTimer = nullptr;
    QTimer* iAgeTimer = nullptr;
    std::function<void()> iAgeCheck;
    LoggerTimings iTimings;
};
