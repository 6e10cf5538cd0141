#pragma once

#include "DeviceRequestItem.h"
#include "DeviceState.h"
#include "DocumentBounds.h"
#include "NavLinkCoreExport.h"

#include <QDate>
#include <QElapsedTimer>
#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

class DeviceNav;
class DeviceNavEthernet;
class DeviceRequest;
class NetworkAccessManager;
class QXmlStreamReader;
class RegisteredTimer;
class ServerRequest;

// The client of one network-attached device's web server.
//
// Requests are queued (AppendRequest) and sent one at a time, first in, first
// out; the item being sent stays at the head of the queue until its reply has
// been handled. A finished reply is handed to HandleResponse by request type
// (hello, goodbye and trigger here; a protocol connector derived from this
// class adds its own). A request that gets no first answer in time, fails on
// the network or is answered with an HTTP error other than the "content"
// ones (404 and the like) is handled by onDeviceNotResponding: every queued
// request is dropped except one kept for a repost, and by what was found the
// connector says hello again later, reposts, reports an invalid login token,
// ends a goodbye, or arms a watchdog that reports the device unresponsive
// unless it answers again first: an accepted hello or trigger, or
// kAnswersToRecover replies in a row that reach the reply dispatch (one
// answered request between unanswered ones, such as a protocol-3 device's
// job status between its unreadable progress replies, is no sign that the
// device answers).
// One attempts counter, shared by the hello, trigger and not-responding
// paths, ends the retries: above its limit the device is reported with
// unresponsive(bool).
//
// A reply is read only within the bounds of its request type (ReplyBounds):
// one larger or nested deeper is unreadable and counts as unanswered
// (DeviceRequest), so a device whose replies cannot be read ends reported
// unresponsive like one that does not answer, without its replies being
// read whole. A reply must also end within a deadline from its sending
// (Timings::replyDeadlineMs): one that trickles past it counts as
// unanswered too; a hello or a goodbye must be whole within its own answer
// time (requestTimeoutMs, goodbyeTimeoutMs), so that a device that trickles
// them holds up neither the start nor the program's end.
//
// Once the device has been reported unresponsive, its progress polls back
// off (IsPollDue, PollSent): one poll per pause, counted when it is sent,
// the pause doubling with every poll sent up to a limit, until the device
// answers again as above (an accepted hello or trigger, or kAnswersToRecover
// replies in a row); answersAgain() then tells the connector's owner, and
// nothing else ends the report. After one answered poll the next goes at
// the usual pace, so that a device that answers again can show it; an
// unanswered one brings the pause back. A device plugged in again gets a
// new connector, which polls at once; a connector that takes over while
// the owner's report still stands (the same device's service restarted,
// its address lease renewed) is handed the report by its owner
// (KeepUnresponsiveReport), so that the device's next accepted hello, or
// its replies in a row, end it there.
//
// Device requests never go through the user's proxy when the device's
// address is link-local (a proxy cannot reach it, and the requests carry
// device tokens); otherwise the proxy of the connection details is used when
// the details ask for it.
//
// Everything runs on the thread that created the connector (the main
// thread); timers are single-shot RegisteredTimers children of the
// connector. The recursive mutex guards the queue and the request in flight.
class NAVLINKCORE_EXPORT DeviceWebServerDizidovor : public QObject
{
    Q_OBJECT

public:
    // How the connector reaches the device: the proxy of the application's
    // network access, whether that access is available at all, and whether
    // device requests may use the proxy.
    struct RemoteAccessDetails
    {
        QNetworkProxy iProxy{QNetworkProxy::NoProxy};
        bool iRemoteAccessAvailable = false;
        bool iUseProxy = false;
    };

    // Replies in a row, with none unanswered between them, that show that
    // the device answers again: two whole polls of a protocol-3 device (job
    // status and progress), so that a job status answered between
    // unreadable or unanswered progress requests (three replies at most)
    // never passes for a device that answers.
    static constexpr int kAnswersToRecover = 4;

    // The connector's delays. The defaults are the production values; tests
    // shorten them with SetTimings.
    struct Timings
    {
        int requestTimeoutMs = 20000;  // first answer of every request but a goodbye
        int goodbyeTimeoutMs = 1000;   // first answer of a goodbye
        int helloResendMs = 5000;      // hello again after an unanswered request
        int watchdogMs = 30000;        // no reply at all: the device is unresponsive
        int retryMs = 200;             // hello after a refused reply, repost, trigger resend
        int relinkMs = 400;            // link test again after a failed one
        int pingTimeoutMs = 3000;      // connection attempt of the link test
        // The whole reply of every request, from its sending to its last
        // byte. Device replies are a few kilobytes; one of the largest size
        // allowed (16 MiB; 2 MiB for progress) still arrives in time at
        // 300 KB/s, far below the slowest device link.
        int replyDeadlineMs = 60000; // a hello's and a goodbye's: their answer time if shorter
        int unresponsivePollMs = 10000;     // first pause of the polls of a device reported unresponsive
        int unresponsivePollMaxMs = 300000; // the longest pause
    };

