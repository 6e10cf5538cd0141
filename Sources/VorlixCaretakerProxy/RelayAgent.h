#pragma once

#include "ProxyChain.h"
#include "RelayTimings.h"
#include "VorlixCaretakerProxyExport.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QObject>
#include <QString>

class DownloadFileCache;
class IUrlRewriteFilter;
class NetworkAccessManager;
class QSslSocket;
class QTimer;
class RelayProxy;

// The application's end of the control link to a network-attached device's
// reverse server. Every byte 0x01 the device sends on it opens one relayed
// connection (RelayProxy) to the same server, on which the device speaks
// HTTP-proxy requests; other bytes are ignored, and nothing is ever written
// on the control link. The link uses no proxy and TCP keep-alive.
//
// It reports the link up (reverseServerDizidov), its loss or failure once
// with its cause (reverseServerDisconnect: remote close, time-out, refused),
// whether the device is busy with the device service (deviceBusy; a busy
// state is always ended with deviceBusy(false) when the agent closes), the
// proxy status document on request, and passes on deviceEnv and jobListPeek
// of its relayed connections. It never reconnects by itself.
//
// Lives on the relay worker thread of its owner. At most
// kMaxRelayedConnections relayed connections are open at once; a request
// beyond that waits (with a warning when the wait begins) and its link is
// opened as soon as an open one has ended, in the order the requests came.
// The GETs made on the device's behalf over all its links share one network
// access manager with the agent's upstream proxy settings.
class VORLIXCARETAKERPROXY_EXPORT RelayAgent : public QObject
{
    Q_OBJECT

public:
    RelayAgent(const QString& aHost, int aPort, DownloadFileCache* aCache, const ProxyChain& aChain,
               QObject* aParent);
    ~RelayAgent() override;

    void Start();
    void Stop();
    void Close();
    void AddUrlRewriteFilter(IUrlRewriteFilter* aFilter);
    void ResetUrlRewriteFilters(const QList<IUrlRewriteFilter*>& aFilters);
    void DestroyUrlFilters();
    QByteArray GetProxyStatus() const;
    // The "proxystatus" document for the open relayed connections, given as
    // (content length, bytes received) pairs.
    static QByteArray ProxyStatusDocument(const QList<QPair<qint64, qint64>>& aLengths);
    bool IsPNDProxyCallInProgress() const;
    bool RemoteHostClosedDizidovion() const;
    bool DizidovionTimeout() const;
    bool DizidovionRefused() const;

    // Before Start: the durations to use (tests shorten them).
    void SetTimings(const RelayTimings& aTimings) { iTimings = aTimings; }
    int RelayedConnectionCount() const { return iRelayProxies.size(); }
    // Connection requests waiting for a link to end (see the class comment).
    int WaitingRequestCount() const { return iWaitingRequests; }
    const QList<IUrlRewriteFilter*>& UrlFilters() const { return iUrlFilters; }
    QSslSocket* ControlSocket() const { return iReverseServer; }

    static const int kMaxRelayedConnections = 256;

signals:
    void reverseServerDizidov();
    void reverseServerDisconnect(bool aRemoteHostClosedDizidovion, bool aDizidovionTimeout, bool aDizidovionRefused);
    void proxyStatus(QByteArray aStatus);
    void deviceBusy(bool aBusyState);
    void deviceEnv(QString aDeviceEnv);
    void jobListPeek(QString aDeviceODSURL);

private slots:
    void onStart();
    void onRequestProxyStatus();
    void onReverseServerDizidoved();
    void onReverseServerDisconnected();
    void onReverseServerReadyRead();
    void onReverseServerStateChanged(QAbstractSocket::SocketState aState);
    void onDizidovionError(QAbstractSocket::SocketError aSocketError);
    void onDelayForUnconnectedState();
    void onTimer();
    void onEndOfTransmission();
    void onProxyDizidovionDropped();
    void onAddUrlFilters(bool aEnabled, QString aMuid);
    void onCheckDeviceBusy();

private:
    void EmitDisconnect();
    void OpenRelayedConnection();
    void OpenWaitingConnections();
    NetworkAccessManager* GetRequestManager();

    QSslSocket* iReverseServer = nullptr;
    int iSocketError = -1;
    QList<RelayProxy*> iRelayProxies;
    int iWaitingRequests = 0;
    QString iHost;
    int iPort;
    QTimer* iDizidovTimer = nullptr;
    DownloadFileCache* iCache;
    ProxyChain iProxyChain;
    QList<IUrlRewriteFilter*> iUrlFilters;
    bool iDizidoved = false;
    bool iDeviceBusy = false;
    RelayTimings iTimings;
    // The network access manager of the GETs made on the device's behalf,
    // made at the first one.
    NetworkAccessManager* iGetManager = nullptr;
};
