/*
 * Builds the job-status XML in memory with one forward-only stream writer, so the order of the
 * calls is the order of the document.
 */
#include "JobStatusDocument.h"

#include <QXmlStreamWriter>

QByteArray JobStatusDocument::Write(const Values& aValues)
{
    QByteArray data;
    QXmlStreamWriter writer(&data);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("jobstatus"));
    writer.writeAttribute(QStringLiteral("deviceid"), aValues.deviceId);

    // An empty element takes the attributes written right after it and is closed by the writer
    // when the next element or end tag comes, so it needs no writeEndElement.
    writer.writeEmptyElement(QStringLiteral("job"));
    writer.writeAttribute(QStringLiteral("id"), QStringLiteral("0"));
    writer.writeAttribute(QStringLiteral("status"), aValues.status);
    writer.writeAttribute(QStringLiteral("starttime"), QStringLiteral("0"));
    writer.writeAttribute(QStringLiteral("endtime"), QStringLiteral("0"));
    writer.writeAttribute(QStringLiteral("progress"), QString::number(aValues.progress));
    writer.writeAttribute(QStringLiteral("eta"), QString::number(aValues.eta));

    writer.writeEmptyElement(QStringLiteral("proxystatus"));
    writer.writeAttribute(QStringLiteral("bytesToDownload"), QString::number(aValues.bytesToDownload));
    writer.writeAttribute(QStringLiteral("bytesDownloaded"), QString::number(aValues.bytesDownloaded));
    // Repeats the job's progress, so both elements report the same number.
    writer.writeAttribute(QStringLiteral("percentage"), QString::number(aValues.progress));

    // Closes jobstatus, the one element opened with writeStartElement.
    writer.writeEndElement();
    writer.writeEndDocument();
    return data;
}
