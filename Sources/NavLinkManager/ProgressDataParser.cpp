/*
 * Turns the XML of a device's reply into a ProgressData and a list of JobItem. Parse works on a
 * DOM tree and ParseUpdate on a stream, and they share the helpers here: Attributes hides which
 * reader supplied an element, ReadRootValues and ReadJob convert its values, and ToProgressState
 * and ToJobStatus map the fixed words. Each reader fills a local report and job list and assigns
 * them to the members only after everything was accepted, so an early return leaves the members
 * untouched. Only Parse checks the namespace and keeps a job's context.
 */
#include "ProgressDataParser.h"

#include "BoundedXmlReader.h"
#include "DeviceStatusInlineServer.h"
#include "Log.h"
#include "MakerNames.h"
#include "XmlText.h"

#include <QDomDocument>
#include <QTextStream>
#include <QVector>

namespace
{
// Passed along as the log's function name, because ReadRootValues logs on behalf of whichever
// reader called it.
const char* const kParse = "Parse";
const char* const kParseUpdate = "ParseUpdate";

const char* const kRequiredRootAttributes[] = {"deviceid", "devicestatuschanged", "sessionid",
                                               "progress", "progressstate",       "result"};

// Numbers: the framework's conversion of the field's type; anything it
// refuses (empty, no number, a sign on an unsigned value, out of range)
// reads as 0.
quint64 ToU64(const QString& aText)
{
    bool ok = false;
    const quint64 value = aText.toULongLong(&ok);
    return ok ? value : 0;
}

// Out-of-range text is not wrapped or clamped: "4294967295" is kept, while "4294967296" reads as
// 0.
quint32 ToU32(const QString& aText)
{
    bool ok = false;
    const quint32 value = aText.toUInt(&ok);
    return ok ? value : 0;
}

// The signed variant keeps a minus sign, so "-5" stays -5 here where the unsigned conversions
// would give 0.
qint32 ToI32(const QString& aText)
{
    bool ok = false;
    const qint32 value = aText.toInt(&ok);
    return ok ? value : 0;
}

// The attributes of an element, whichever reader produced them.
class Attributes
{
public:
    // Only the address is stored, and exactly one of the two pointers is set. The element or
    // attribute list must therefore outlive this object, which is why callers pass named variables
    // and not temporaries.
    explicit Attributes(const QDomElement& aElement) : iElement(&aElement) {}
    explicit Attributes(const QXmlStreamAttributes& aAttributes) : iStream(&aAttributes) {}

