/*
 * Decides from two stored texts and the current time whether an upload may go, and works out the
 * count to store after it. It reads and writes no settings itself; the caller passes the texts in
 * and stores the results.
 */
#include "LogsUploadLimit.h"

#include <QLocale>

namespace {
QDateTime Parse(const QString& aText)
{
    return QLocale::c().toDateTime(aText, QLatin1String(LogsUploadLimit::kTimeFormat));
}
} // namespace

QString LogsUploadLimit::FormatTime(const QDateTime& aTime)
{
    return QLocale::c().toString(aTime, QLatin1String(kTimeFormat));
}

LogsUploadLimit::Verdict LogsUploadLimit::Check(const std::optional<QString>& aCount,
                                                const std::optional<QString>& aTime, const QDateTime& aNow)
{
    Verdict verdict;
    if (!aCount || !aTime)
        return verdict;
    bool number = false;
    int count = aCount->trimmed().toInt(&number);
    if (!number)
        count = 0;
    // Both times in whole seconds, as they are stored.
    const QDateTime now = Parse(FormatTime(aNow));
    const QDateTime last = Parse(*aTime);
    const bool usable = last.isValid() && now.isValid() && last <= now;
    verdict.elapsed = usable ? last.secsTo(now) : -1;
    const bool expired = !usable || verdict.elapsed >= kWindowSeconds;
    // With a count of 5, 86399 s give Refuse and 86400 s give Go; with a count of 3, 90000 s give
    // ResetAndGo.
    if (count >= kUploads)
        verdict.decision = expired ? Decision::Go : Decision::Refuse;
    else
        verdict.decision = expired ? Decision::ResetAndGo : Decision::Go;
    return verdict;
}

int LogsUploadLimit::NextCount(const std::optional<QString>& aCount)
{
    if (!aCount)
        return 1;
    bool number = false;
    const int count = aCount->trimmed().toInt(&number);
    // A stored 5 that Check let through after the window starts again at 1, while 4 becomes 5.
    if (!number || count < 0 || count >= kUploads)
        return 1;
    return count + 1;
}
