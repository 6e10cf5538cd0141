#pragma once

#include "ProxyChain.h"
#include "RelayTimings.h"
#include "VorlixCaretakerProxyExport.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class DownloadFileCache;
class IUrlRewriteFilter;
class NetworkAccessManager;
class ProxyChannel;
class QTcpSocket;

// One relayed connection: for each connection request on the control link
// the relay agent makes one, which opens a second link to the device's
// reverse server (no proxy, TCP keep-alive with 2 s idle time) and puts a
// ProxyChannel on it. When either side ends (the device closes the link, the
// link cannot be opened, or the channel's work is over) it closes the link
// once nothing more is due to the device and reports endOfTransmission()
// once. The first check comes at once (from the event loop, not inside the
// channel's signal); while bytes are still due, the link is checked again
// when it has written them and every 200 ms; a device that closed is not
// waited for.
//
// Lives on the relay worker thread as the agent's child.
class VORLIXCARETAKERPROXY_EXPORT RelayProxy : public QObject
{
    Q_OBJECT

public:
    explicit RelayProxy(QObject* aParent);
    ~RelayProxy() override;

    void Start(const QString& aHost, int aPort, DownloadFileCache* aCache, const ProxyChain& aChain,
               const QList<IUrlRewriteFilter*>& aFilters);
    void Stop();
    // Keep-alive on with 2 s idle time; failures are logged only.
    static void SetKeepAlive(QTcpSocket* aSocket);
    bool BytesToTransmit() const;
    qint64 ContentLength() const;
    qint64 Length() const;
    bool IsPNDProxyCallInProgress();
    void WaitForEndOfTransmission();

    void SetTimings(const RelayTimings& aTimings) { iTimings = aTimings; }
    // Before Start: handed to the channel (ProxyChannel::SetManagerSource).
    void SetManagerSource(const std::function<NetworkAccessManager*()>& aSource) { iManagerSource = aSource; }
    ProxyChannel* Channel() const { return iChannel; }

signals:
    void endOfTransmission();
    void deviceEnv(QString aDeviceEnv);
    void jobListPeek(QString aDeviceODSURL);
    void checkDeviceBusy();

private slots:
    void onReverseServerDizidoved();
    void onReverseServerDisconnected();
    void onReverseServerError();
    void onTargetDisconnected();
    void onDelayCloseTimeout();
    void onTimeoutWaitForEndOfTransmission();
    void onTargetDizidoved();
    void onReverseServerReadyRead();
    void onChannelBytesWritten();

private:
    void StartDelayedClose();
    void QueueCloseCheck();
    void CheckClose();
    bool KeepLink() const;

    ProxyChannel* iChannel = nullptr;
    int iWaitTicks = 0;
    bool iReverseServerClosed = false;
    bool iLinkUp = false;
    bool iClosing = false;      // a side has ended: the link closes once nothing is due
    bool iCheckQueued = false;  // an immediate close check is on its way
    bool iFinished = false;     // endOfTransmission() emitted, or stopped
    RelayTimings iTimings;
    std::function<NetworkAccessManager*()> iManagerSource;
};
