/*
 * Writes a device's report and jobs as two XML documents, both built in the constructor. The
 * device-wide one comes straight from a QXmlStreamWriter, with StateWord choosing the state. The
 * job document is first written with a mark as its content, and the elements made by JobElement
 * then replace that mark. The detour is needed because each job's context is already markup, which
 * the writer would escape if it were passed as text.
 */
#include "ProtocolAdapter.h"

#include "Log.h"
#include "MakerNames.h"

#include <QXmlStreamWriter>

namespace
{
const char* const kFunction = "ProtocolAdapter::ProtocolAdapter";
// An array and not a pointer, so that sizeof yields the length: 7 bytes with the terminator, 6 to
// replace. It holds no character that the writer would escape.
const char kJobsMark[] = "[JOBS]";

QString DocumentNamespace()
{
    return QString::fromLatin1(RVL_GLOBALS::gDeviceNamespacePrefix) + QStringLiteral("1.0");
}

// An idle device reports the result of its last reply as its state, or "waiting" when that is
// empty. A busy one becomes "processing".
QString StateWord(const ProgressData& aReport)
{
    switch (aReport.iProgressState) {
    case ProgressData::Rebooting:
        return QStringLiteral("rebooting");
    case ProgressData::Busy:
        return QStringLiteral("processing");
    case ProgressData::Idle:
        return aReport.iResult.isEmpty() ? QStringLiteral("waiting") : aReport.iResult;
    }
    // Reached only if the state holds a value outside the three enumerators.
    return QStringLiteral("error");
}

QByteArray StatusWord(const JobItem& aJob)
{
    switch (aJob.iJobStatus) {
    case JobItem::Pending:
        return QByteArrayLiteral("pending");
    case JobItem::Started:
        return QByteArrayLiteral("in-progress");
    case JobItem::Finished:
        // The status code counts only for finished jobs, and both ends of the range are included:
        // 10000 and 10099 give "success", 9999 and 10100 give "error".
        return aJob.iJobStatusCode >= 10000 && aJob.iJobStatusCode <= 10099 ? QByteArrayLiteral("success")
                                                                              : QByteArrayLiteral("error");
    }
    RD_WARNING_AS(kFunction, QStringLiteral("Encountered unsupported 'jobstatus'."));
    return QByteArrayLiteral("error");
}

// One "job" element: <job id=".." status=".." statuscode=".." starttime=".."
// endtime=".." progress=".." eta="..">context</job>. The values are numbers
// and fixed words; the context is the device's serialised element.
QByteArray JobElement(const JobItem& aJob)
{
    QByteArray element;
    // Only an estimate to save reallocations: the array still grows if the UTF-8 context takes
    // more bytes than the string has characters.
    element.reserve(160 + aJob.iContext.size());
    element += "<job id=\"";
    element += QByteArray::number(aJob.iId);
    element += "\" status=\"";
    element += StatusWord(aJob);
    element += "\" statuscode=\"";
    element += QByteArray::number(aJob.iJobStatusCode);
    element += "\" starttime=\"";
    element += QByteArray::number(aJob.iStartTime);
    element += "\" endtime=\"";
    element += QByteArray::number(aJob.iEndTime);
    element += "\" progress=\"";
    element += QByteArray::number(aJob.iProgress);
    element += "\" eta=\"";
    element += QByteArray::number(aJob.iEta);
    element += "\">";
    // Appended without escaping, so the context must already be well-formed markup; an empty one
    // leaves the job element empty.
    element += aJob.iContext.toUtf8();
    element += "</job>";
    return element;
}
} // namespace

ProtocolAdapter::ProtocolAdapter(const ProgressData& aReport, const QList<JobItem>& aJobs)
{
    RD_TRACE_AS(kFunction, QStringLiteral("number of jobs %3").arg(aJobs.size()));

    {
        QXmlStreamWriter writer(&iJobProgress);
        writer.setAutoFormatting(true);
        writer.writeStartDocument();
        writer.writeStartElement(QStringLiteral("jobprogress"));
        writer.writeAttribute(QStringLiteral("xmlns"), DocumentNamespace());
        writer.writeAttribute(QStringLiteral("deviceid"), aReport.iMUID);
        writer.writeAttribute(QStringLiteral("progress"), QString::number(aReport.iProgress));
        writer.writeAttribute(QStringLiteral("devicestatuschanged"), QString::number(aReport.iDeviceStatusChanged));
        writer.writeAttribute(QStringLiteral("state"), StateWord(aReport));
        writer.writeAttribute(QStringLiteral("eta"), QString::number(aReport.iEta));
        writer.writeEndElement();
        writer.writeEndDocument();
    }

    // The inner scope ends the writer's life before the array it writes to is edited below.
    QByteArray status;
    {
        QXmlStreamWriter writer(&status);
        writer.setAutoFormatting(true);
        writer.writeStartDocument();
        writer.writeStartElement(QStringLiteral("jobstatus"));
        writer.writeAttribute(QStringLiteral("xmlns"), DocumentNamespace());
        writer.writeAttribute(QStringLiteral("deviceid"), aReport.iMUID);
        writer.writeAttribute(QStringLiteral("rescue"), QStringLiteral("false"));
        writer.writeCharacters(QString::fromLatin1(kJobsMark));
        writer.writeEndElement();
        writer.writeEndDocument();
    }

    QByteArray jobs;
    for (const JobItem& job : aJobs)
        jobs += JobElement(job);

    // The jobs go where the writer put the mark: the element's content, which
    // follows every attribute. A device id holding the mark's text stays as
    // it is.
    const int mark = status.lastIndexOf(kJobsMark);
    // With no jobs the mark is replaced by nothing, so it does not remain in the document.
    if (mark >= 0)
        status.replace(mark, int(sizeof(kJobsMark) - 1), jobs);
    iJobStatus = status;
}
