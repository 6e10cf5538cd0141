/*
 * Turns calls into lines of text in one shared list, so that a test can compare what arrived, and
 * in which order, with a plain list of strings. Slots append their line directly; three signals do
 * so through lambdas that the constructor connects. Byte documents and token requests go to lists
 * of their own beside it. The two free functions connect a channel or a poller to the recorder,
 * and have to run before the calls a test wants to see. The remaining signals run the other way: a
 * test emits them to drive the channel, and they leave no line.
 */
#pragma once
// Stands in for the core manager: it records every call the browser channel
// and the status poller make into it, in order, and has the signals through
// which the core manager feeds them. WireLikeMainWindow makes the browser
// channel's connections exactly as the main window does.
#include "DeviceNav.h"
#include "FlashChannel.h"
#include "StatusThread.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QStringList>

class RecordingCoreManager : public QObject
{
    Q_OBJECT
public:
    // These connections are the object's first, and Qt calls receivers in the order they were
    // connected, so the line is already in the list when a slot that a test connects later runs.
    RecordingCoreManager()
    {
        // The channel's signals that the main window hands on to the
        // manager's own signals of the same names.
        connect(this, &RecordingCoreManager::downloadsPause, this, [this] { calls << QStringLiteral("downloadsPause"); });
        connect(this, &RecordingCoreManager::authorizationTokenRecieved, this, [this](const QByteArray& aToken) {
            // The token becomes part of the line, one character for each byte: "abc" gives
            // "authorizationTokenRecieved(abc)". An expected line needs the signal's exact
            // spelling.
            calls << QStringLiteral("authorizationTokenRecieved(%1)").arg(QString::fromLatin1(aToken));
        });
        connect(this, &RecordingCoreManager::authenticationSubstitutionTokenRequest, this,
                [this](const QByteArray& aRequest) {
                    // The line leaves out the request's bytes, which go to requests; the nth such
                    // line belongs to the nth entry there, as long as a test clears both lists
                    // together.
                    calls << QStringLiteral("authenticationSubstitutionTokenRequest");
                    requests << aRequest;
                });
    }

    // Nothing here empties the list, so a test that checks one step at a time clears it in
    // between.
    QStringList calls;
    QList<QByteArray> documents; // what onStatus received
    QList<QByteArray> requests;  // the token requests for the device

public slots:
    void onBrowserDizidoved() { calls << QStringLiteral("onBrowserDizidoved"); }
    void onBrowserDisconnected() { calls << QStringLiteral("onBrowserDisconnected"); }
    void onExternalRequestTrigger() { calls << QStringLiteral("onExternalRequestTrigger"); }
    void onRefreshNewItems() { calls << QStringLiteral("onRefreshNewItems"); }
    // The argument is written into the line, so an interval of 5000 is recorded as
    // "onStatusStart(5000)".
    void onStatusStart(int aInterval) { calls << QStringLiteral("onStatusStart(%1)").arg(aInterval); }
    void onProgressStart(int aInterval) { calls << QStringLiteral("onProgressStart(%1)").arg(aInterval); }
    void onDownloadsResume() { calls << QStringLiteral("onDownloadsResume"); }
    // The status poller's receivers.
    void onStatus(const QByteArray& aStatus)
    {
        calls << QStringLiteral("onStatus");
        documents << aStatus;
    }
    void onDeviceStatusChanged(const QString& aValue) { calls << QStringLiteral("onDeviceStatusChanged(%1)").arg(aValue); }
    void onInitializeDeviceStatusChanged(const QString& aValue)
    {
        calls << QStringLiteral("onInitializeDeviceStatusChanged(%1)").arg(aValue);
    }
    void onDeviceRequestedTrigger() { calls << QStringLiteral("onDeviceRequestedTrigger"); }

signals:
    void downloadsPause();
    void authorizationTokenRecieved(const QByteArray& aToken);
    void authenticationSubstitutionTokenRequest(const QByteArray& aRequest);
    // From here on the signals are only sources for the channel; the constructor does not record
    // them.
    void status(const QByteArray& aStatus);
    void association(bool aSuccess);
    void requestUserLogin();
    void authenticationSubstitutionTokenResponse(int aStatusCode, const QByteArray& aResponse);
    void deviceStateChanged(const DeviceNav& aDevice, const QString& aChangeDate, const QString& aRSID,
                            const QString& aVehicleInfo, bool aCancelDownloadsSupported);
};