    bool Has(const char* aName) const
    {
        const QString name = QLatin1String(aName);
        return iElement ? iElement->hasAttribute(name) : iStream->hasAttribute(name);
    }
    // An absent attribute and an empty one both come back as an empty string; a caller that must
    // tell them apart has to ask Has() as well.
    QString Value(const char* aName) const
    {
        const QString name = QLatin1String(aName);
        return iElement ? iElement->attribute(name) : iStream->value(name).toString();
    }

private:
    const QDomElement* iElement = nullptr;
    const QXmlStreamAttributes* iStream = nullptr;
};

// Tests presence only, so result="" passes. The values triggerrequested, eta and
// downloadscancelled are optional: without them the numbers read as 0 and the cancel status keeps
// its default.
bool HasRequiredRootAttributes(const Attributes& aAttributes)
{
    for (const char* name : kRequiredRootAttributes) {
        if (!aAttributes.Has(name))
            return false;
    }
    return true;
}

// The root's values other than the progress state (steps shared by both
// replies).
void ReadRootValues(const Attributes& aAttributes, ProgressData& aReport, const char* aFunction, bool aLogEmpty)
{
    aReport.iMUID = aAttributes.Value("deviceid");
    aReport.iDeviceStatusChanged = ToU64(aAttributes.Value("devicestatuschanged"));
    aReport.iTriggerRequested = ToU64(aAttributes.Value("triggerrequested"));
    aReport.iSessionId = ToU64(aAttributes.Value("sessionid"));
    aReport.iProgress = ToI32(aAttributes.Value("progress"));
    aReport.iResult = aAttributes.Value("result");
    aReport.iEta = ToU32(aAttributes.Value("eta"));

    const QString cancelled = aAttributes.Value("downloadscancelled");
    // The two readers differ only in logging here: for an update an attribute that is present but
    // empty is logged too. An empty value matches neither word below, so the status stays at its
    // default either way.
    const bool present = aLogEmpty ? aAttributes.Has("downloadscancelled") : !cancelled.isEmpty();
    if (!present)
        return;
    RD_DEBUG_AS(aFunction, QStringLiteral("cancelled downloads from Device %1").arg(cancelled));
    if (cancelled == QLatin1String("true")) {
        aReport.iDownloadsCancelled = RVL_GLOBALS::CancelDownloadsDeviceConfirmed;
        RD_DEBUG_AS(aFunction, QStringLiteral("cancelled downloads confirmed by the device"));
    } else if (cancelled == QLatin1String("false")) {
        aReport.iDownloadsCancelled = RVL_GLOBALS::CancelDownloadsDeviceDenied;
        RD_DEBUG_AS(aFunction, QStringLiteral("cancelled downloads denied by the device"));
    }
    // Reached for unknown words as well; the number logged is then the unchanged default.
    RD_DEBUG_AS(aFunction,
                QStringLiteral("cancelled downloads status value %1").arg(int(aReport.iDownloadsCancelled)));
}

// The match is exact and case-sensitive, so "Busy" is refused. On false aState is left as it was,
// and both readers then give up the whole reply.
bool ToProgressState(const QString& aText, ProgressData::EProgressState& aState)
{
    if (aText == QLatin1String("idle"))
        aState = ProgressData::Idle;
    else if (aText == QLatin1String("busy"))
        aState = ProgressData::Busy;
    else if (aText == QLatin1String("rebooting"))
        aState = ProgressData::Rebooting;
    else
        return false;
    return true;
}

// An unknown word makes the caller drop the complete reply, not just this one job.
bool ToJobStatus(const QString& aText, JobItem::EJobStatus& aStatus)
{
    if (aText == QLatin1String("pending"))
        aStatus = JobItem::Pending;
    else if (aText == QLatin1String("started"))
        aStatus = JobItem::Started;
    else if (aText == QLatin1String("finished"))
        aStatus = JobItem::Finished;
    else
        return false;
    return true;
}

// The job's values other than its status and context.
JobItem ReadJob(const Attributes& aAttributes)
{
    JobItem job;
    job.iId = ToU32(aAttributes.Value("id"));
    job.iJobStatusCode = ToI32(aAttributes.Value("jobstatuscode"));
    job.iJobStatusText = aAttributes.Value("jobstatustext");
    job.iStartTime = ToU64(aAttributes.Value("starttime"));
    job.iEndTime = ToU64(aAttributes.Value("endtime"));
    job.iProgress = ToU32(aAttributes.Value("progress"));
    job.iEta = ToU32(aAttributes.Value("eta"));
    return job;
}

// The DOM reader keeps characters that XML 1.0 cannot carry ("&#8;" becomes
// U+0008) and the context is written on into our own documents: such
// characters are dropped from its texts and attribute values, and an
// attribute or element whose name is no XML name is dropped whole. Walked
// without recursion; the document's depth is bounded anyway.
void MakeWritable(const QDomElement& aElement)
{
    // An explicit stack replaces recursion. Nodes are shared handles, so edits made through these
    // copies change the caller's document.
    QVector<QDomNode> pending{aElement};
    while (!pending.isEmpty()) {
        QDomNode node = pending.takeLast();
        if (node.isElement()) {
            QDomElement element = node.toElement();
            const QDomNamedNodeMap attributes = element.attributes();
            // Names are collected first and removed after the loop, because the map is live:
            // removing an attribute while indexing would shift the others and skip some.
            QStringList unnamed;
            for (int i = 0; i < attributes.count(); ++i) {
                QDomAttr attribute = attributes.item(i).toAttr();
                if (!XmlText::IsName(attribute.name(), false))
                    unnamed << attribute.name();
                else if (!XmlText::IsWritable(attribute.value()))
                    attribute.setValue(XmlText::Writable(attribute.value()));
            }
            for (const QString& name : qAsConst(unnamed))
                element.removeAttribute(name);
        } else if (node.isText() || node.isComment() || node.isProcessingInstruction()) {
            // Character data sections count as text.
            const QString value = node.nodeValue();
            if (!XmlText::IsWritable(value))
                node.setNodeValue(XmlText::Writable(value));
        }
        for (QDomNode child = node.firstChild(); !child.isNull();) {
            // The next sibling is fetched before a possible removeChild, since a removed node no
            // longer leads to its former siblings.
            const QDomNode next = child.nextSibling();
            // An element's name is checked by its parent before it is pushed, so a badly named one
            // goes together with its whole subtree. The name of the starting element itself is not
            // checked.
            if (child.isElement() && !XmlText::IsName(child.toElement().tagName(), false))
                node.removeChild(child);
            else
                pending << child;
            child = next;
        }
    }
}

QString DeviceNamespacePrefix()
{
    return QString::fromLatin1(RVL_GLOBALS::gDeviceNamespacePrefix);
}
} // namespace

ProgressDataParser::ProgressDataParser(const QByteArray& aReply)
{
    Parse(aReply);
}

