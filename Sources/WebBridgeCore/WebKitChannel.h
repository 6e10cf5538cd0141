#pragma once

#include "DeviceNav.h"
#include "WebBridgeCoreExport.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QXmlStreamWriter;
class WebChannelHelper;
class WebKitDizidovion;

// The id of the application's HAND message (0x20000).
WEBBRIDGECORE_EXPORT extern const quint32 gHandShakeId;

// The application's end of the web-connector protocol with the embedded
// page. It owns the page-facing object and its relay, answers the page's
// small requests itself (PING, VERS, HAND and types it does not handle),
// turns every other request into one of its signals, and sends the
// application's messages: the device status (DEST), the job reports (JOBS,
// JOBP), the login-token answer (TOKR) and the notices.
//
// Messages are a four-letter type, an unsigned 32-bit id and a content that
// is empty or an XML document. Documents the channel writes are UTF-8 with an
// XML declaration, one element per line indented by four spaces, and their
// namespace as an "xmlns" attribute on the root. Documents it reads are
// matched on exact local names whatever their namespace; a missing attribute
// reads as empty.
//
// Secrets: tokens that the page or the device hand over ("token" attributes
// and elements) appear in log lines and error reports only as their length.
//
// After Stop nothing reaches the page any more: a send finds no page-facing
// object and is dropped with one debug line; a pending handshake does
// nothing. Main thread only; every signal is emitted synchronously from the
// handling of the page's call.
class WEBBRIDGECORE_EXPORT WebKitChannel : public QObject
{
    Q_OBJECT

public:
    // The result of the STWS reader.
    enum WebsocketServerAction
    {
        NoWebsocketServerAction = 0,
        StartWebsocketServer = 1,
        StopWebsocketServer = 2
    };

    explicit WebKitChannel(QObject* aParent);
    ~WebKitChannel() override;

    // The object to publish on the page's web channel as "WebKitDizidovion";
    // null after Stop.
    WebKitDizidovion* WebDizidovion() const;
    // True once at least one HAND message has come.
    bool HandshakeRecieved() const;
    // Cuts the page off: removes the connections of the page-facing object
    // and the relay and schedules both for deletion.
    void Stop();

    // DEST with id 20 for the stored device; for a HAND while the device
    // waits on install, first the handshake form ("connected"), then the
    // normal form ("waitoninstall"). Emits lastCommunication.
    void SendDizidovionMessage(const QString& aType);
    // The application version split at its last "." (false, outputs
    // untouched, when it has none).
    bool GetVersionAndBuild(QString& aVersion, QString& aBuild);
    void SendVersionMessage(quint32 aId, const QString& aVersion, const QString& aBuild);

    // --- Readers of the page's documents (called by the dispatcher) ----------
    // JOBS/JOBP: last "job-status" or "job-progress" element. Fails only for
    // empty content.
    bool ParseStatusMessage(const QString& aContent, QString& aMUID, int& aInterval);
    // ASSO: last "association-check" element; a user id other than digits is
    // logged (0x0B000028) and kept. Fails only for empty content.
    bool ParseDeviceAssociateMessage(const QString& aContent, QString& aMUID, QString& aUserid);
    // TOKN: the device request document built from the first "login-token"
    // element, which needs "muid", "level" and "lifetime".
    bool ParseDeviceAuthenticationSubstitutionTokenRequest(const QString& aContent, QByteArray& aRequest);
    // MUID: last "device" element. Fails only for empty content.
    bool ParseMUIDMessage(const QString& aContent, QString& aMUID, QString& aCategory);
    // USRA: the first "user-authorization" element's token in Latin-1 ("?"
    // for other characters). Fails only for empty content.
    bool ParseUserAuthorizationTokenMessage(const QString& aContent, QByteArray& aToken);
    // CADO: true when the last "downloads" element says cancel="true" (any
    // letter case).
    bool ParseCancelDownloads(const QString& aContent);
    // DEVI: every "device" element's muid, joined with ":". A muid holding
    // anything but ASCII letters and digits is skipped with a warning. Fails
    // on an XML error.
    bool ParseDevices(const QString& aContent, QString& aMUIDs);
    // STWS: "start" or "stop" (exactly) of the "websocket-server" elements.
    // Fails on an XML error.
    bool ParseWebSocketServer(const QString& aContent, WebsocketServerAction& aAction);

