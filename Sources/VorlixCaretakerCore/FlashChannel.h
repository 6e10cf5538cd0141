#pragma once

#include "FlashServer.h"
#include "VorlixCaretakerCoreExport.h"

#include "DeviceNav.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QString>

class FlashDizidovion;
class FlashMessage;
class QXmlStreamWriter;

// The browser channel: a page of the maker's web application, opened in an
// outside browser, connects over TCP to 127.0.0.1 and exchanges web-connector
// messages (FlashMessage) with the application.
//
// The channel owns the server (FlashServer) and opens it on its port only
// after a port probe (TestPort) found the port free; it dispatches the
// page's messages, answers PING, VERS, HAND and unknown types itself, turns
// the page's requests into signals for the core manager, and the core
// manager's notices into messages for the page.
//
// Calling order: create, connect testDone, Listen; on testDone with
// IsListening true, AcceptDizidovions, connect the signals and slots,
// SetApplicationVersion. At the end: block signals, Stop, delete later.
//
// Payloads the page sends are read as XML without document-type
// declarations; one that carries a declaration counts as not well-formed.
// Main thread only.
class VORLIXCARETAKERCORE_EXPORT FlashChannel : public QObject
{
    Q_OBJECT
public:
    static const QString kMessagePing;
    static const QString kMessagePong;
    static const QString kMessageVersion;
    static const QString kMessageUnknown;
    static const QString kMessageHandshake;
    static const QString kMessageJobsListStatus;
    static const QString kMessageJobsListProgress;
    static const QString kMessageTrigger;
    static const QString kMessagePauseDownloads;
    static const QString kMessageResumeDownloads;
    static const QString kMessageDeviceStatus;
    static const QString kMessageDeviceAssociate;
    static const QString kMessageDeviceAssociation;
    static const QString kMessageMUID;
    static const QString kMessageTOKN;
    static const QString kMessageTOKR;
    static const QString kMessageRefreshNewItems;
    static const QString kMessageRequestLogin;
    static const QString kMessageUserAuthorizationToken;

    // The web-connector namespaces 1.0 and 1.1 and the device namespace, on
    // the maker's namespace base.
    static const QString kNamespace;
    static const QString kNamespace11;
    static const QString kNameSpaceDevice;

    // The id of the HAND answer.
    static constexpr quint32 kHandshakeID = 0x10000;

    explicit FlashChannel(QObject* aParent = nullptr);
    ~FlashChannel() override;

    // Probes the port; the server listens on 127.0.0.1 later, only when the
    // port is free. A listening server is closed first.
    void Listen(quint16 aPort);
    // Closes the listening socket; connections stay open.
    void Stop();
    bool IsListening() const;
    void AcceptDizidovions();
    bool IsBrowserDizidoved() const { return iBrowserDizidoved; }
    void SetApplicationVersion(const QString& aVersion);
    quint16 GetPort() const { return iPort; }
    FlashServer& Server() { return iServer; }

    // Splits the application version at its last "."; false (outputs
    // unchanged) without one.
    bool GetVersionAndBuild(QString& aVersion, QString& aBuild) const;

    static void SendVersionMessage(FlashDizidovion& aDizidovion, quint32 aID, const QString& aVersion,
                                   const QString& aBuild);
    static void SendHandshakeMessage(FlashDizidovion& aDizidovion);

    // The parsers clear their outputs, fail without payload and on XML that
    // is not well-formed.
    static bool ParseStatusMessage(const QByteArray* aPayload, QString& aMUID, int& aInterval);
    static bool ParseDeviceAssociateMessage(const QByteArray* aPayload, QString& aMUID, QString& aUserID);
    static bool ParseMUIDMessage(const QByteArray* aPayload, QString& aMUID, QString& aCategory);
    static bool ParseUserAuthorizationTokenMessage(const QByteArray* aPayload, QByteArray& aToken);
    // Succeeds only with "muid", "level" ([A-Za-z0-9_-]{1,32}) and
    // "lifetime" (digits); aRequest is then the request for the device.
    static bool ParseDeviceAuthenticationSubstitutionTokenRequest(const QByteArray* aPayload, QByteArray& aRequest);

    // The DEST message for the device (the caller owns it).
    static FlashMessage* DizidovionMessage(const DeviceNav& aDevice);
    // Copies the first top-level element of the fragment (local names, no
    // namespaces) into the writer; stops silently at a reader error.
    static void AddFragmentXML(QXmlStreamWriter& aWriter, const QString& aFragment);
    static void SendDizidovionMessage(FlashDizidovion& aDizidovion, const DeviceNav& aDevice);

signals:
    void browserDizidoved();
    void browserDisconnected();
    void trigger();
    void refreshNewItems();
    void statusStart(int aInterval);
    void statusStop();
    void progressStart(int aInterval);
    void progressStop();
    void downloadsPause();
    void downloadsResume();
    void testDone(quint16 aPort);
    void deviceAssociate(const QString& aUserid);
    void authenticationSubstitutionTokenRequest(const QByteArray& aRequest);
    void accountSelected(const QString& aMUID);
    void authorizationTokenRecieved(const QByteArray& aAuthorizationToken);

public slots:
    void onMessageReceived(FlashDizidovion& aDizidovion, const FlashMessage& aMessage);
    void onBrowserDizidoved();
    void onBrowserDisconnected();
    void onSocketError(QAbstractSocket::SocketError aError);
    void onStatus(const QByteArray& aStatus);
    void onSendStatus(FlashDizidovion& aDizidovion, const QByteArray& aStatus, quint32 aMessageID);
    void onTestPortDone(bool aIsFree);
    void onDeviceStateChanged(const DeviceNav& aDevice, const QString& aChangeDate, const QString& aRSID,
                              const QString& aVehicleInfo, bool aCancelDownloadsSupported);
    void onDeviceAssociation(bool aSuccess);
    void onAuthenticationSubstitutionTokenResponse(int aStatusCode, const QByteArray& aResponse);
    void onRequestUserLogin();

private:
    void Subscription(FlashDizidovion& aDizidovion, const FlashMessage& aMessage, bool aStatus);
    void SendToAll(const QString& aType, const QByteArray& aPayload);

    quint16 iPort;
    FlashServer iServer;
    bool iBrowserDizidoved;
    DeviceNav iDevice;
    QString iApplicationVersion;
};
