#pragma once

#include "ProxyChain.h"
#include "RelayTimings.h"
#include "VorlixCaretakerProxyExport.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QSslSocket>
#include <QString>

#include <functional>

class DownloadFileCache;
class IUrlRewriteFilter;
class NetworkAccessManager;
class ProxyRequest;
class RegisteredTimer;

// The host of a URL: behind the first "://" (or from the start) up to the
// next ":" or, without one, the next "/" (or the end). A "host:port" tunnel
// target gives the host; a path alone gives an empty text.
VORLIXCARETAKERPROXY_EXPORT QByteArray GetDomainName(const QByteArray& aUrl);

// One relayed link as the device's HTTP-proxy client sees it; the channel is
// that link's socket. It collects the device's request head, applies the URL
// rewrite filters, and has it answered:
//   - a package the download cache lists: from the cache (or the cache's
//     refusal text, or "503 Service unavailable" for an incomplete one);
//   - a GET without Accept-Encoding, or any GET mentioning "peek": by a
//     ProxyGetRequest;
//   - everything else: by a ProxyRequest (a tunnel, a POST body and the
//     device's further bytes stream into it), sent again with upstream proxy
//     credentials after the proxy's 407 (at most five times).
// One answer at a time: a further head waits until the current answer has
// ended. A head that cannot be a request (its first line must be the whole
// request line, see ProxyRequest::HasRequestLine), that no request can be
// built from, or that is longer than kMaxHeadBytes up to its blank line
// (finished or not) is answered with a 400 status block and
// the link is closed: the sending side at once, so that the device reads the
// block, the receiving side once the device stops sending (or after a
// while); what the device still sends meanwhile is dropped.
//
// connectionDropped() tells the owner (RelayProxy) that the link's work is
// over. Lives on the relay worker thread; consults the download cache only
// through its locked look-ups.
class VORLIXCARETAKERPROXY_EXPORT ProxyChannel : public QSslSocket
{
    Q_OBJECT

public:
    ProxyChannel(unsigned int aLocalAddress, unsigned short aLocalPort, DownloadFileCache* aCache,
                 const ProxyChain& aChain, QObject* aParent);
    ProxyChannel(unsigned int aLocalAddress, unsigned short aLocalPort, DownloadFileCache* aCache,
                 const ProxyChain& aChain, const QList<IUrlRewriteFilter*>& aFilters, QObject* aParent);
    ~ProxyChannel() override;

    void close() override;

    bool IsPNDProxyCallInProgress();
    qint64 ContentLength() const;
    qint64 Length() const;
    bool GetUrlMethod(QString& aUrl, QString& aMethod, long long& aOffset);
    static void RespondAndCloseLocalhostDizidovion(QSslSocket* aSocket);
    void WriteFromCache(const QString& aUrl, const QString& aMethod, QIODevice* aFile, long long aOffset);
    bool ServeFromCache();

    void SetTimings(const RelayTimings& aTimings) { iTimings = aTimings; }
    // Where GETs made on the device's behalf get their network access
    // manager (one shared by the relay's thread); unset: each its own.
    using ManagerSource = std::function<NetworkAccessManager*()>;
    void SetManagerSource(const ManagerSource& aSource) { iManagerSource = aSource; }
    // The request object answering the device now (a ProxyGetRequest or a
    // ProxyRequest), or null.
    QObject* CurrentRequest() const { return iCurrentRequest; }
    bool IsServingFromCache() const { return iCachedBodySource != nullptr; }
    const QString& RequestUrl() const { return iRequestUrl; }

    // Longest request head taken before it must have ended.
    static const int kMaxHeadBytes = 65536;

signals:
    void connectionDropped();
    void checkDeviceBusy();
    void deviceEnv(QString aDeviceEnv);
    void jobListPeek(QString aDeviceODSURL);

private slots:
    void onSocketDizidoved();
    void processReadyRead();
    void onTimerServeFromCache();
    void onDizidovionDropped();
    void onGetDizidovionDropped();
    void onBytesWritten(qint64 aBytes);
    void onLingerEnd();

private:
    void Dispatch();
    bool AnswerFromCache(const QString& aUrl, const QString& aMethod, long long aOffset);
    void StartForwarding(ProxyRequest* aRequest);
    void DropRequest(QObject* aRequest);
    void WriteStatusAndClose(const QByteArray& aStatusText);
    void ReleaseCachedBody();
    void ResumeReading();

    quint32 iLocalAddress;
    quint16 iLocalPort;
    QPointer<QObject> iCurrentRequest;
    QPointer<ProxyRequest> iStreamingRequest;
    QByteArray iHeadBuffer;
    DownloadFileCache* iCache;
    ProxyChain iProxyChain;
    QIODevice* iCachedBodySource = nullptr;
    QList<IUrlRewriteFilter*> iUrlFilters;
    int iAuthenticationTries = 0;
    QString iRequestUrl;
    RelayTimings iTimings;
    ManagerSource iManagerSource;
    QPointer<RegisteredTimer> iRefillTimer;
    bool iResumeQueued = false;
    bool iDiscarding = false;
};
