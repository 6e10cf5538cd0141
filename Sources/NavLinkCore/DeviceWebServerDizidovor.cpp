/*
 * Keeps a queue of requests to one device and sends them one at a time over HTTP. AppendRequest
 * puts an item at the end, SendDeviceRequest sends the first when no exchange is running, and the
 * item stays first until its answer or failure is dealt with. An answer arrives in
 * onDeviceRequest, which removes the item, runs its handler and sends the next; a failure arrives
 * in onDeviceNotResponding, which empties or keeps the queue and picks one follow-up. Both share
 * iRequest, the running exchange, and iAttempts, the failure count that hello, token and trigger
 * have in common.
 */
#include "DeviceWebServerDizidovor.h"

#include "DeviceNavEthernet.h"
#include "DeviceRequest.h"
#include "DeviceStatusInlineServer.h"
#include "IniFile.h"
#include "Log.h"
#include "LogRedaction.h"
#include "MakerNames.h"
#include "NavLinkCoreGlobals.h"
#include "NetworkAccessManager.h"
#include "PingNavEthernetDevice.h"
#include "ProductTable.h"
#include "RegisteredTimer.h"
#include "SystemFacts.h"

#include <QDateTime>
#include <QHostAddress>
#include <QLocale>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace
{
// Text up to the first zero byte, read as UTF-8.
QString Utf8UpToNul(const QByteArray& aBytes)
{
    const int nul = aBytes.indexOf('\0');
    // Bytes "ab", zero, "cd" give "ab"; a body without a zero byte is read whole.
    return QString::fromUtf8(nul < 0 ? aBytes : aBytes.left(nul));
}

// What a body may show in a log line: a login token only by its length.
QString LoggableBody(qint32 aRequest, const QByteArray& aBody)
{
    if (aRequest == DeviceRequestItem::EAuthentication)
        return LogRedaction::Redacted(aBody.size());
    return Utf8UpToNul(aBody);
}

QString DeviceNamespacePrefix()
{
    return QString::fromLatin1(RVL_GLOBALS::gDeviceNamespacePrefix);
}
} // namespace

// --- construction -----------------------------------------------------------------

DeviceWebServerDizidovor::DeviceWebServerDizidovor(const DeviceNav& aDevice, const RemoteAccessDetails& aDetails,
                                                   QObject* aParent)
    : QObject(aParent)
    , iNetworkAccessManager(new NetworkAccessManager(nullptr))
    , iProxy(aDetails.iProxy)
    , iRemoteAccessAvailable(aDetails.iRemoteAccessAvailable)
    , iUseProxy(aDetails.iUseProxy)
    , iTriggerDate(QDate::currentDate())
    , iApiVersion(QStringLiteral("2.0"))
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "DeviceWebServerDizidovor"), QStringLiteral("Enter."));
    // The connector works on its own clone, which it owns and deletes in the destructor.
    iDevice = aDevice.Clone();
}

// The order matters: the running exchange uses the network manager and the queue's items belong to
// this object, so both go first. The manager was made without a parent and must be released here
// by hand; deleteLater leaves it alive until control is back in the event loop.
DeviceWebServerDizidovor::~DeviceWebServerDizidovor()
{
    RD_TRACE_AS("DeviceWebServerDizidovor::~DeviceWebServerDizidovor", QStringLiteral("Enter."));
    ClearRequests();
    QObject::disconnect(iNetworkAccessManager, nullptr, nullptr, nullptr);
    iNetworkAccessManager->deleteLater();
    delete iDevice;
}

// Upper case whatever the case in the device record, so the device ID written by TriggerBody has
// one form.
QString DeviceWebServerDizidovor::MUID() const
{
    return QString::fromStdWString(iDevice->MUID()).toUpper();
}

bool DeviceWebServerDizidovor::IsDizidoved() const
{
    return iDevice->IsDizidoved();
}

// Null between exchanges. The connector keeps ownership, and StopRequest hands the object to
// deleteLater, so a caller must not hold on to the pointer.
ServerRequest* DeviceWebServerDizidovor::Request() const
{
    return iRequest;
}

void DeviceWebServerDizidovor::onState(DeviceState aState)
{
    iDevice->SetState(aState);
}

// --- queue ---------------------------------------------------------------------------

