#pragma once

#include "ProxyChain.h"
#include "ProxyThrottler.h"
#include "VorlixCaretakerProxyExport.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QString>

class NetworkAccessManager;
class QAuthenticator;
class QTimer;

// A GET of a network-attached device, fetched with the application's own
// HTTP stack (a network access manager with the user's upstream proxy
// settings, not the application's shared one) instead of forwarding the raw
// bytes. The manager is the request's own, or one that the relay shares
// among the requests of its thread (SharedManager): connections to a server
// are then kept and used again, and no cookie is kept or added either way. The device's header
// lines go with it (not Connection, Proxy-Connection or a repeated header;
// the application's user agent is added to the device's); the answer head is
// rebuilt from the reply (without Transfer-Encoding and Content-Encoding) and
// written in one piece; the body is pumped by the base. Redirections are not
// followed.
//
// Failures before the answer head went out become a status block
// ("HTTP/1.1 <status> <text>", "Proxy-agent: VorlixProxy/1.0", empty line)
// and the link is closed; once the head went out no block is written: an HTTP
// error ends the answer normally, and an answer that makes no progress for
// longer than the stall limit is given up (the link closes after what is
// queued). Every body chunk counts as progress.
//
// For a relay with a download cache, the job-list peek rules apply: a 200 or
// 202 peek answer whose first ETag or Date disagrees with the application's
// own last peek (EtagInfo) reaches the device as "204 No Content" and raises
// jobListPeek; a failed peek while the application's own peek is more than
// an hour old is answered with the application's peek status. At the end of
// any peek call deviceEnv names the host the device called, with "pnd"
// turned into "ck"; it comes before connectionDropped(), so that the owner
// hears it however the call ends.
//
// A target that is, or resolves to, an address the RelayTargetPolicy refuses
// gets a 403 status block. Lives on the relay worker thread of its link.
class VORLIXCARETAKERPROXY_EXPORT ProxyGetRequest : public ProxyThrottler
{
    Q_OBJECT

public:
    struct PNDGetCall
    {
        bool iIsPeek = false;
        QDateTime iCallTime;
    };

    ProxyGetRequest(const QString& aUrl, const QByteArray& aRequest, const ProxyChain& aChain, bool aCheckPeek,
                    QIODevice* aLocalDevice);
    // With a manager made by SharedManager on this thread (null: one of the
    // request's own); the request never deletes a shared manager, only its
    // own reply.
    ProxyGetRequest(const QString& aUrl, const QByteArray& aRequest, const ProxyChain& aChain, bool aCheckPeek,
                    QIODevice* aLocalDevice, NetworkAccessManager* aSharedManager);
    ~ProxyGetRequest() override;

    // A manager for the requests of one relay thread: the upstream proxy
    // settings of the chain, and the chain's credentials for the proxy.
    static NetworkAccessManager* SharedManager(const ProxyChain& aChain, QObject* aParent);

    void SendRequest();
    const QByteArray& Request() const { return iRequest; }
    int LastError() const { return iLastError; }
    void WriteErrorStatusToDevice(int aStatus, const QString& aText);
    void WritePeekStatusToDevice(int aStatus);

    // The owner gives the request up: nothing more reaches the device.
    void Abandon();

    // An HTTP date text as an instant: dates that name GMT or UTC are taken
    // as such, other texts as local time; invalid when it cannot be read.
    static QDateTime PeekDate(const QByteArray& aText);
    // "pnd" (any case) turned into "ck".
    static QString ServiceAuthority(const QString& aAuthority);

signals:
    void finished();
    void stalled();
    void deviceEnv(QString aDeviceEnv);
    void jobListPeek(QString aDeviceODSURL);

private slots:
    void onMetaDataChanged();
    void onError(QNetworkReply::NetworkError aError);
    void onRequestFinished();
    void onProgressTimeout();
    void onProxyAuthenticationRequired(QNetworkProxy aProxy, QAuthenticator* aAuthenticator);
    void ReportDeviceEnvironment();

private:
    void Send(const QNetworkRequest& aRequest);
    bool AnswerFailedPeek();
    void WriteBlock(int aStatus, const QString& aText);

    // The manager may go first when the relay is taken down.
    QPointer<QNetworkReply> iReply;
    QByteArray iRequest;
    QTimer* iProgressTimer = nullptr;
    QElapsedTimer iLastProgress;
    QString iUrl;
    NetworkAccessManager* iNetworkAccessManager = nullptr;
    bool iOwnManager = true;
    bool iCheckPeek = false;
    int iLastError = 0;
    PNDGetCall iPNDGetCall;
    bool iHeadWritten = false;
    bool iAbandoned = false;
    quint64 iLastSeenLength = 0;
    bool iEnvironmentReported = false;
};