// The main window's connections between a listening channel and the manager.
inline void WireLikeMainWindow(FlashChannel& aChannel, RecordingCoreManager& aManager)
{
    QObject::connect(&aChannel, &FlashChannel::browserDizidoved, &aManager, &RecordingCoreManager::onBrowserDizidoved);
    QObject::connect(&aChannel, &FlashChannel::browserDisconnected, &aManager, &RecordingCoreManager::onBrowserDisconnected);
    QObject::connect(&aChannel, &FlashChannel::trigger, &aManager, &RecordingCoreManager::onExternalRequestTrigger);
    QObject::connect(&aChannel, &FlashChannel::refreshNewItems, &aManager, &RecordingCoreManager::onRefreshNewItems);
    QObject::connect(&aChannel, &FlashChannel::statusStart, &aManager, &RecordingCoreManager::onStatusStart);
    QObject::connect(&aChannel, &FlashChannel::progressStart, &aManager, &RecordingCoreManager::onProgressStart);
    QObject::connect(&aChannel, &FlashChannel::downloadsResume, &aManager, &RecordingCoreManager::onDownloadsResume);
    // Signal to signal: the manager emits its own downloadsPause, and the constructor's lambda
    // writes the line. Without that lambda the call would pass unrecorded.
    QObject::connect(&aChannel, &FlashChannel::downloadsPause, &aManager, &RecordingCoreManager::downloadsPause);
    QObject::connect(&aChannel, &FlashChannel::authorizationTokenRecieved, &aManager,
                     &RecordingCoreManager::authorizationTokenRecieved);
    QObject::connect(&aChannel, &FlashChannel::authenticationSubstitutionTokenRequest, &aManager,
                     &RecordingCoreManager::authenticationSubstitutionTokenRequest);

    // The opposite direction, from the manager's signals to the channel's slots.
    QObject::connect(&aManager, &RecordingCoreManager::status, &aChannel, &FlashChannel::onStatus);
    QObject::connect(&aManager, &RecordingCoreManager::association, &aChannel, &FlashChannel::onDeviceAssociation);
    QObject::connect(&aManager, &RecordingCoreManager::requestUserLogin, &aChannel, &FlashChannel::onRequestUserLogin);
    QObject::connect(&aManager, &RecordingCoreManager::authenticationSubstitutionTokenResponse, &aChannel,
                     &FlashChannel::onAuthenticationSubstitutionTokenResponse);
    QObject::connect(&aManager, &RecordingCoreManager::deviceStateChanged, &aChannel, &FlashChannel::onDeviceStateChanged);
}

// The core manager's connections to its status poller.
inline void WireStatusPoller(StatusThread& aPoller, RecordingCoreManager& aManager)
{
    QObject::connect(&aPoller, &StatusThread::jobstatus, &aManager, &RecordingCoreManager::onStatus);
    // Shares onStatus with jobstatus, so the recorded lines cannot tell the two apart; only the
    // contents of documents can.
    QObject::connect(&aPoller, &StatusThread::progress, &aManager, &RecordingCoreManager::onStatus);
    QObject::connect(&aPoller, &StatusThread::deviceStatusChanged, &aManager, &RecordingCoreManager::onDeviceStatusChanged);
    QObject::connect(&aPoller, &StatusThread::initializeDeviceStatusChanged, &aManager,
                     &RecordingCoreManager::onInitializeDeviceStatusChanged);
    QObject::connect(&aPoller, &StatusThread::deviceRequestedTrigger, &aManager,
                     &RecordingCoreManager::onDeviceRequestedTrigger);
}