void DeviceWebServerDizidovor::AppendRequest(DeviceRequestItem::EDeviceRequest aRequest,
                                             DeviceRequestItem::EDeviceRequestMethod aMethod, const QString& aURL,
                                             const QByteArray& aPostData)
{
    // Each of the three checks drops the request with no more than a debug line and no signal, so
    // a caller cannot count on an answer to everything it appends.
    if (!iAllowedToHandleRequests) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "AppendRequest"),
                    QStringLiteral("Dizidovor no longer allowed to handle requests, not sending %1").arg(aURL));
        return;
    }
    if (IsInRescueMode(aRequest)) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "AppendRequest"), QStringLiteral("Rescue mode. Not sending %1").arg(aURL));
        return;
    }
    if (!iRemoteAccessAvailable) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "AppendRequest"), QStringLiteral("no network access"));
        return;
    }
    // The level is asked first to spare building the text; the body goes through LoggableBody,
    // which keeps a login token out of the log.
    if (Log::IsOn(LoggerDefs::Debug)) {
        if (!aPostData.isEmpty())
            RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "AppendRequest"),
                        QStringLiteral("Sending %1, Message: %2").arg(aURL, LoggableBody(aRequest, aPostData)));
        else
            RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "AppendRequest"),
                        QStringLiteral("Sending %1, memory 0x%2")
                            .arg(aURL)
                            .arg(quintptr(this), 16, 16, QLatin1Char('0')));
    }
    DeviceRequestItem* item = CreateRequestItem(aRequest, aMethod, aURL, aPostData);
    {
        // The lock covers only the change to the queue. From here the queue owns the item, and
        // whoever takes it out must delete it.
        QMutexLocker lock(&iMutex);
        iRequests.append(item);
        ++iAppended;
    }
    // Sends at once only when nothing is running; otherwise the item waits until onDeviceRequest
    // has finished with those before it.
    SendDeviceRequest();
}

DeviceRequestItem* DeviceWebServerDizidovor::CreateRequestItem(DeviceRequestItem::EDeviceRequest aRequest,
                                                               DeviceRequestItem::EDeviceRequestMethod aMethod,
                                                               const QString& aURL, const QByteArray& aPostData)
{
    return new DeviceRequestItem(aRequest, aMethod, aURL, aPostData);
}

// An empty or unreadable address does not count as link-local, so it follows iUseProxy like an
// ordinary one.
bool DeviceWebServerDizidovor::UsesProxyFor(const QString& aAddress) const
{
    if (!iUseProxy)
        return false;
    // A link-local device is reachable only on its own link: never through a
    // proxy, which would also see the device's tokens.
    return !QHostAddress(aAddress).isLinkLocal();
}

// The one gate that keeps exchanges from overlapping: a set iRequest means one is running. That
// makes it harmless to call after every append, answer or retry timer. The first item is sent but
// not removed, so that it can be sent again after a failure or a flush.
void DeviceWebServerDizidovor::SendDeviceRequest()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "SendDeviceRequest"), QStringLiteral("Enter."));
    QMutexLocker lock(&iMutex);
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "SendDeviceRequest"), QStringLiteral("iRequest %1 iRequests.size %2")
                                                                  .arg(iRequest ? 1 : 0)
                                                                  .arg(iRequests.size()));
    if (iRequest || iRequests.isEmpty())
        return;
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "SendDeviceRequest"), QStringLiteral("Send device request"));
    SendItem(iRequests.first());
}

