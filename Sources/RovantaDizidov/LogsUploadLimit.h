#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// The log upload's daily limit: after five successful uploads a further one
// waits until 24 hours (86400 s) have passed since the last one. The count
// and the time of the last success are kept in prefs.ini ([Environment]
// LogsUploadLimit and LogsUploadedTime, the time as local
// "dd/MM/yyyy-hh:mm:ss"); the limit applies only when both are stored.
// A stored time that does not parse, or that lies in the future, counts as
// expired: it can never lock uploads out for good.
class LogsUploadLimit
{
public:
    static constexpr int kUploads = 5;
    static constexpr qint64 kWindowSeconds = 86400;
    static constexpr const char* kTimeFormat = "dd/MM/yyyy-hh:mm:ss";

    enum class Decision
    {
        Go,         // upload; the count stays as it is
        ResetAndGo, // store a count of 0 at once, then upload
        Refuse,     // five uploads within the last 24 hours
    };

    struct Verdict
    {
        Decision decision = Decision::Go;
        // Seconds since the last success as stored (whole seconds), or -1
        // when no limit applies or the stored time was unusable.
        qint64 elapsed = -1;
    };

    // aCount, aTime: the stored texts, nothing when the key is missing.
    static Verdict Check(const std::optional<QString>& aCount, const std::optional<QString>& aTime,
                         const QDateTime& aNow);
    // The count to store after a success: 1 when none (or no number, or one
    // out of 0..4) is stored, else one more.
    static int NextCount(const std::optional<QString>& aCount);
    static QString FormatTime(const QDateTime& aTime);
};
