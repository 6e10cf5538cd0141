/*
 * Queues a device's web requests, routes each reply to its parser and passes the outcome on as
 * signals. iNav4 selects the dialect: with it set, a poll asks for progress alone, first in full
 * and then as updates merged into the stored jobs, and ProtocolAdapter derives both the progress
 * and the status document from that. Without it, status and progress are separate requests whose
 * bodies go out as received. A user id or login token that arrives before the device is connected
 * to CK is kept in a member until its send method runs. Receivers may delete the object during a
 * signal, so a parser that goes on after an emit checks a QPointer first.
 */
#include "Nav34WebServerDizidovor.h"

#include "DeviceNav.h"
#include "DeviceRequest.h"
#include "DeviceStatusInlineServer.h"
#include "Log.h"
#include "LogRedaction.h"
#include "MakerNames.h"
#include "Nav3DeviceRequestItem.h"
#include "NavLinkCoreGlobals.h"
#include "ProgressDataParser.h"
#include "ProtocolAdapter.h"
#include "RegisteredTimer.h"

#include <QPointer>
#include <QXmlStreamWriter>

// AreAllJobsDeletions looks for this text anywhere in a job's context, case-sensitively, so it has
// to match the spelling in the device's XML.
const QString Nav34WebServerDizidovor::kDeleteJob = QStringLiteral("delete");

namespace
{
// The earliest trigger date a device accepts.
const QDate kTriggerDateFloor(2010, 4, 9);
const quint32 kPreConfirmationFailed = 0x07000028;

// Shared by the two documents written here, the association pre-configuration and the
// invalid-token reply, so both carry the same namespace.
QString DocumentNamespace()
{
    return QString::fromLatin1(RVL_GLOBALS::gDeviceNamespacePrefix) + QStringLiteral("1.0");
}

// A body as a log line may show it: a login token's only by its length.
QString LoggableBody(DeviceRequestItem::EDeviceRequest aRequest, const QByteArray& aBody)
{
    if (aRequest == DeviceRequestItem::EAuthentication)
        return LogRedaction::Redacted(aBody.size());
    return QString::fromUtf8(aBody);
}
} // namespace

// Reports product group 0 for the device at once; SetProductGroup replaces the entry as soon as
// the dialect is set.
Nav34WebServerDizidovor::Nav34WebServerDizidovor(const DeviceNav& aDevice, const RemoteAccessDetails& aDetails,
                                                 QObject* aParent)
    : DeviceWebServerDizidovor(aDevice, aDetails, aParent)
{
    DeviceStatusInlineServer::GetInstance()->SetDeviceProductGroup(Device(), 0);
}

Nav34WebServerDizidovor::~Nav34WebServerDizidovor()
{
    RD_TRACE_AS("Nav34WebServerDizidovor::~Nav34WebServerDizidovor",
                QStringLiteral("memory is 0x%1").arg(quintptr(this), 16, 16, QLatin1Char('0')));
}

// --- requests ------------------------------------------------------------------------

QString Nav34WebServerDizidovor::WithApiQuery(const QString& aPath)
{
    // setQuery() replaces any query already in aPath, so callers pass bare paths. When
    // ApiVersionQuery() is empty, no question mark is added: "/mpnd/progress" stays as it is.
    QUrl url(aPath, QUrl::TolerantMode);
    url.setQuery(ApiVersionQuery());
    return url.toString();
}

void Nav34WebServerDizidovor::SendSettings()
{
    // HEAD brings no body; ParseSettings needs just the result codes and the date of the reply.
    AppendRequest(DeviceRequestItem::ESettings, DeviceRequestItem::EHead, QStringLiteral("/mpnd/settings"),
                  QByteArray());
}

// Used by the older dialect's poll. With iNav4 set, the status document is derived from the
// progress replies instead, so the request is refused here.
void Nav34WebServerDizidovor::SendJobStatusRequest()
{
    if (iNav4) {
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "SendJobStatusRequest"), QStringLiteral("job status no longer supported"));
        return;
    }
    // One status request at a time: while a slow device still owes an answer, further polls add
    // nothing to the queue.
    if (IsRequestPending(DeviceRequestItem::EStatus))
        return;
    AppendRequest(DeviceRequestItem::EStatus, DeviceRequestItem::EGet, QStringLiteral("/mpnd/status"), QByteArray());
}