// Makes a fresh DeviceRequest for the item and sets its limits, signals, proxy and headers before
// sending. Called with iMutex held and iRequest null; a request still set here would be
// overwritten and lost.
void DeviceWebServerDizidovor::SendItem(DeviceRequestItem* aItem)
{
    iRequest = new DeviceRequest(this);
    const int answerMs = aItem->IsGoodByeRequest() ? iTimings.goodbyeTimeoutMs : iTimings.requestTimeoutMs;
    iRequest->SetTimeout(answerMs);
    iRequest->SetReplyBounds(ReplyBounds(aItem->Request()));
    // A hello and a goodbye are whole within their own answer time: a device
    // that trickles them holds up neither the start nor the program's end.
    const bool greeting = aItem->IsHelloRequest() || aItem->IsGoodByeRequest();
    // Taking an answer time of 10000 ms and a reply deadline of 60000 ms as an example, a hello
    // must be whole after 10000 ms while a status request may take 60000 ms.
    iRequest->SetReplyDeadline(greeting ? qMin(answerMs, iTimings.replyDeadlineMs) : iTimings.replyDeadlineMs);
    connect(iRequest, &DeviceRequest::done, this, &DeviceWebServerDizidovor::onDeviceRequest);
    connect(iRequest, &DeviceRequest::unresponsive, this, &DeviceWebServerDizidovor::onDeviceNotResponding);

    // Address and proxy are worked out again for each item, because the manager is shared by all
    // of this connector's exchanges and would otherwise keep the choice made for the previous one.
    const QString address = DeviceStatusInlineServer::GetInstance()->GetIPAddress(*iDevice);
    const bool useProxy = UsesProxyFor(address);
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "SendDeviceRequest"),
                QStringLiteral("use proxy %1, proxy asked for %2").arg(useProxy ? 1 : 0).arg(iUseProxy ? 1 : 0));
    iNetworkAccessManager->setProxy(useProxy ? iProxy : QNetworkProxy(QNetworkProxy::NoProxy));

    if (aItem->IsHelloRequest()) {
        // An HTTP date: English names whatever the user's locale.
        iRequest->AddHeader(QStringLiteral("Date"),
                            QLocale::c().toString(QDateTime::currentDateTimeUtc(),
                                                  QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")));
    }
    if (aItem->IsRequestMethodPost()) {
        iRequest->AddHeader(QStringLiteral("Content-Type"), QStringLiteral("application/xml"));
        PostRequest(aItem);
        return;
    }
    // SendRequest wants an ethernet record. When the clone is of another type, a temporary one is
    // built from it just for this call.
    if (const auto* ethernet = dynamic_cast<const DeviceNavEthernet*>(iDevice))
        iRequest->SendRequest(iNetworkAccessManager, aItem->URL(), *ethernet, aItem->IsRequestMethodHead());
    else
        iRequest->SendRequest(iNetworkAccessManager, aItem->URL(), DeviceNavEthernet(*iDevice),
                              aItem->IsRequestMethodHead());
}

void DeviceWebServerDizidovor::PostRequest(DeviceRequestItem* aItem)
{
    PostRequest(aItem->URL(), aItem->PostData());
}

// Sends the given body on the exchange that SendItem has just made, and does nothing without one.
// The body is a separate argument, so it need not be the item's own data.
void DeviceWebServerDizidovor::PostRequest(const QString& aURL, const QByteArray& aPostData)
{
    if (!iRequest)
        return;
    if (const auto* ethernet = dynamic_cast<const DeviceNavEthernet*>(iDevice))
        iRequest->PostRequest(iNetworkAccessManager, aURL, *ethernet, aPostData);
    else
        iRequest->PostRequest(iNetworkAccessManager, aURL, DeviceNavEthernet(*iDevice), aPostData);
}

// In rescue mode everything but a trigger is held back. The trigger has to pass because its reply
// carries the rescue setting that ParseTrigger reads to set the mode anew.
bool DeviceWebServerDizidovor::IsInRescueMode(DeviceRequestItem::EDeviceRequest aRequest) const
{
    return DeviceStatusInlineServer::GetInstance()->IsInRescueMode(*iDevice) && aRequest != DeviceRequestItem::ETrigger;
}

// Counts the request now being exchanged as pending too, since it stays in the queue until it is
// answered. While its handler runs it is already removed, so a trigger's handler may lead to a new
// trigger.
bool DeviceWebServerDizidovor::IsRequestPending(DeviceRequestItem::EDeviceRequest aRequest) const
{
    QMutexLocker lock(&iMutex);
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "IsRequestPending"), QStringLiteral("the requests %1").arg(iRequests.size()));
    for (const DeviceRequestItem* item : iRequests) {
        if (item->Request() == aRequest)
            return true;
    }
    return false;
}

void DeviceWebServerDizidovor::StopRequest()
{
    if (!iRequest)
        return;
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "StopRequest"), QStringLiteral("Request stopped"));
    DeviceRequest* request = iRequest;
    // Cleared first, so that the connector counts as idle from here on and a new exchange can
    // start.
    iRequest = nullptr;
    // Silenced before Abort, so that no done() or unresponsive() caused by the abort comes back
    // into the slots and is taken for an answer to the next item.
    request->blockSignals(true);
    QObject::disconnect(request, nullptr, nullptr, nullptr);
    request->Abort();
    // Not deleted directly, because this often runs inside a slot called by that same request's
    // signal.
    request->deleteLater();
}

// Drops everything without telling anyone: no handler runs and no goodbye() is emitted for the
// deleted items. The exchange is stopped before the item it serves is deleted.
void DeviceWebServerDizidovor::ClearRequests()
{
    QMutexLocker lock(&iMutex);
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "ClearRequests"), QStringLiteral("Enter."));
    StopRequest();
    while (!iRequests.isEmpty())
        delete iRequests.takeFirst();
}

void DeviceWebServerDizidovor::onClearRequests()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onClearRequests"), QStringLiteral("Enter."));
    ClearRequests();
}

// Closes AppendRequest to new requests only. The running exchange and the items already queued
// still go out, because SendDeviceRequest does not look at this flag.
void DeviceWebServerDizidovor::StopProgressingRequests()
{
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "StopProgressingRequests"),
                QStringLiteral("Dizidovor no longer allowed to handle requests"));
    iAllowedToHandleRequests = false;
}

// --- replies -------------------------------------------------------------------------

