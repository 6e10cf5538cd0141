#pragma once

#include "JobItem.h"
#include "ProgressData.h"

#include <QByteArray>
#include <QList>

class QDomElement;

// Reads a device's progress reply ("progress" root, read as a DOM document
// without namespace processing) or progress-update reply ("progressupdate"
// root, read with the streaming reader) into a ProgressData and a job list.
// Both read what BoundedXmlReader checked (the DOM its CheckedText()): a
// reply beyond its bounds, one that declares entities or a document type
// with an internal subset, or one with bytes that are no characters of its
// encoding, is not valid.
//
// A reply that is not valid changes nothing: the report and the job list
// keep what they held before (the defaults and no jobs for a full reply; the
// previous report and no jobs for an update). Numbers that are absent, not
// numbers, negative for an unsigned field or out of range read as 0.
class ProgressDataParser
{
public:
    // The largest reply read: the DOM reader holds some 60 times a
    // document's size, and real replies hold a few kilobytes per job.
    static constexpr qint64 kMaxReplyBytes = 2 * 1024 * 1024;

    // Parses a full progress reply.
    explicit ProgressDataParser(const QByteArray& aReply);
    // Parses a progress-update reply; the previous report stays when the
    // update is not valid.
    ProgressDataParser(const ProgressData& aPrevious, const QByteArray& aReply);

    void Parse(const QByteArray& aReply);
    void ParseUpdate(const QByteArray& aReply);

    const ProgressData& GetReport() const { return iReport; }
    const QList<JobItem>& GetJobs() const { return iJobs; }

private:
    ProgressData iReport;
    QList<JobItem> iJobs;
};