    DeviceWebServerDizidovor(const DeviceNav& aDevice, const RemoteAccessDetails& aDetails,
                             QObject* aParent = nullptr);
    ~DeviceWebServerDizidovor() override;

    void SetTimings(const Timings& aTimings) { iTimings = aTimings; }
    const Timings& GetTimings() const { return iTimings; }

    // --- queue and dispatch ------------------------------------------------
    // Queues a request, or refuses it with a debug line when the connector is
    // closed, the device is in rescue mode (anything but a trigger) or
    // remote access is unavailable.
    void AppendRequest(DeviceRequestItem::EDeviceRequest aRequest, DeviceRequestItem::EDeviceRequestMethod aMethod,
                       const QString& aURL, const QByteArray& aPostData);
    // Sends the head of the queue when nothing is in flight.
    void SendDeviceRequest();
    // Whether a request of that type is queued or in flight.
    bool IsRequestPending(DeviceRequestItem::EDeviceRequest aRequest) const;
    // Stops the request in flight (silently) and deletes every queued item.
    void ClearRequests();
    // Stops the request in flight silently; its item stays at the head.
    void StopRequest();
    // Refuses every later AppendRequest; queued items still go out.
    void StopProgressingRequests();
    // POSTs the path and body through the request in flight.
    void PostRequest(const QString& aURL, const QByteArray& aPostData);
    void SetFlushDone(DeviceRequestItem* aItem, int aStatus, int aError);
    // The request in flight, or the finished one while its reply is handled;
    // null when idle.
    ServerRequest* Request() const;
    const DeviceNav& Device() const { return *iDevice; }
    // The device record's MUID, upper-cased.
    QString MUID() const;
    bool IsDizidoved() const;
    bool IsDizidovedToCK() const { return iDizidovedToCK; }
    bool IsStartupInProgress() const { return iStartupInProgress; }
    bool RemoteAccessAvialable() const { return iRemoteAccessAvailable; }

    // --- unresponsive device and retries -----------------------------------
    void StopTimerDeviceUnresponsive();
    void ResetAttemptsCount() { iAttempts = 0; }
    int AttemptsCount() const { return iAttempts; }
    // Whether a progress poll may go out now: always, unless the device has
    // been reported unresponsive and not answered again since; then once
    // the pause (unresponsivePollMs at the report, doubled by every poll
    // sent in a pause, up to unresponsivePollMaxMs) has passed since the
    // report or the last poll sent, or at once after an answered poll.
    bool IsPollDue() const;
    // A poll that IsPollDue let through was queued: the pause restarts from
    // now, doubled. A poll that sent nothing (its request still pending)
    // is not counted.
    void PollSent();
    // Requests queued so far: a poll compares it before and after it asks.
    quint64 AppendedRequests() const { return iAppended; }
    // The connector's owner reported the device unresponsive before this
    // connector took over, or by another road than this connector (the
    // relay): this one keeps the report as if it had made it, so that its
    // polls pause and the device's answers by the rule above end it with
    // answersAgain(). Nothing when it has a report already.
    void KeepUnresponsiveReport();
    // The device was reported unresponsive and has not answered again since.
    bool IsUnresponsiveReported() const { return iUnresponsiveReported; }

    // --- hello, goodbye and trigger -----------------------------------------
    void SendSayHello();
    void SendGoodbye();
    // Queues one trigger; aFirst is not used, aCancelDownloads asks the device
    // to cancel its downloads.
    void SendTrigger(bool aFirst, bool aCancelDownloads);
    void ResendTrigger();
    void ParseTrigger();
    const QString& ApiVersion() const { return iApiVersion; }
    bool SetVersionApi(const QString& aVersion);
    bool HasCorrectApiVersion() const;
    void SetTriggerDate(const QDate& aDate) { iTriggerDate = aDate; }
    const QDate& TriggerDate() const { return iTriggerDate; }

    // --- hello reply --------------------------------------------------------
    void ParseHello();
    bool ParseHelloResponse(const QByteArray& aResponse);
    // The element the reader stands on, as a well-formed fragment (local
    // names, attributes and text, escaped again; comments and the like
    // dropped); leaves the reader on that element's end and removes the last
    // entry of aOpenNames there. A reader error ends the fragment with what
    // was read, its open elements closed.
    static QString GetFragmentXML(QXmlStreamReader& aReader, const QString& aName, QStringList& aOpenNames);
    // The first element's attribute read as "true" in any letter case.
    static bool IsSettingEnabled(const QByteArray& aDocument, const QString& aAttribute);
    void SetRescueMode(bool aRescue, bool aReplace);
    void SetVehicleInfo(const QString& aVehicle);
    const QString& MuidFromHello() const { return iMuidFromHello; }

