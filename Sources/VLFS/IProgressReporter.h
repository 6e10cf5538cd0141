#pragma once

#include "VLFSExport.h"

#include <QtGlobal>

// Told the progress of a copy (CopyFileThread): the bytes copied so far and
// the total, after every chunk, on the copying thread. Its answer is not used.
class VLFS_EXPORT IProgressReporter
{
public:
    virtual bool ReportProgress(qint64 copied, qint64 total) = 0;
    virtual ~IProgressReporter() = default;
};
