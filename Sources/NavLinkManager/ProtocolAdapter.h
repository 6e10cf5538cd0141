#pragma once

#include "JobItem.h"
#include "ProgressData.h"

#include <QByteArray>
#include <QList>

// Turns a device's progress report and job list into the system's two
// job-progress documents of version 1.0: "jobprogress" (the device as a
// whole) and "jobstatus" (one "job" element per job, the job's context
// element copied in as it is). Both are complete after construction.
class ProtocolAdapter
{
public:
    ProtocolAdapter(const ProgressData& aReport, const QList<JobItem>& aJobs);

    QByteArray GetJobProgress1_0() const { return iJobProgress; }
    QByteArray GetJobStatus1_0() const { return iJobStatus; }

private:
    QByteArray iJobProgress;
    QByteArray iJobStatus;
};