// The previous report is copied in before parsing and survives only a refused update. An accepted
// one replaces it entirely, so optional values absent from the update return to their defaults and
// are not carried over.
ProgressDataParser::ProgressDataParser(const ProgressData& aPrevious, const QByteArray& aReply)
    : iReport(aPrevious)
{
    RD_DEBUG_AS("ProgressDataParser", QStringLiteral("session id is %1").arg(iReport.iSessionId));
    ParseUpdate(aReply);
}

void ProgressDataParser::Parse(const QByteArray& aReply)
{
    RD_TRACE_AS(kParse, QStringLiteral("Enter."));
    // The DOM reader recurses per level and holds some 60 times a
    // document's size in memory: a reply beyond the bounds is not given to
    // it and counts as not well-formed. Real replies hold a few kilobytes
    // per job; 2 MiB is far above them. It reads the characters the bounds
    // were checked on, as a string (which it does not decode again).
    DocumentBounds::Limits limits;
    limits.size = kMaxReplyBytes;
    DocumentBounds::Verdict bounds;
    // Size, structure and encoding are judged before the DOM reader sees anything; the verdict
    // carries the error text and line for the log.
    const QString text = BoundedXmlReader::CheckedText(aReply, limits, &bounds);
    if (!bounds.ok()) {
        RD_WARNING_AS(kParse, QStringLiteral("Unable to parse, error: %1, line: %2").arg(bounds.error).arg(bounds.line));
        return;
    }
    QDomDocument document;
    QString error;
    int line = 0;
    // The false switches namespace processing off, so xmlns remains an ordinary attribute that can
    // be read from the root below.
    if (!document.setContent(text, false, &error, &line)) {
        RD_WARNING_AS(kParse, QStringLiteral("Unable to parse, error: %1, line: %2").arg(error).arg(line));
        return;
    }
    const QDomElement root = document.documentElement();
    // A well-formed document with another root element is ignored without a log entry.
    if (root.isNull() || root.tagName() != QLatin1String("progress"))
        return;

    const QString space = root.attribute(QStringLiteral("xmlns"));
    if (space.isEmpty()) {
        RD_WARNING_AS(kParse, QStringLiteral("Missing 'namespace'."));
        RD_WARNING_AS(kParse, QStringLiteral("One of attributes missing."));
        return;
    }
    const QString prefix = DeviceNamespacePrefix();
    // A wrong prefix does not return at once: the version is still examined, so both problems can
    // be logged before the shared exit below.
    bool rejected = false;
    if (!space.startsWith(prefix)) {
        RD_WARNING_AS(kParse, QStringLiteral("incorrect namespace"));
        rejected = true;
    }
    // What follows the prefix is the version, so a namespace of the prefix plus "1.0" leaves
    // "1.0". A negative major or minor number rejects the reply.
    const QString version = space.mid(prefix.size());
    if (DeviceStatusInlineServer::GetVersionMajor(version) < 0
        || DeviceStatusInlineServer::GetVersionMinor(version) < 0) {
        RD_WARNING_AS(kParse, QStringLiteral("Major or minor version incorrect"));
        rejected = true;
    }
    const Attributes attributes(root);
    if (rejected || !HasRequiredRootAttributes(attributes)) {
        RD_WARNING_AS(kParse, QStringLiteral("One of attributes missing."));
        return;
    }

    // Starts from defaults and stays local until every job has been read.
    ProgressData report;
    ReadRootValues(attributes, report, kParse, false);
    if (!ToProgressState(attributes.Value("progressstate"), report.iProgressState)) {
        RD_WARNING_AS(kParse, QStringLiteral("Unable to parse 'progressstate'."));
        return;
    }

    QList<JobItem> jobs;
    // A missing jobs element is accepted: firstChildElement on a null element gives null again,
    // the loop does not run and the reply is valid with no jobs. ParseUpdate, in contrast, insists
    // on that element.
    const QDomElement jobList = root.firstChildElement(QStringLiteral("jobs"));
    for (QDomElement element = jobList.firstChildElement(QStringLiteral("job")); !element.isNull();
         element = element.nextSiblingElement(QStringLiteral("job"))) {
        const Attributes jobAttributes(element);
        if (!jobAttributes.Has("id") || !jobAttributes.Has("jobstatus")) {
            RD_DEBUG_AS(kParse, QStringLiteral("'job' element missing attributes"));
            // One incomplete job discards the whole reply, including the jobs already collected in
            // the local list.
            return;
        }
        JobItem job = ReadJob(jobAttributes);
        const QString status = jobAttributes.Value("jobstatus");
        RD_TRACE_AS(kParse, QStringLiteral("job id: %1, progress: %2, status: %3, eta: %4")
                                .arg(job.iId)
                                .arg(job.iProgress)
                                .arg(status)
                                .arg(job.iEta));
        if (!ToJobStatus(status, job.iJobStatus)) {
            RD_WARNING_AS(kParse, QStringLiteral("Unable to parse 'jobstatus', job id: %1").arg(job.iId));
            return;
        }
        const QDomElement context = element.firstChildElement(QStringLiteral("context"));
        if (!context.isNull()) {
            // Has to run before save(), which writes the context's characters into the job's text.
            MakeWritable(context);
            QTextStream stream(&job.iContext);
            context.save(stream, 0);
            // The stream buffers its output, so it is flushed before iContext is read for the log
            // and copied into the list.
            stream.flush();
            RD_DEBUG_AS(kParse, QStringLiteral("Context: %1").arg(job.iContext));
        }
        jobs.append(job);
    }

    // The commit point: report and jobs change together, so they describe the same reply.
    iReport = report;
    iJobs = jobs;
    RD_DEBUG_AS(kParse, QStringLiteral("Progress data: muid: %1, devicestatuschanged: %2 triggerrequested: %3 "
                                       "sessionid: %4 progress: %5 result: %6 eta: %7 progressstate: %8")
                            .arg(iReport.iMUID)
                            .arg(iReport.iDeviceStatusChanged)
                            .arg(iReport.iTriggerRequested)
                            .arg(iReport.iSessionId)
                            .arg(iReport.iProgress)
                            .arg(iReport.iResult)
                            .arg(iReport.iEta)
                            .arg(int(iReport.iProgressState)));
}