void DeviceWebServerDizidovor::onDeviceRequest()
{
    // Counts answers in a row; onDeviceNotResponding sets the count back to zero. Once
    // kAnswersToRecover is reached, the watchdog is stopped and a reported device counts as
    // answering again. False means that the connector was deleted by a receiver, so no member may
    // be touched after it.
    if (++iAnsweredInRow >= kAnswersToRecover && !OnDeviceAnswersAgain())
        return;
    bool handle = false;
    DeviceRequestItem::EDeviceRequest type = DeviceRequestItem::ESettings;
    {
        QMutexLocker lock(&iMutex);
        // Checked again here, because a receiver of answersAgain() may have cleared the queue in
        // the meantime.
        if (iRequest && !iRequests.isEmpty()) {
            DeviceRequestItem* item = iRequests.first();
            const int error = iRequest->ErrorCode();
            const int status = iRequest->StatusCode();
            // The answer to the first half of a flush: the item stays first in the queue, and the
            // SendDeviceRequest at the end sends it a second time.
            if (item->IsFlushInProgress()) {
                SetFlushDone(item, status, error);
            } else {
                if (error != 0) {
                    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onDeviceRequest"),
                                QStringLiteral("Error, request %1, returned an error %2, status code: %3, error string: %4")
                                    .arg(item->URL())
                                    .arg(error)
                                    .arg(status)
                                    .arg(iRequest->ErrorString()));
                } else {
                    LogRequest(item, status);
                }
                // Copied out before the item is deleted, as the handler needs it afterwards. An
                // answer with an error goes to the handler as well: ParseTrigger looks at the
                // error code itself, while goodbye() is emitted either way.
                type = item->Request();
                iRequests.removeFirst();
                delete item;
                handle = true;
            }
        }
    }
    // The handler runs without the lock but with iRequest still set, for two reasons: it reads the
    // reply from it, and a request it appends is only queued instead of starting a second
    // exchange.
    if (handle) {
        // A handler's signal may lead its receiver to delete the connector.
        QPointer<DeviceWebServerDizidovor> self(this);
        HandleResponse(type);
        if (!self)
            return;
    }
    // Frees the place of the finished exchange; without this SendDeviceRequest would see one still
    // running and the queue would stand still.
    StopRequest();
    SendDeviceRequest();
}

// Called after the item has left the queue and before the exchange is released. The types without
// a case need no work here; their answer merely lets the queue move on.
void DeviceWebServerDizidovor::HandleResponse(DeviceRequestItem::EDeviceRequest aRequest)
{
    switch (aRequest) {
    case DeviceRequestItem::EHello:
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "HandleResponse"), QStringLiteral("Parsing hello message"));
        ParseHello();
        iStartupInProgress = false;
        break;
    case DeviceRequestItem::EGoodbye:
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "HandleResponse"), QStringLiteral("emitting goodbye"));
        emit goodbye();
        break;
    case DeviceRequestItem::ETrigger:
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "HandleResponse"), QStringLiteral("Parsing trigger"));
        ParseTrigger();
        break;
    default:
        break;
    }
}

// This connector keeps no status reply, so the answer is empty.
QByteArray DeviceWebServerDizidovor::CachedStatusResponse()
{
    return QByteArray();
}

// Only tells the item that its first round is over. Sending it again is up to the caller:
// onDeviceRequest does so at once, onDeviceNotResponding after the retry time.
void DeviceWebServerDizidovor::SetFlushDone(DeviceRequestItem* aItem, int aStatus, int aError)
{
    aItem->FlushDone();
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "SetFlushDone"),
                QStringLiteral("Resending data, error code: %1 status code: %2").arg(aError).arg(aStatus));
}

void DeviceWebServerDizidovor::LogRequest(DeviceRequestItem* aItem, int aStatus)
{
    if (!Log::IsOn(LoggerDefs::Debug))
        return;
    const QByteArray body = iRequest ? iRequest->Body() : QByteArray();
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "LogRequest"),
                QStringLiteral("Request %1, %2, response: \"%3\", status code: %4")
                    .arg(aItem->RequestAsString(), aItem->URL(), LoggableBody(aItem->Request(), body))
                    .arg(aStatus));
}

// Schedules nothing and says so: onDeviceNotResponding stores the result as iHelloResendScheduled,
// which therefore becomes false after a failed settings request.
bool DeviceWebServerDizidovor::ScheduleReSendingSettings(bool, int, int)
{
    return false;
}

void DeviceWebServerDizidovor::SendAssociationPrefConf()
{
}

void DeviceWebServerDizidovor::SendAuthenticationSubstitutionTokenRequest()
{
}

void DeviceWebServerDizidovor::SetPCMI(const QString&)
{
}

// The same default limits for every request type; SendItem asks for them before each send.
DocumentBounds::Limits DeviceWebServerDizidovor::ReplyBounds(DeviceRequestItem::EDeviceRequest) const
{
    return DocumentBounds::Limits();
}

void DeviceWebServerDizidovor::ReportInvalidToken(int, const QString&)
{
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "ReportInvalidToken"), QStringLiteral("Should be handled by derived class"));
}

// --- unresponsive device and retries -------------------------------------------------