void Nav34WebServerDizidovor::SendProgressRequest()
{
    if (IsRequestPending(DeviceRequestItem::EProgress))
        return;
    AppendRequest(DeviceRequestItem::EProgress, DeviceRequestItem::EGet, WithApiQuery(QStringLiteral("/mpnd/progress")),
                  QByteArray());
}

// Updates make sense only on top of a full report. ParseProgress turns iProgressUpdateMode on
// after storing one, and ParseProgressUpdate turns it off when the session id changes, which
// brings the next poll back to the full request.
void Nav34WebServerDizidovor::SendProgressUpdateRequest()
{
    if (!iProgressUpdateMode) {
        SendProgressRequest();
        return;
    }
    if (IsRequestPending(DeviceRequestItem::EProgressUpdate))
        return;
    AppendRequest(DeviceRequestItem::EProgressUpdate, DeviceRequestItem::EGet,
                  WithApiQuery(QStringLiteral("/mpnd/progressupdate")), QByteArray());
}

// Asks by HEAD whether the device knows the update path. ParseProgressUpdateHead handles the
// answer and may switch the dialect, so the requests that depend on the dialect should wait for
// its sendHelloAfterApiCheck().
void Nav34WebServerDizidovor::TestProgressUpdateRequest()
{
    AppendRequest(DeviceRequestItem::EProgressUpdateSupport, DeviceRequestItem::EHead,
                  WithApiQuery(QStringLiteral("/mpnd/progressupdate")), QByteArray());
}

// Keeps the user id and sends it right away if the device is connected to CK. Otherwise it stays
// in iUserId until SendAssociationPrefConf() is called; a second id arriving before that replaces
// the first.
void Nav34WebServerDizidovor::onAssociate(const QString& aUsername)
{
    iUserId = aUsername;
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onAssociate"), QStringLiteral("user id %1").arg(iUserId));
    if (IsDizidovedToCK())
        SendAssociationPrefConf();
}

void Nav34WebServerDizidovor::SendAssociationPrefConf()
{
    // Empty means that no association is waiting, so the method can be called at any time without
    // posting a document that lacks a user.
    if (iUserId.isEmpty())
        return;
    QByteArray document;
    {
        // The inner scope destroys the writer before the byte array it writes into is read.
        QXmlStreamWriter writer(&document);
        writer.setAutoFormatting(true);
        writer.setAutoFormattingIndent(4);
        writer.writeStartDocument();
        writer.writeStartElement(QStringLiteral("assocpreconf"));
        writer.writeAttribute(QStringLiteral("xmlns"), DocumentNamespace());
        writer.writeAttribute(QString::fromLatin1(RVL_GLOBALS::gAttributeDeviceID), MUID());
        writer.writeTextElement(QStringLiteral("userid"), iUserId);
        writer.writeEndElement();
        writer.writeEndDocument();
    }
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "SendAssociationPrefConf"),
                QStringLiteral("Sending Association PrefConf %1").arg(QString::fromUtf8(document)));
    const QString url = WithApiQuery(QStringLiteral("/mpnd/assocpreconf"));
    // Cleared once the document holds the id, so a repeated call finds nothing to send and each
    // onAssociate() leads to at most one post.
    iUserId = QString();
    // trimmed() removes the line break that the writer puts after the end of the document.
    AppendRequest(DeviceRequestItem::EAssociatePreConfiguration, DeviceRequestItem::EPost, url, document.trimmed());
}

// Works like onAssociate(): the request body is kept, and posted now only if the device is
// connected to CK. A newer request replaces one still waiting.
void Nav34WebServerDizidovor::onAuthenticationSubstitutionTokenRequest(const QByteArray& aRequest)
{
    iTokenRequest = aRequest;
    if (IsDizidovedToCK()) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onAuthenticationSubstitutionTokenRequest"),
                    QStringLiteral("ck/hello call is been handled, so can make request"));
        SendAuthenticationSubstitutionTokenRequest();
    }
}