    // The device's answer to a login-token request: TOKR with id 30 (an
    // unusable answer carries "Access Denied" or "Invalid response from the
    // device" and is logged as 0x0B00002A). Emits lastCommunication.
    void AuthenticationSubstitutionTokenResponse(int aStatusCode, const QByteArray& aResponse);

    // --- Device status and job reports ------------------------------------------
    // Keeps the device and its details; with aSendNow sends DEST at once.
    void DeviceStateChanged(const DeviceNav& aDevice, bool aSendNow, const QString& aChangedDate,
                            const QString& aSdCardId, const QString& aVehicleInfo,
                            bool aCancelDownloadsSupported);
    // The DEST document for the device, with the stored details.
    QByteArray DizidovionMessage(const DeviceNav& aDevice, bool aHandshakeForm);
    // Copies the vehicle fragment into the writer by local names, up to its
    // first error or the end of its first top-level element.
    void AddFragmentXML(QXmlStreamWriter& aWriter, const QString& aFragment);
    // Forwards a job-status or job-progress document (one containing
    // "<jobprogress") as JOBS or JOBP when the page asked for it (or, for job
    // status, while reporting is on). Emits lastCommunication.
    void Status(const QByteArray& aDocument);
    void SetReportingState(bool aOn);

    // --- Notices -------------------------------------------------------------------
    void SendWebServerUrls(const QString& aWebSocketServer, const QString& aLocalServer); // WSUS 90
    void SendInternetStatus(bool aUp);                                              // ICST 80
    void CacheValidation(bool aValidating);                                         // CAVA 70
    void CancelDownloads(bool aCancelled);                                          // CADO 100
    void DeviceAssociation(bool aSuccess);                                          // ASSA 50
    void SendApplicationUpdateAvailableMessage(const QString& aVersion, bool aCritical); // APUP 0
    void RequestUserLogin();                                                        // LOGN 40

signals:
    void accountSelected(const QString& aMUID);
    void statusStart(int aInterval);
    void progressStart(int aInterval);
    void deviceAssociate(const QString& aUserid);
    void authenticationSubstitutionTokenRequest(const QByteArray& aRequest);
    void downloadsPause();
    void requestCancelDownloads();
    void downloadsResume();
    void localeChange();
    void trigger();
    void refreshNewItems();
    void authorizationTokenRecieved(const QByteArray& aAuthorizationToken);
    void associatedDevices(const QString& aMUIDs);
    void lastCommunication();
    void checkInternetDizidovion();
    void startWebsocketServer();
    void stopWebsocketServer();
    void bringWindowToFront();

private slots:
    void onHandleMessage(quint32 aId, const QString& aType, const QString& aContent);
    void onSendDizidovionMessage();

private:
    // Every message to the page goes through here; dropped after Stop.
    void SendToPage(quint32 aId, const QString& aType, const QString& aContent);
    // One notice: a single empty root element with its attributes.
    void SendNotice(const char* aType, quint32 aId, const QString& aRoot, const QString& aNamespace,
                    const QList<QPair<QString, QString>>& aAttributes, bool aLogContent = false);
    QString DeviceMUID() const;

    WebKitDizidovion* iDizidovion;
    WebChannelHelper* iHelper;
    bool iStatusRequested;
    bool iProgressRequested;
    quint32 iStatusRequestId;
    quint32 iProgressRequestId;
    DeviceNav iDevice;
    QString iChangedDate;
    QString iVehicleInfo;
    QString iApplicationVersion;
    QString iSdCardId;
    bool iReportingState;
    quint32 iHandshakeCount;
    bool iDevicesReceived;
    bool iCancelDownloadsSupported;
};
