#pragma once

#include <QtGlobal>

// The durations of the download cache and its items. Tests shorten them;
// the defaults are the production values.
struct CacheTimings {
    int ProgressIntervalMs = 1000;       // progress watchdog of a request
    qint64 StallAfterMs = 61000;         // more than 60 s without data
    qint64 TimeoutAfterMs = 301000;      // more than 300 s without data
    int ResendDelayMs = 10000;           // delay of a resumed request
    int ChunkFailedResendDelayMs = 3000; // the same after a failed chunk
    int HeadTimeoutMs = 60000;           // last-modified HEAD check
    int CancelRetryMs = 100;             // cancelling during a validation
    unsigned ValidationPauseMs = 20;     // whole-file validation: work, then rest
    int StatusWriteRetryMs = 60000;      // retry of a failed status-file write
    int StatusProgressIntervalMs = 1000; // status-file writes as downloaded data lands
};