void Nav34WebServerDizidovor::SendAuthenticationSubstitutionTokenRequest()
{
    if (iTokenRequest.isEmpty())
        return;
    const QString url = WithApiQuery(QStringLiteral("/mpnd/logintoken"));
    // The request carries the user's login token: its length only.
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "SendAuthenticationSubstitutionTokenRequest"),
                QStringLiteral("Sending TOKN  %1").arg(LogRedaction::Redacted(iTokenRequest.size())));
    ResetAttemptsCount();
    // The member is emptied before the request is queued, so the token does not linger here and a
    // second call cannot post it again. The local copy keeps the bytes for the append below.
    const QByteArray request = iTokenRequest;
    iTokenRequest.clear();
    AppendRequest(DeviceRequestItem::EAuthentication, DeviceRequestItem::EPost, url, request);
}

// One tick of the poll. It does nothing unless the device is connected to CK and the poll is due,
// then sends one request with iNav4 set or two without it, and reports the poll as sent only if
// something was really queued.
void Nav34WebServerDizidovor::onRequestProgress()
{
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onRequestProgress"),
                QStringLiteral("memory is 0x%1 connected to CK %2")
                    .arg(quintptr(this), 16, 16, QLatin1Char('0'))
                    .arg(IsDizidovedToCK() ? 1 : 0));
    if (!IsDizidovedToCK() || !IsPollDue())
        return;
    // Once the device is reported unresponsive, a poll whose progress is
    // still on its way is not over: its job status alone does not go out
    // again, or the answers to it would count as the device answering
    // again while its progress replies do not come.
    if (!iNav4 && IsUnresponsiveReported() && IsRequestPending(DeviceRequestItem::EProgress))
        return;
    // Taken before sending, because the send methods skip silently when their request is pending.
    // If the count is 7 before and 7 after, nothing went out and PollSent() is not called; 8 means
    // that at least one of the two requests did.
    const quint64 queued = AppendedRequests();
    if (iNav4) {
        SendProgressUpdateRequest();
    } else {
        SendJobStatusRequest();
        SendProgressRequest();
    }
    // A poll whose requests are all still pending sends nothing.
    if (AppendedRequests() != queued)
        PollSent();
}

DeviceRequestItem* Nav34WebServerDizidovor::CreateRequestItem(DeviceRequestItem::EDeviceRequest aRequest,
                                                              DeviceRequestItem::EDeviceRequestMethod aMethod,
                                                              const QString& aURL, const QByteArray& aPostData)
{
    // The class is picked when the item is made, so a later SetProductGroup() does not change
    // items that already exist.
    if (iNav4)
        return new DeviceRequestItem(aRequest, aMethod, aURL, aPostData);
    return new Nav3DeviceRequestItem(aRequest, aMethod, aURL, aPostData);
}

void Nav34WebServerDizidovor::PostRequest(DeviceRequestItem* aItem)
{
    // An item that needs a flush is posted to its URL with an empty, non-null body; its own
    // PostData() is not sent by this call.
    if (aItem->IsFlushRequired()) {
        aItem->Flush();
        RD_TRACE_AS(RD_CLASS_FUNCTION(this, "PostRequest"), QStringLiteral("Flushing data"));
        PostRequest(aItem->URL(), QByteArray(""));
        return;
    }
    PostRequest(aItem->URL(), aItem->PostData());
}

// Picks how to go on after a settings request. A device that gave an HTTP status and whose hello
// was seen is reachable, so only the hello is repeated, soon, and the result is true. Otherwise
// the whole exchange restarts after the long delay and the result is false. With production
// delays, status 503 after a hello waits 200 ms; status 0, or 503 without a hello, waits 5000 ms.
bool Nav34WebServerDizidovor::ScheduleReSendingSettings(bool aHelloSeen, int aStatus, int aError)
{
    if (aStatus > 0 && aHelloSeen) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "ScheduleReSendingSettings"),
                    QStringLiteral("Response '%1', http status code: %2, qt error code: %3")
                        .arg(QStringLiteral("/mpnd/settings"))
                        .arg(aStatus)
                        .arg(aError));
        // The short delay (production: 200 ms).
        RegisteredTimer::singleShot(GetTimings().retryMs, this, SLOT(onTimerSendHello()));
        return true;
    }
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "ScheduleReSendingSettings"),
                QStringLiteral("Schedule timer to restart communication"));
    // The long delay (production: 5000 ms).
    RegisteredTimer::singleShot(GetTimings().helloResendMs, this, SLOT(onTimerRestartCommunication()));
    return false;
}