    // --- link test ----------------------------------------------------------
    // Tests the device link (a connection to the device's fixed address) on
    // the one system release that needs it; off everywhere else.
    void TestDeviceEthernetUp();

    // --- virtual operations -------------------------------------------------
    virtual QByteArray CachedStatusResponse();
    virtual void HandleResponse(DeviceRequestItem::EDeviceRequest aRequest);
    virtual DeviceRequestItem* CreateRequestItem(DeviceRequestItem::EDeviceRequest aRequest,
                                                 DeviceRequestItem::EDeviceRequestMethod aMethod,
                                                 const QString& aURL, const QByteArray& aPostData);
    virtual void PostRequest(DeviceRequestItem* aItem);
    virtual bool ScheduleReSendingSettings(bool aHelloSeen, int aStatus, int aError);
    virtual void LogRequest(DeviceRequestItem* aItem, int aStatus);
    virtual void SendAssociationPrefConf();
    virtual void SendAuthenticationSubstitutionTokenRequest();
    // The device-environment URL for a hello's "ods" authority and "lodge2"
    // URL; empty when "ods" is no host name with an optional port.
    virtual QString ODSPath(const QString& aOds, const QUrl& aLodge2);
    virtual void SetPNDProductGroup();
    virtual void ReportInvalidToken(int aStatus, const QString& aError);
    virtual bool IsInRescueMode(DeviceRequestItem::EDeviceRequest aRequest) const;
    virtual void SetPCMI(const QString& aPcmi);
    // The bounds a reply to that request type must keep: DocumentBounds'
    // limits here.
    virtual DocumentBounds::Limits ReplyBounds(DeviceRequestItem::EDeviceRequest aRequest) const;

signals:
    void helloResentToPND();
    void goodbye();
    void hello(const QString& aMuidFromHello);
    void trigger();
    void resendTrigger();
    void unresponsive(bool aCKHello);
    void addUrlFilters(bool aEnabled, const QString& aMuid);
    void deviceEnv(const QString& aDeviceEnv);
    void renewDHCPLease();
    // The device reported unresponsive (by this connector, or by its owner
    // before this connector: KeepUnresponsiveReport) answers again: an
    // accepted hello or trigger, or kAnswersToRecover replies in a row. Once
    // per report, before the reply that shows it is handled. Declared after
    // the signals above, which keep their order.
    void answersAgain();

public slots:
    void onState(DeviceState aState);
    void onDeviceRequest();
    void onReportDeviceNotResponding();
    void onDeviceNotResponding();
    void onTimerSendHello();
    void onStopDeviceUnresponsiveTimer();
    void onClearRequests();
    void onResendCurrentDeviceRequest();
    virtual void onTimerResendTrigger();
    void onPNDEthernetUP();
    void onPNDEthernetDown();
    void onPNDEthernetDisconnected();
    void onPingEthernetDevice();

public:
    virtual QUrlQuery ApiVersionQuery();

protected:
    // Whether the link test runs on this system: only on release 10.12 of
    // the system it was written for, never on Linux.
    static bool LinkTestApplies();

private:
    // The device answers again: the watchdog stops, and a device reported
    // unresponsive is no longer (its polls are no longer paused, and
    // answersAgain() is emitted). False when a receiver of that signal
    // deleted the connector.
    bool OnDeviceAnswersAgain();
    // The trigger document for the device, the trigger date and the flag.
    QByteArray TriggerBody(bool aCancelDownloads) const;
    void SendItem(DeviceRequestItem* aItem);
    bool UsesProxyFor(const QString& aAddress) const;

    mutable QRecursiveMutex iMutex;
    DeviceRequest* iRequest = nullptr;
    QList<DeviceRequestItem*> iRequests;
    DeviceNav* iDevice = nullptr;
    NetworkAccessManager* iNetworkAccessManager = nullptr;
    QNetworkProxy iProxy;
    bool iRemoteAccessAvailable = false;
    bool iUseProxy = false;
    QDate iTriggerDate;
    QPointer<RegisteredTimer> iDeviceUnresponsiveTimer;
    qint32 iAttempts = 0;
    bool iHelloResendScheduled = false;
    bool iDizidovedToCK = false;
    QString iApiVersion;
    QString iMuidFromHello;
    qint32 iPingCount = 0;
    bool iStartupInProgress = true;
    bool iAllowedToHandleRequests = true;
    Timings iTimings;
    // The device was reported unresponsive and has not answered again since.
    bool iUnresponsiveReported = false;
    int iPollPauseMs = 0;
    QElapsedTimer iSincePoll; // since the report or the last poll sent in a pause
    int iAnsweredInRow = 0; // replies dispatched since the last unanswered request
    quint64 iAppended = 0;
};
