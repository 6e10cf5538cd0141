#pragma once

#include "VorlixCaretakerCoreExport.h"

#include <QString>

// Questions about a job-status or job-progress document. The value of a
// "job" element is its "status", of a "jobprogress" element its "state";
// words are compared ignoring case. Malformed XML answers false.
class VORLIXCARETAKERCORE_EXPORT JobStatus
{
public:
    JobStatus() = delete;

    // Some job is pending, in-progress or processing.
    static bool JobInProgress(const QString& aDocument);
    // Some job failed (error).
    static bool JobError(const QString& aDocument);
    // The document is complete and every element in it is a job whose value
    // is success (a "jobstatus" root has none, so a job-status document is
    // never a success).
    static bool JobSuccess(const QString& aDocument);
};