// Starts the exchange with the device over, settings first and then the hello.
void Nav34WebServerDizidovor::onTimerRestartCommunication()
{
    // sender() is the single-shot timer when the slot runs from it, and that timer is stopped and
    // released here. On a direct call it is null and only the requests are sent.
    if (QTimer* timer = qobject_cast<QTimer*>(sender())) {
        timer->stop();
        RegisteredTimer::CleanupTimer(timer, this);
    }
    SendSettings();
    SendSayHello();
}

// The older dialect has no such path: the result is a null string whatever the arguments.
QString Nav34WebServerDizidovor::ODSPath(const QString& aOds, const QUrl& aLodge2)
{
    if (!iNav4)
        return QString();
    return DeviceWebServerDizidovor::ODSPath(aOds, aLodge2);
}

// The one place that changes the dialect. It keeps iNav4 and the entry in DeviceStatusInlineServer
// in step (1 for true, 0 for false); setting the member alone would leave the two disagreeing. The
// polls, the request item class, the API query and ODSPath() all follow iNav4.
void Nav34WebServerDizidovor::SetProductGroup(bool aNav4)
{
    iNav4 = aNav4;
    DeviceStatusInlineServer::GetInstance()->SetDeviceProductGroup(Device(), aNav4 ? 1 : 0);
}

void Nav34WebServerDizidovor::SetPNDProductGroup()
{
    SetProductGroup(true);
}

void Nav34WebServerDizidovor::SetPCMI(const QString& aPcmi)
{
    // Only "0" and "false" in any letter case switch the content off. Every other text, such as
    // "1", "TRUE" or an empty string, switches it on.
    const bool enabled = aPcmi != QLatin1String("0") && aPcmi.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
    DeviceStatusInlineServer::GetInstance()->SetPersonalContentEnabled(Device(), enabled);
}

// Empty for the older dialect, so WithApiQuery() then yields plain paths without a version.
QUrlQuery Nav34WebServerDizidovor::ApiVersionQuery()
{
    if (!iNav4)
        return QUrlQuery();
    return DeviceWebServerDizidovor::ApiVersionQuery();
}

// The body that LogRequest() last stored for a status request, which makes that method more than a
// logging aid.
QByteArray Nav34WebServerDizidovor::CachedStatusResponse()
{
    return iCachedStatusResponse;
}

// --- replies -------------------------------------------------------------------------

void Nav34WebServerDizidovor::HandleResponse(DeviceRequestItem::EDeviceRequest aRequest)
{
    // Each parser fetches the reply itself through Request(), so only the kind is passed on. Kinds
    // not listed here, the hello among them, are left to the base class.
    switch (aRequest) {
    case DeviceRequestItem::ESettings:
        ParseSettings();
        break;
    case DeviceRequestItem::EStatus:
        ParseJobStatus();
        break;
    case DeviceRequestItem::EProgress:
        ParseProgress();
        break;
    case DeviceRequestItem::EProgressUpdate:
        ParseProgressUpdate();
        break;
    case DeviceRequestItem::EProgressUpdateSupport:
        ParseProgressUpdateHead();
        break;
    case DeviceRequestItem::EAssociatePreConfiguration:
        ParsePreConfirmation();
        break;
    case DeviceRequestItem::EAuthentication:
        ParseAuthentication();
        break;
    default:
        DeviceWebServerDizidovor::HandleResponse(aRequest);
        break;
    }
}

// Progress replies get the size limit that ProgressDataParser itself uses, so the two agree on the
// largest reply. All other limits, and all other requests, keep the defaults.
DocumentBounds::Limits Nav34WebServerDizidovor::ReplyBounds(DeviceRequestItem::EDeviceRequest aRequest) const
{
    DocumentBounds::Limits limits;
    if (aRequest == DeviceRequestItem::EProgress || aRequest == DeviceRequestItem::EProgressUpdate)
        limits.size = ProgressDataParser::kMaxReplyBytes;
    return limits;
}

// Logs a reply and, on the way, refreshes the cached status and progress bodies. A body equal to
// the cached one is logged without its text, which keeps steady polling from filling the log. Full
// progress replies and updates share one cache, so a change between the two kinds normally counts
// as a new body.
void Nav34WebServerDizidovor::LogRequest(DeviceRequestItem* aItem, int aStatus)
{
    const QByteArray body = Request() ? Request()->Body() : QByteArray();
    QByteArray* cache = nullptr;
    if (aItem->IsStatusRequest())
        cache = &iCachedStatusResponse;
    else if (aItem->IsProgressRequest() || aItem->IsProgressUpdateRequest())
        cache = &iCachedProgressResponse;
    if (cache) {
        if (*cache == body) {
            RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "LogRequest"),
                        QStringLiteral("Cached, request %1, status code: %2").arg(aItem->URL()).arg(aStatus));
            return;
        }
        *cache = body;
    }
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "LogRequest"),
                QStringLiteral("Request %1, %2, response: \"%3\", status code: %4")
                    .arg(aItem->RequestAsString(), aItem->URL(), LoggableBody(aItem->Request(), body))
                    .arg(aStatus));
}