void DeviceWebServerDizidovor::onDeviceNotResponding()
{
    // Works in two steps. Under the lock it walks the queue, deleting items and noting which kinds
    // were seen, until the queue is empty or an item is to be sent again. Then, without the lock,
    // it takes exactly one follow-up, the first that fits in the chain below. Since StopRequest
    // silences the request, the done() that follows unresponsive() does not reach onDeviceRequest
    // as an answer.
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onDeviceNotResponding"), QStringLiteral("Enter."));
    QString errorText;
    int status = 0;
    int error = 0;
    bool settingsSeen = false;
    bool helloSeen = false;
    bool goodbyeSeen = false;
    bool tokenFailure = false;
    bool repost = false;
    bool clearQueue = false;
    iAnsweredInRow = 0;
    {
        QMutexLocker lock(&iMutex);
        if (iRequest) {
            // Status, error and text are copied now, because StopRequest sets iRequest to null and
            // they are needed to the end of the method.
            status = iRequest->StatusCode();
            error = iRequest->ErrorCode();
            errorText = iRequest->ErrorString();
            if (!iRequests.isEmpty()) {
                RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onDeviceNotResponding"),
                            QStringLiteral("Device reported unresponsive, url:%1, error:%2, status code:%3")
                                .arg(iRequests.first()->URL())
                                .arg(error)
                                .arg(status));
            }
            StopRequest();
        }
        // One failure is taken to hold for all waiting items: they go to the same device, so they
        // are dropped rather than each left to run into its own timeout.
        while (!iRequests.isEmpty()) {
            DeviceRequestItem* item = iRequests.first();
            RD_WARNING_AS(RD_CLASS_FUNCTION(this, "onDeviceNotResponding"),
                          QStringLiteral("No response for request: ") + item->URL());
            if (item->IsFlushInProgress()) {
                RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onDeviceNotResponding"),
                            QStringLiteral("Device report an error while flushing data %1, error %2")
                                .arg(item->URL())
                                .arg(error));
                // Leaving the loop here keeps the item and all behind it in the queue; its data is
                // sent when the retry timer fires.
                repost = true;
                SetFlushDone(item, status, error);
                break;
            }
            switch (item->Request()) {
            case DeviceRequestItem::ESettings:
                settingsSeen = true;
                break;
            case DeviceRequestItem::EHello:
                helloSeen = true;
                break;
            case DeviceRequestItem::EGoodbye:
                goodbyeSeen = true;
                break;
            // Counting from an iAttempts of 0, the first three failures post the token again and
            // the fourth is reported. The counter is shared, so failed hellos or triggers before
            // it leave fewer tries.
            case DeviceRequestItem::EAuthentication:
                // 201 is the network layer's "content access denied" (HTTP 403).
                if (error == 201 || iAttempts >= 3) {
                    // Fills in what ReportInvalidToken is given: a 403 without a text gets one,
                    // and a failure without any HTTP status is passed on as 500 with
                    // "Invalid_Token". Any other status and text stay as received.
                    if (status == 403 && errorText.isEmpty()) {
                        errorText = QStringLiteral("Access Denied");
                    } else if (status == 0) {
                        errorText = QStringLiteral("Invalid_Token");
                        status = 500;
                    }
                    tokenFailure = true;
                    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onDeviceNotResponding"),
                                QStringLiteral("report the post to device failed, attempts %1").arg(iAttempts));
                    ++iAttempts;
                } else {
                    repost = true;
                    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onDeviceNotResponding"),
                                QStringLiteral("reposting the request to the device"));
                    ++iAttempts;
                }
                break;
            default:
                // The token branch may itself have set status to 500 for an earlier item. Without
                // the tokenFailure test, that value would be taken for the device's own and the
                // next item would set off a new hello.
                if (!tokenFailure && status == 500) {
                    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onDeviceNotResponding"),
                                QStringLiteral("Device reported 500 status code for url:%1, resending ck/hello")
                                    .arg(item->URL()));
                    helloSeen = true;
                    clearQueue = true;
                }
                break;
            }
            // The item to be repeated must stay first, as onResendCurrentDeviceRequest sends
            // whatever is first.
            if (repost) {
                RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onDeviceNotResponding"),
                            QStringLiteral("breaking out of the request list"));
                break;
            }
            RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onDeviceNotResponding"),
                        QStringLiteral("removing the first item in the list"));
            iRequests.removeFirst();
            delete item;
            if (clearQueue) {
                // Takes iMutex a second time on this thread, so the mutex has to be a recursive
                // one. The current item is already out of the queue and is not deleted twice.
                ClearRequests();
                break;
            }
        }
    }

    // The order sets the priority when several kinds were seen: too many attempts, settings,
    // hello, token failure, goodbye, repost, and last the watchdog. A hello seen along with a
    // goodbye, for example, leads to another hello and no goodbye().
    if (iAttempts >= 10) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onDeviceNotResponding"),
                    QStringLiteral("reporting device unresponsive after %1 attempts").arg(iAttempts));
        onReportDeviceNotResponding();
    } else if (settingsSeen) {
        iHelloResendScheduled = ScheduleReSendingSettings(helloSeen, status, error);
        ++iAttempts;
    } else if (helloSeen) {
        // One resend at a time: further failures during the wait neither add a timer nor count as
        // attempts. onTimerSendHello clears the flag.
        if (!iHelloResendScheduled) {
            RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onDeviceNotResponding"),
                        QStringLiteral("Schedule timer to say hello again"));
            ++iAttempts;
            iHelloResendScheduled = true;
            RegisteredTimer::singleShot(iTimings.helloResendMs, this, SLOT(onTimerSendHello()));
            emit helloResentToPND();
        }
    } else if (tokenFailure) {
        ReportInvalidToken(status, errorText);
    } else if (goodbyeSeen) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onDeviceNotResponding"),
                    QStringLiteral("Device unresponsive on goodbye message emit goodbye"));
        // Reported just like an answered goodbye, so that whoever waits for the end of the session
        // goes on.
        emit goodbye();
    } else if (repost) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onDeviceNotResponding"),
                    QStringLiteral("Schedule the repost of data to the device"));
        RegisteredTimer::singleShot(iTimings.retryMs, this, SLOT(onResendCurrentDeviceRequest()));
    } else if (!iDeviceUnresponsiveTimer) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onDeviceNotResponding"),
                    QStringLiteral("Schedule timer to check unresponsiveness, call is goodbye %1, or need to repost %2")
                        .arg(0)
                        .arg(0));
        // One watchdog at a time, and further failures do not push it back. Enough answers in a
        // row or a good trigger reply stop it; otherwise it reports the device as unresponsive.
        iDeviceUnresponsiveTimer = RegisteredTimer::singleShot(iTimings.watchdogMs, this, SLOT(onReportDeviceNotResponding()));
    }
}

