/*
 * Reads a status document in one pass and fills the public fields. The constructor first picks
 * iType by searching the raw bytes, which decides the elements that count as jobs and the
 * attribute that holds their state. A pure proxy status is treated as one unfinished job and has
 * its own loop; the other kinds share the second loop, where counts and eta add up over the jobs
 * while iProgress keeps the last value read. The helpers turn missing or unreadable numbers into
 * 0, so the loops need no error paths.
 */
#include "ProgressReport.h"

#include "BoundedXmlReader.h"
#include "Log.h"

#include <QXmlStreamReader>

#include <limits>

namespace
{
constexpr quint64 kMax = std::numeric_limits<quint64>::max();

bool Is(const QString& aValue, const char* aWord)
{
    return aValue.compare(QLatin1String(aWord), Qt::CaseInsensitive) == 0;
}

// The attribute as text; null when absent, empty when present but empty.
QString Attribute(const QXmlStreamAttributes& aAttributes, const char* aName)
{
    if (!aAttributes.hasAttribute(QLatin1String(aName)))
        return QString();
    const QString value = aAttributes.value(QLatin1String(aName)).toString();
    // Callers use isNull() to tell an absent attribute from an empty one, so a present but empty
    // value must not come back null.
    return value.isNull() ? QStringLiteral("") : value;
}

quint64 Unsigned(const QXmlStreamAttributes& aAttributes, const char* aName)
{
    bool ok = false;
    // A negative or fractional number, or one too large for 64 bits, fails the conversion and
    // gives 0.
    const quint64 value = aAttributes.value(QLatin1String(aName)).toULongLong(&ok);
    return ok ? value : 0;
}

int Percent(const QXmlStreamAttributes& aAttributes, const char* aName)
{
    bool ok = false;
    const int value = aAttributes.value(QLatin1String(aName)).toInt(&ok);
    // The attribute counts hundredths of a percent and the division drops the rest: 4550 gives 45,
    // 99 gives 0. The result is not limited to 100.
    return ok ? value / 100 : 0;
}

quint64 SaturatingAdd(quint64 a, quint64 b)
{
    // Compares before adding, as the sum itself would wrap; kMax - a cannot go below zero.
    return b > kMax - a ? kMax : a + b;
}

// Seconds to milliseconds, saturating.
quint64 Milliseconds(quint64 aSeconds)
{
    // Dividing the limit instead of multiplying the input keeps the test itself from overflowing.
    return aSeconds > kMax / 1000 ? kMax : aSeconds * 1000;
}
} // namespace

ProgressReport::ProgressReport()
    : iType(kNoReport)
    , iJobCount(0)
    , iFinishedJobCount(0)
    , iBytesToDownload(0)
    , iBytesDownloaded(0)
    , iEta(0)
    , iProgress(0)
    , iInProgress(false)
    , iWaiting(false)
    , iRebooting(false)
{
}

ProgressReport::ProgressReport(const QByteArray& aDocument, bool aPendingInProgress)
    : ProgressReport()
{
    // A plain byte search that wants the name directly after the opening bracket: an element
    // written with a namespace prefix is not found, and text in UTF-16 matches none of the three.
    const bool jobStatus = aDocument.contains("<jobstatus");
    const bool jobProgress = aDocument.contains("<jobprogress");
    const bool proxyStatus = aDocument.contains("<proxystatus");
    if (jobStatus)
        iType = proxyStatus ? kJobAndProxyStatusReport : kJobStatusReport;
    else if (jobProgress)
        iType = kJobProgressReport;
    else if (proxyStatus)
        iType = kProxyStatusReport;
    if (Log::IsOn(LoggerDefs::Trace)) {
        RD_TRACE(QStringLiteral("job status %1, job progress %2, is proxy status %3")
                     .arg(int(jobStatus))
                     .arg(int(jobProgress))
                     .arg(int(proxyStatus)));
        RD_TRACE(QStringLiteral("report type %1").arg(iType));
    }
    // The delegated constructor has already set every number to 0 and every flag to false, so the
    // early return leaves a complete, empty report.
    if (iType == kNoReport)
        return;

    BoundedXmlReader reader(aDocument);
    const auto readProxyStatus = [this, &reader]() {
        const QXmlStreamAttributes attributes = reader.attributes();
        iBytesToDownload = Unsigned(attributes, "bytesToDownload");
        iBytesDownloaded = Unsigned(attributes, "bytesDownloaded");
        iProgress = Percent(attributes, "percentage");
    };

    if (iType == kProxyStatusReport) {
        // Set before reading, so the count of one holds even if the XML breaks off before the
        // element.
        iJobCount = 1;
        iFinishedJobCount = 0;
        while (!reader.atEnd()) {
            if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("proxystatus"))
                readProxyStatus();
        }
        // When the byte totals are equal, a percentage of 9999 reads as 99 and is still in
        // progress, while 10000 reads as 100 and is not.
        iInProgress = iBytesToDownload < iBytesDownloaded ? true : iProgress < 100;
        return;
    }

    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringRef name = reader.name();
        // This sets iProgress too, so in a combined document the later of the proxy element and
        // the last running job decides the percentage.
        if (proxyStatus && name == QLatin1String("proxystatus")) {
            readProxyStatus();
            continue;
        }
        const bool isJob = jobStatus ? (name == QLatin1String("job") || (jobProgress && name == QLatin1String("jobprogress")))
                                     : name == QLatin1String("jobprogress");
        // The root element of a job-status document ends up here as well; it is not counted.
        if (!isJob) {
            RD_TRACE_AS("ProgressReport::ProgressReport", QStringLiteral("there is no job, name is %1").arg(name));
            continue;
        }
        const QXmlStreamAttributes attributes = reader.attributes();
        const QString value = attributes.value(QLatin1String(jobStatus ? "status" : "state")).toString();
        if (!jobStatus) {
            const QString changed = Attribute(attributes, "devicestatuschanged");
            // An element without the attribute keeps the value of an earlier one; an empty
            // attribute replaces it.
            if (!changed.isNull())
                iDeviceStatusChanged = changed;
            const QString trigger = Attribute(attributes, "triggerrequested");
            if (!trigger.isNull())
                iTriggerRequested = trigger;
            if (value == QLatin1String("waiting"))
                iWaiting = true;
            if (value == QLatin1String("rebooting"))
                iRebooting = true;
        }
        const bool inProgress = jobStatus ? (Is(value, "in-progress") || (aPendingInProgress && Is(value, "pending"))
                                             || (jobProgress && Is(value, "processing")))
                                          : Is(value, "processing");
        // Jobs in any state are counted, also those that are neither finished nor running, so
        // iFinishedJobCount never exceeds iJobCount.
        ++iJobCount;
        if (Is(value, "success") || Is(value, "error")) {
            ++iFinishedJobCount;
        } else if (inProgress) {
            // The times add up over the running jobs, while the percentage is replaced by each:
            // etas of 30 and 45 seconds give 75000, with the second job's progress.
            iEta = SaturatingAdd(iEta, Milliseconds(Unsigned(attributes, "eta")));
            iProgress = Percent(attributes, "progress");
            iInProgress = true;
        }
    }
}