// Takes the trigger date from a successful reply, then makes sure that a usable date is set even
// when the request failed or the reply had none.
void Nav34WebServerDizidovor::ParseSettings()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "ParseSettings"), QStringLiteral("Enter."));
    const ServerRequest* request = Request();
    if (request && request->ErrorCode() == 0 && request->StatusCode() == 200) {
        ResetAttemptsCount();
        // Only a DeviceRequest can tell the date of its reply; for another request type the
        // earlier trigger date stays.
        if (const auto* deviceRequest = qobject_cast<const DeviceRequest*>(request))
            SetTriggerDate(deviceRequest->GetDateFromReply());
    }
    // Checks the stored date, whether it is new or from earlier. A device reporting 1970-01-01
    // lies before the floor of 2010-04-09, so today's date is used instead; if this computer's
    // clock is also before the floor, qMax() picks the floor.
    const QDate date = TriggerDate();
    if (!date.isValid() || date < kTriggerDateFloor)
        SetTriggerDate(qMax(QDate::currentDate(), kTriggerDateFloor));
}

// Passes the device's status document on unchanged. A failed request gives an empty array, which
// is how receivers learn of it.
void Nav34WebServerDizidovor::ParseJobStatus()
{
    const ServerRequest* request = Request();
    if (request && request->ErrorCode() == 0)
        emit status(request->Body());
    else
        emit status(QByteArray());
}

// Shared by the full and the update parser, though its log lines name ParseProgress. Only 4
// (confirmed) and 5 (denied) are answers of the device; any other value emits nothing.
void Nav34WebServerDizidovor::EmitCancelDownloadsResult(const ProgressData& aReport)
{
    if (aReport.iDownloadsCancelled == RVL_GLOBALS::CancelDownloadsDeviceDenied) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "ParseProgress"), QStringLiteral("emitting cancel downloads denied"));
        emit deviceCancelDownloadsResult(false);
    } else if (aReport.iDownloadsCancelled == RVL_GLOBALS::CancelDownloadsDeviceConfirmed) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "ParseProgress"), QStringLiteral("emitting cancel downloads confirmed"));
        emit deviceCancelDownloadsResult(true);
    }
}

// Handles a full progress reply. The older dialect's body is passed on as it is; otherwise the
// report and its jobs are stored as the base for later updates and then sent out in the 1.0 form.
void Nav34WebServerDizidovor::ParseProgress()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "ParseProgress"), QStringLiteral("Enter."));
    const ServerRequest* request = Request();
    if (!request || request->ErrorCode() != 0) {
        QPointer<Nav34WebServerDizidovor> self(this);
        emit progress(QByteArray());
        // With iNav4 set, no separate status request exists, so the failure has to be reported for
        // the status as well. The pointer is tested first because reading iNav4 after a receiver
        // deleted this object would touch freed memory.
        if (self && iNav4)
            emit status(QByteArray());
        return;
    }
    const QByteArray body = request->Body();
    if (!iNav4) {
        // A reply can switch rescue mode on, never off.
        SetRescueMode(IsSettingEnabled(body, QString::fromLatin1(RVL_GLOBALS::gAttributeRescue)), false);
        emit progress(body);
        return;
    }

    const ProgressDataParser parser(body);
    const ProgressData& report = parser.GetReport();
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "ParseProgress"),
                QStringLiteral("Progress state is: %1").arg(int(report.iProgressState)));
    // Has to be worked out before iLastSessionId is overwritten below. With 12 stored, a busy
    // report of session 13 whose jobs are all deletions gives true; the next report of session 13
    // gives false, so the signal goes out once for a session.
    const bool installing = report.iSessionId != iLastSessionId && report.iProgressState == ProgressData::Busy
                            && AreAllJobsDeletions(parser.GetJobs());
    iLastProgressData = report;
    iLastJobs = parser.GetJobs();
    const ProtocolAdapter adapter(iLastProgressData, iLastJobs);
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "ParseProgress"),
                QStringLiteral("New session id: %1, old: %2").arg(report.iSessionId).arg(iLastSessionId));
    // A full report is now stored, so the next poll may ask for updates only.
    iProgressUpdateMode = true;
    iLastSessionId = report.iSessionId;

    // A receiver may end this connector while it handles a signal.
    QPointer<Nav34WebServerDizidovor> self(this);
    if (installing) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "ParseProgress"), QStringLiteral("setting state to installing %1").arg(1));
        emit deviceStateInstalling();
        if (!self)
            return;
    }
    // Reads the stored report, which is why self is tested after the signal above; the same test
    // follows each later emit that is not the last.
    EmitCancelDownloadsResult(iLastProgressData);
    if (!self)
        return;
    emit progress(adapter.GetJobProgress1_0());
    if (!self)
        return;
    emit status(adapter.GetJobStatus1_0());
}

