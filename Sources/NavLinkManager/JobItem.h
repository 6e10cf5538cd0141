#pragma once

#include <QString>

// One job of a device's progress reply. iContext holds the job's whole
// "context" element as XML text (full replies only).
struct JobItem
{
    enum EJobStatus : qint32
    {
        Pending = 0,
        Started = 1,
        Finished = 2
    };

    quint32 iId = 0;
    EJobStatus iJobStatus = Pending;
    qint32 iJobStatusCode = 0;
    QString iJobStatusText;
    quint64 iStartTime = 0;
    quint64 iEndTime = 0;
    quint32 iProgress = 0;
    quint32 iEta = 0;
    QString iContext;
};
