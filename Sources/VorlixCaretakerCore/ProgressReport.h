#pragma once

#include "VorlixCaretakerCoreExport.h"

#include <QByteArray>
#include <QString>

// One job-status, job-progress or proxy-status document condensed into
// counts, byte totals, an estimated time, a whole percentage and a few flags.
//
// The kind (iType) is decided from the raw bytes before any XML is read:
// J = "<jobstatus", P = "<jobprogress", X = "<proxystatus".
//   0 kNoReport                 none of them
//   1 kJobStatusReport          J, not X
//   2 kJobProgressReport        P, not J
//   3 kJobAndProxyStatusReport  J and X
//   4 kProxyStatusReport        only X
// Elements are matched on their local names, case-sensitively; status words
// ignoring case. Numbers that are missing or not decimal read as 0; the eta
// sum saturates instead of overflowing. Malformed XML ends the reading; what
// was gathered stays. Nothing is reported to the caller.
class VORLIXCARETAKERCORE_EXPORT ProgressReport
{
public:
    enum ReportType
    {
        kNoReport = 0,
        kJobStatusReport = 1,
        kJobProgressReport = 2,
        kJobAndProxyStatusReport = 3,
        kProxyStatusReport = 4
    };

    ProgressReport();
    // aPendingInProgress: a job whose status is pending counts as in progress
    // (job-status documents only).
    ProgressReport(const QByteArray& aDocument, bool aPendingInProgress);

    qint32 iType;
    qint32 iJobCount;
    qint32 iFinishedJobCount;
    QString iDeviceStatusChanged;
    QString iTriggerRequested;
    quint64 iBytesToDownload;
    quint64 iBytesDownloaded;
    quint64 iEta; // milliseconds
    qint32 iProgress; // whole percent
    bool iInProgress;
    bool iWaiting;
    bool iRebooting;
};