// The queue may have been cleared during the wait. A request appended meanwhile may also have sent
// the first item already; SendDeviceRequest then finds an exchange running and does nothing.
void DeviceWebServerDizidovor::onResendCurrentDeviceRequest()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onResendCurrentDeviceRequest"), QStringLiteral("Enter."));
    RegisteredTimer::CleanupTimer(qobject_cast<QTimer*>(sender()), this);
    {
        QMutexLocker lock(&iMutex);
        if (iRequests.isEmpty())
            return;
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onResendCurrentDeviceRequest"),
                    QStringLiteral("resend request for %1").arg(iRequests.first()->URL()));
    }
    SendDeviceRequest();
}

void DeviceWebServerDizidovor::onReportDeviceNotResponding()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onReportDeviceNotResponding"), QStringLiteral("Enter."));
    // Also needed when the watchdog itself called this slot: it clears the pointer, so that a
    // later failure can start a new one.
    StopTimerDeviceUnresponsive();
    KeepUnresponsiveReport();
    emit unresponsive(iDizidovedToCK);
}

void DeviceWebServerDizidovor::KeepUnresponsiveReport()
{
    // Only the first report sets the pause. A repeated one would put it back to its starting
    // length and undo the growth made by PollSent.
    if (iUnresponsiveReported)
        return;
    // Asking again once a second only repeats the refused or unanswered
    // replies: the polls back off until the device answers.
    iUnresponsiveReported = true;
    // A negative setting counts as 0, which makes the next poll due at once.
    iPollPauseMs = qMax(0, iTimings.unresponsivePollMs);
    iSincePoll.start();
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "KeepUnresponsiveReport"),
                QStringLiteral("polls paused for %1 ms").arg(iPollPauseMs));
}

// The question to ask before a poll; PollSent has to follow each poll that is sent, or the pause
// neither starts again nor grows.
bool DeviceWebServerDizidovor::IsPollDue() const
{
    // Between two answers in a row the polls go at the usual pace, so that
    // a device that answers again can show it.
    return !iUnresponsiveReported || iAnsweredInRow > 0 || iSincePoll.elapsed() >= iPollPauseMs;
}

void DeviceWebServerDizidovor::PollSent()
{
    if (!iUnresponsiveReported || iAnsweredInRow > 0)
        return;
    // Doubles the pause up to the maximum. With a maximum of 100, a pause of 30 becomes 60 and 60
    // becomes 100. Comparing with half the maximum avoids doubling a value that could overflow,
    // and the lower bound of 1 lets a pause of 0 grow.
    iSincePoll.start();
    iPollPauseMs = iPollPauseMs > iTimings.unresponsivePollMaxMs / 2 ? iTimings.unresponsivePollMaxMs
                                                                      : qMax(1, iPollPauseMs * 2);
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "PollSent"),
                QStringLiteral("device reported unresponsive: one poll sent, the next in %1 ms").arg(iPollPauseMs));
}

