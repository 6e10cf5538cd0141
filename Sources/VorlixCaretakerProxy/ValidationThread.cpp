/*
 * Runs a CachedItemValidator step by step on its own thread until it finishes or Abort() clears
 * the atomic iRunning flag. The result fields have no lock, so other threads may read them only
 * after the thread has finished.
 */
#include "ValidationThread.h"

#include "CachedItemValidator.h"
#include "Log.h"

#include <QDateTime>

ValidationThread::ValidationThread(const QString& aFileName, const QString& aMd5FileName,
                                   unsigned int aSleepInterval, QObject* aParent)
    : RegisteredThread(aParent, QStringLiteral("ValidationThread"))
    , iFileName(aFileName)
    , iMd5FileName(aMd5FileName)
    , iSleepInterval(aSleepInterval)
{
    RD_DEBUG(QStringLiteral("file to be valided %1 md5 file %2").arg(aFileName, aMd5FileName));
}

ValidationThread::~ValidationThread()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void ValidationThread::run()
{
    Exec();
}

void ValidationThread::Abort()
{
    // Takes effect at the next loop test, after the current step and any pause that follows it.
    iRunning = false;
}

void ValidationThread::Exec()
{
    qint64 last = QDateTime::currentMSecsSinceEpoch();
    CachedItemValidator validator(iFileName, iMd5FileName, 10240);
    bool done = false;
    while (!done && iRunning) {
        done = validator.ExecuteStep();
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // With an interval of 50, steps run until 50 ms have passed, then the thread sleeps 50 ms.
        // The clock restarts after the sleep, so the pause doesn't count as work; 0 means no
        // pauses.
        if (iSleepInterval > 0 && now - last >= qint64(iSleepInterval)) {
            msleep(iSleepInterval);
            last = QDateTime::currentMSecsSinceEpoch();
        }
    }
    // Tests done, not iRunning: an Abort() during the last step doesn't discard a completed
    // result.
    if (done) {
        iValid = validator.IsValid();
        iError = int(validator.GetError());
        if (!iValid)
            iErrorString = QStringLiteral("The validation failed with error: %1; %2, md5file: %3.")
                               .arg(iError).arg(iFileName, iMd5FileName);
        iOriginalMd5Hex = validator.OriginalMd5Hex();
        iComputedMd5Hex = validator.ComputedMd5Hex();
    } else {
        validator.Stop();
        iError = int(validator.GetError());
        iErrorString = QStringLiteral("The validation aborted: %1, md5file: %2.").arg(iFileName, iMd5FileName);
        iValid = false;
    }
}