// Merges an update into the stored jobs and sends out the complete documents, so receivers cannot
// tell an update from a full reply. An update of another session is not merged and emits nothing.
void Nav34WebServerDizidovor::ParseProgressUpdate()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "ParseProgressUpdate"), QStringLiteral("Enter."));
    const ServerRequest* request = Request();
    QPointer<Nav34WebServerDizidovor> self(this);
    if (!request || request->ErrorCode() != 0) {
        emit progress(QByteArray());
        if (self)
            emit status(QByteArray());
        return;
    }

    // The parser starts from the last report, since an update is read relative to it.
    const ProgressDataParser parser(iLastProgressData, request->Body());
    const ProgressData& report = parser.GetReport();
    if (report.iSessionId != iLastSessionId) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "ParseProgressUpdate"),
                    QStringLiteral("New session id: %1, old: %2").arg(report.iSessionId).arg(iLastSessionId));
        // The stored jobs belong to the old session, so a full reply is needed next.
        // iLastSessionId deliberately keeps the old id here: ParseProgress then still sees the
        // session as new and can report the installing state.
        iProgressUpdateMode = false;
    }
    iLastProgressData = report;
    // Reached with the mode off after a session change, and also for an update that arrives while
    // a full reply is still awaited.
    if (!iProgressUpdateMode) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "ParseProgressUpdate"),
                    QStringLiteral("Session id has changed, new session id: %1").arg(report.iSessionId));
        return;
    }

    // Each update job replaces the first stored job of its id, keeping the
    // stored context (updates carry none); unknown ids are dropped.
    for (const JobItem& update : parser.GetJobs()) {
        for (JobItem& stored : iLastJobs) {
            if (stored.iId != update.iId)
                continue;
            // The assignment copies the whole struct, including the update's empty context. If job
            // 7 is stored at progress 40 with a context and the update says 55, the job ends up at
            // 55 with its old context.
            const QString context = stored.iContext;
            stored = update;
            stored.iContext = context;
            break;
        }
    }

    const ProtocolAdapter adapter(iLastProgressData, iLastJobs);
    QByteArray jobStatus = adapter.GetJobStatus1_0();
    // The rescue state kept by DeviceStatusInlineServer wins over the attribute in the generated
    // document. If the text is not found, the document goes out unchanged.
    if (DeviceStatusInlineServer::GetInstance()->IsInRescueMode(Device())) {
        // The root's attribute, which comes before any job: a job's context
        // holding the same text stays as the device wrote it.
        static const QByteArray off = QByteArrayLiteral("rescue=\"false\"");
        const int at = jobStatus.indexOf(off);
        if (at >= 0)
            jobStatus.replace(at, off.size(), QByteArrayLiteral("rescue=\"true\""));
    }
    EmitCancelDownloadsResult(iLastProgressData);
    if (!self)
        return;
    emit progress(adapter.GetJobProgress1_0());
    if (!self)
        return;
    emit status(jobStatus);
}