// Ends the unresponsive state and tells the receivers once. Returns false when one of them deleted
// this connector; the caller must then return without touching a member.
bool DeviceWebServerDizidovor::OnDeviceAnswersAgain()
{
    StopTimerDeviceUnresponsive();
    if (!iUnresponsiveReported)
        return true;
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "OnDeviceAnswersAgain"),
                QStringLiteral("the device answers again, polls are no longer paused"));
    // Cleared before the signal, so that a call made from within a receiver finds nothing left to
    // report.
    iUnresponsiveReported = false;
    // The receiver may end the device's session, and this connector with it.
    QPointer<DeviceWebServerDizidovor> self(this);
    emit answersAgain();
    return !self.isNull();
}

void DeviceWebServerDizidovor::StopTimerDeviceUnresponsive()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "StopTimerDeviceUnresponsive"), QStringLiteral("Enter."));
    if (!iDeviceUnresponsiveTimer)
        return;
    RegisteredTimer* timer = iDeviceUnresponsiveTimer;
    // The member is cleared before the timer is stopped and cleaned up, so it does not point to a
    // timer that is being disposed of.
    iDeviceUnresponsiveTimer = nullptr;
    timer->stop();
    RegisteredTimer::CleanupTimer(timer, this);
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "StopTimerDeviceUnresponsive"), QStringLiteral("Timer stopped."));
}

void DeviceWebServerDizidovor::onStopDeviceUnresponsiveTimer()
{
    StopTimerDeviceUnresponsive();
}

// --- hello, goodbye and trigger -------------------------------------------------------

void DeviceWebServerDizidovor::SendSayHello()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "SendSayHello"), QStringLiteral("Enter."));
    // Goes through the queue like any other request, so it waits its turn and is dropped in rescue
    // mode.
    AppendRequest(DeviceRequestItem::EHello, DeviceRequestItem::EGet, QStringLiteral("/ck/hello"), QByteArray());
}

void DeviceWebServerDizidovor::onTimerSendHello()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onTimerSendHello"), QStringLiteral("Enter."));
    RegisteredTimer::CleanupTimer(qobject_cast<QTimer*>(sender()), this);
    // Cleared before sending, so that a failure of this hello can schedule the next one.
    iHelloResendScheduled = false;
    SendSayHello();
}

void DeviceWebServerDizidovor::SendGoodbye()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "SendGoodbye"), QStringLiteral("Enter."));
    // Built from the stored version itself: every connector sends it.
    QUrlQuery query;
    // With the initial version 2.0 the query carries that value; after SetVersionApi it carries
    // the version the device sent.
    query.addQueryItem(QString::fromLatin1(RVL_GLOBALS::gApi), iApiVersion);
    AppendRequest(DeviceRequestItem::EGoodbye, DeviceRequestItem::EGet,
                  QStringLiteral("/ck/goodbye?") + query.toString(QUrl::FullyEncoded), QByteArray());
}

QUrlQuery DeviceWebServerDizidovor::ApiVersionQuery()
{
    QUrlQuery query;
    query.addQueryItem(QString::fromLatin1(RVL_GLOBALS::gApi), iApiVersion);
    return query;
}

QByteArray DeviceWebServerDizidovor::TriggerBody(bool aCancelDownloads) const
{
    // The largest 32-bit value stands in for the time when the trigger date is not valid.
    quint32 timestamp = 4294967295u;
    // Local midnight at the start of the trigger date, in seconds since 1970: with the computer
    // set to UTC, 1 January 2024 gives 1704067200. The date is first set when the connector is
    // made.
    if (iTriggerDate.isValid())
        timestamp = quint32(QDateTime(iTriggerDate, QTime(0, 0), Qt::LocalTime).toSecsSinceEpoch());

    QByteArray body;
    QXmlStreamWriter writer(&body);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(4);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("trigger"));
    // Written as an ordinary attribute, which makes it the default namespace for a reader, so the
    // timestamp element inside needs no prefix.
    writer.writeAttribute(QStringLiteral("xmlns"), DeviceNamespacePrefix());
    writer.writeAttribute(QString::fromLatin1(RVL_GLOBALS::gAttributeDeviceID), MUID());
    writer.writeAttribute(QStringLiteral("canceldownloads"),
                          aCancelDownloads ? QStringLiteral("true") : QStringLiteral("false"));
    writer.writeTextElement(QStringLiteral("timestamp"), QString::number(timestamp));
    writer.writeEndElement();
    writer.writeEndDocument();
    return body;
}