void ProgressDataParser::ParseUpdate(const QByteArray& aReply)
{
    RD_TRACE_AS(kParseUpdate, QStringLiteral("Enter."));
    RD_DEBUG_AS(kParseUpdate, QString::fromUtf8(aReply));
    BoundedXmlReader reader(aReply);
    if (!reader.readNextStartElement()) {
        // Only errors raised through the reader's own custom error are logged; other failures to
        // find a root element end silently.
        if (reader.error() == QXmlStreamReader::CustomError)
            RD_WARNING_AS(kParseUpdate, QStringLiteral("Unable to parse, error: %1").arg(reader.errorString()));
        return;
    }
    if (reader.name() != QLatin1String("progressupdate")) {
        RD_WARNING_AS(kParseUpdate, QStringLiteral("Unable to parse 'progressupdate'."));
        return;
    }
    RD_DEBUG_AS(kParseUpdate, QStringLiteral("element name is %1").arg(reader.name().toString()));

    ProgressData report;
    bool valid = true;
    // Kept in a named variable because Attributes holds a pointer to it until the root's values
    // have been read.
    const QXmlStreamAttributes rootAttributes = reader.attributes();
    const Attributes attributes(rootAttributes);
    if (!HasRequiredRootAttributes(attributes)) {
        RD_WARNING_AS(kParseUpdate, QStringLiteral("attributes missing from progressupdate"));
        valid = false;
    } else {
        ReadRootValues(attributes, report, kParseUpdate, true);
        if (!ToProgressState(attributes.Value("progressstate"), report.iProgressState)) {
            RD_WARNING_AS(kParseUpdate, QStringLiteral("Unable to parse 'progressstate'."));
            valid = false;
        }
    }

    bool atStart = false;
    // Moves to the root's first child element, or returns false at the root's end. It is skipped
    // for a refused root, and the line below then logs the root's name once more.
    if (valid)
        atStart = reader.readNextStartElement();
    RD_DEBUG_AS(kParseUpdate, QStringLiteral("element name is %1").arg(reader.name().toString()));
    // The first child element must be jobs; an update without it, or with another element before
    // it, is dropped even though its root was valid.
    if (!valid || !atStart || reader.name() != QLatin1String("jobs"))
        return;

    QList<JobItem> jobs;
    // Visits the direct children of jobs; an element of any other name makes the whole update
    // void.
    while (reader.readNextStartElement()) {
        RD_DEBUG_AS(kParseUpdate, QStringLiteral("element name is %1").arg(reader.name().toString()));
        if (reader.name() != QLatin1String("job")) {
            RD_WARNING_AS(kParseUpdate, QStringLiteral("Expected 'job' element not found."));
            return;
        }
        const QXmlStreamAttributes streamAttributes = reader.attributes();
        const Attributes jobAttributes(streamAttributes);
        if (!jobAttributes.Has("id") || !jobAttributes.Has("jobstatus")) {
            RD_WARNING_AS(kParseUpdate, QStringLiteral("attributes missing from job section"));
            return;
        }
        JobItem job = ReadJob(jobAttributes);
        if (!ToJobStatus(jobAttributes.Value("jobstatus"), job.iJobStatus)) {
            RD_WARNING_AS(kParseUpdate, QStringLiteral("Unable to parse 'jobstatus'."));
            return;
        }
        jobs.append(job);
        // Steps over the job's content to its end tag. Without this the next call would descend
        // into a child such as context and fail the check for a job element. It also means
        // iContext is not filled from an update.
        reader.skipCurrentElement();
    }

    iReport = report;
    iJobs = jobs;
}