// True if there is at least one job and every context contains kDeleteJob; an empty list gives
// false. It relies on the contexts of a full reply: jobs of an update carry none and would always
// give false.
bool Nav34WebServerDizidovor::AreAllJobsDeletions(const QList<JobItem>& aJobs) const
{
    bool result = !aJobs.isEmpty();
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "AreAllJobsDeletions"),
                QStringLiteral("Job list is empty: %1, retval: %2").arg(aJobs.isEmpty() ? 1 : 0).arg(result ? 1 : 0));
    for (const JobItem& job : aJobs) {
        if (!job.iContext.contains(kDeleteJob)) {
            RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "AreAllJobsDeletions"),
                        QStringLiteral("At least one job is not a deletion %1").arg(job.iContext));
            result = false;
            break;
        }
    }
    return result;
}

// Ends the check begun by TestProgressUpdateRequest(). An error, or no request, switches to the
// older dialect; success leaves the dialect as it was.
void Nav34WebServerDizidovor::ParseProgressUpdateHead()
{
    const ServerRequest* request = Request();
    if (!request || request->ErrorCode() != 0) {
        SetProductGroup(false);
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "ParseProgressUpdateHead"),
                    QStringLiteral("progress update not supported by device, switching product group to nav3"));
    }
    // Emitted in both cases, or the hello would never follow a failed check. The switch comes
    // first, so requests made by a receiver already use the right dialect.
    emit sendHelloAfterApiCheck();
}

void Nav34WebServerDizidovor::ParsePreConfirmation()
{
    // Without a request the codes stay 0 and the body empty, which ends in association(false)
    // below.
    const ServerRequest* request = Request();
    const int status = request ? request->StatusCode() : 0;
    const int error = request ? request->ErrorCode() : 0;
    const QByteArray body = request ? request->Body() : QByteArray();
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "ParsePreConfirmation"),
                QStringLiteral("Association PrefConf status code %1").arg(status));
    if (!body.isEmpty())
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "ParsePreConfirmation"),
                    QStringLiteral("Association PrefConf body %1").arg(QString::fromUtf8(body)));
    if (error != 0)
        RD_ERROR_AS(RD_CLASS_FUNCTION(this, "ParsePreConfirmation"), kPreConfirmationFailed,
                    ErrorExtras::First(status),
                    QStringLiteral("Association PreConf returned an error, Error code is %1, status code is %2")
                        .arg(error)
                        .arg(status));
    // Only 201 (Created) without an error counts as success; a plain 200 is reported as a failed
    // association.
    emit association(status == 201 && error == 0);
}

// Hands the device's answer to the token request on, unless the status server asks for an error in
// its place.
void Nav34WebServerDizidovor::ParseAuthentication()
{
    ResetAttemptsCount();
    const ServerRequest* request = Request();
    int code = request ? request->StatusCode() : 0;
    // With no HTTP status but a network error, 404 is reported, so receivers see a failure code
    // rather than 0. Without any request the code stays 0.
    if (code == 0 && request && request->ErrorCode() != 0)
        code = 404;
    // For a device flagged this way the real reply is dropped, even a successful one, and
    // receivers get status 500 with Invalid_Token.
    if (DeviceStatusInlineServer::GetInstance()->Report500Error(Device())) {
        RD_WARNING_AS(RD_CLASS_FUNCTION(this, "ParseAuthentication"), QStringLiteral("resetting the token return code"));
        ReportInvalidToken(500, QStringLiteral("Invalid_Token"));
        return;
    }
    emit authenticationSubstitutionTokenResponse(code, request ? request->Body() : QByteArray());
}

// Builds a logintoken document carrying the given code and error text and emits it through the
// same signal as a real reply, so receivers need no separate path for this case.
void Nav34WebServerDizidovor::ReportInvalidToken(int aStatus, const QString& aError)
{
    ResetAttemptsCount();
    QByteArray document;
    {
        QXmlStreamWriter writer(&document);
        writer.setAutoFormatting(true);
        writer.writeStartDocument();
        writer.writeStartElement(QStringLiteral("logintoken"));
        writer.writeAttribute(QStringLiteral("xmlns"), DocumentNamespace());
        writer.writeAttribute(QString::fromLatin1(RVL_GLOBALS::gAttributeDeviceID), MUID());
        writer.writeAttribute(QStringLiteral("code"), QString::number(aStatus));
        writer.writeAttribute(QStringLiteral("token"), aError);
        writer.writeEndElement();
        writer.writeEndDocument();
    }
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "ReportInvalidToken"),
                QStringLiteral("TOKR error reply %1").arg(QString::fromUtf8(document)));
    emit authenticationSubstitutionTokenResponse(aStatus, document);
}