void DeviceWebServerDizidovor::SendTrigger(bool, bool aCancelDownloads)
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "SendTrigger"), QStringLiteral("Enter."));
    // One trigger at a time: a second would only repeat the one still queued or being answered.
    if (IsRequestPending(DeviceRequestItem::ETrigger)) {
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "SendTrigger"),
                   QStringLiteral("prevented to send extra trigger pending current request"));
        return;
    }
    // AppendRequest would drop the trigger as well; asking here saves building the body and leaves
    // a line at info level.
    if (!iRemoteAccessAvailable) {
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "SendTrigger"), QStringLiteral("no remote network access"));
        return;
    }
    QString path = QStringLiteral("/mpnd/trigger");
    const QUrlQuery query = ApiVersionQuery();
    // The question mark is added only with a query, so an empty one leaves the plain path.
    if (!query.isEmpty())
        path += QLatin1Char('?') + query.toString(QUrl::FullyEncoded);
    const QByteArray body = TriggerBody(aCancelDownloads);
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "SendTrigger"), QString::fromUtf8(body));
    AppendRequest(DeviceRequestItem::ETrigger, DeviceRequestItem::EPost, path, body);
}

void DeviceWebServerDizidovor::ParseTrigger()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "ParseTrigger"), QStringLiteral("Enter."));
    // A trigger counts as answered only with status 200, no error and a body that begins with "<".
    // Everything else falls through to the resend below, as long as the device is still connected.
    if (iRequest && iRequest->ErrorCode() == 0 && iRequest->StatusCode() == 200) {
        StopTimerDeviceUnresponsive();
        const QByteArray body = iRequest->Body();
        if (body.startsWith('<')) {
            // A single good trigger reply is enough to end the unresponsive state, without waiting
            // for kAnswersToRecover answers in a row.
            if (!OnDeviceAnswersAgain())
                return;
            iAttempts = 0;
            SetRescueMode(IsSettingEnabled(body, QString::fromLatin1(RVL_GLOBALS::gAttributeRescue)), false);
            RD_TRACE_AS(RD_CLASS_FUNCTION(this, "ParseTrigger"), QStringLiteral("emit trigger"));
            // Comes last, because a receiver may delete the connector; onDeviceRequest checks for
            // that after the handler.
            emit trigger();
            return;
        }
        if (body.startsWith("Request throttled!")) {
            RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "ParseTrigger"),
                        QStringLiteral("Device busy response so resend trigger"));
            // A busy device is still a live one. ResendTrigger raises the count to 1 each time, so
            // throttled replies alone do not reach its limit.
            iAttempts = 0;
        }
    }
    if (IsDizidoved())
        ResendTrigger();
    else
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "ParseTrigger"),
                    QStringLiteral("Device is not connected, hence no need to send trigger"));
}

void DeviceWebServerDizidovor::ResendTrigger()
{
    // Counting from 0, ten failed triggers are each followed by another try, and the eleventh is
    // reported as an unresponsive device.
    ++iAttempts;
    if (iAttempts > 10) {
        onReportDeviceNotResponding();
        return;
    }
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "ResendTrigger"), QStringLiteral("Schedule resend of trigger"));
    RegisteredTimer::singleShot(iTimings.retryMs, this, SLOT(onTimerResendTrigger()));
}

// Sends nothing itself: the receiver of resendTrigger() decides whether and how a new trigger goes
// out.
void DeviceWebServerDizidovor::onTimerResendTrigger()
{
    RegisteredTimer::CleanupTimer(qobject_cast<QTimer*>(sender()), this);
    emit resendTrigger();
}

bool DeviceWebServerDizidovor::SetVersionApi(const QString& aVersion)
{
    RD_INFO_AS(RD_CLASS_FUNCTION(this, "SetVersionApi"),
               QStringLiteral("Received api version %1 from device").arg(aVersion));
    const int major = DeviceStatusInlineServer::GetVersionMajor(aVersion);
    const int minor = DeviceStatusInlineServer::GetVersionMinor(aVersion);
    // Stored even when the text cannot be read as a version and the result is false; later goodbye
    // and trigger queries then carry it as it came.
    iApiVersion = aVersion;
    if (major >= 2)
        SetPNDProductGroup();
    return major >= 0 && minor >= 0;
}

void DeviceWebServerDizidovor::SetPNDProductGroup()
{
    DeviceStatusInlineServer::GetInstance()->SetDeviceProductGroup(*iDevice, 2);
}

// Judges the stored version, so the answer can change with SetVersionApi. Only a kLink product
// that claims major version 3 or higher is doubted: 2.0 passes for it, 3.0 does not.
bool DeviceWebServerDizidovor::HasCorrectApiVersion() const
{
    const int major = DeviceStatusInlineServer::GetVersionMajor(iApiVersion);
    if (major >= 3 && iDevice->ProductId() == ProductTable::kLink) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "HasCorrectApiVersion"),
                    QStringLiteral("device with usbid 564C, has major version %1, may not have correct api").arg(major));
        return false;
    }
    return true;
}
