#pragma once

#include "RelayTimings.h"
#include "VorlixCaretakerProxyExport.h"

#include <QByteArray>
#include <QHash>
#include <QIODevice>
#include <QObject>
#include <QString>

#include <atomic>

// Status codes and the line end the relay's requests use when they write and
// choose error answers.
VORLIXCARETAKERPROXY_EXPORT extern const int gStatusCode407;
VORLIXCARETAKERPROXY_EXPORT extern const int gStatusCode401;
VORLIXCARETAKERPROXY_EXPORT extern const char* const gNewLine;

// The common base of the relay's two request classes (ProxyRequest,
// ProxyGetRequest): pumps the answer from the upstream side (the remote
// device: a socket or a network reply) to the device side (the local device:
// the relayed link's socket) with flow control, and keeps the facts of the
// answer its owner needs afterwards (status, authentication challenge,
// content length and bytes received).
//
// Flow control: at most 102400 bytes are moved per step, nothing is taken
// from upstream while more than 204800 bytes wait towards the device, and
// the next step comes from a 2 ms single-shot timer while something is due.
// A step also follows at once when the device's link has written what was
// queued on it (its bytesWritten()), so a fast device is not held to the
// timer's pace; the bounds stay the same.
// The end of an answer is found by its content length, by a head that says
// no body follows (SetNoBody), or reported by the derived class
// (RequestDone); connectionDropped() then tells the owner.
//
// A 407 answer is held back from the device only when the owner will send
// the request again with credentials (SetRetryOnChallenge); any other answer,
// a 401 included, reaches the device.
//
// Lives on the relay worker thread of its link; nothing here is locked
// except the class-wide request counter.
class VORLIXCARETAKERPROXY_EXPORT ProxyThrottler : public QObject
{
    Q_OBJECT

public:
    explicit ProxyThrottler(QObject* aParent);
    ~ProxyThrottler() override;

    QIODevice* LocalDevice() const { return iLocalDevice; }
    // Also follows the device's bytesWritten() (see the class comment).
    void SetLocalDevice(QIODevice* aDevice);
    QIODevice* RemoteDevice() const { return iRemoteDevice; }
    void SetRemoteDevice(QIODevice* aDevice) { iRemoteDevice = aDevice; }
    quint64 ContentLength() const { return iContentLength; }
    void SetContentLength(quint64 aLength) { iContentLength = aLength; }
    quint64 Length() const { return iLength; }
    int ResponseStatusCode() const { return iResponseStatusCode; }
    void SetResponseStatusCode(int aStatus) { iResponseStatusCode = aStatus; }
    QString AuthenticationType() const { return iAuthenticationType; }
    void SetAuthenticationType(const QString& aType) { iAuthenticationType = aType; }
    QHash<QByteArray, QByteArray> Options() const { return iOptions; }
    void SetOptions(const QHash<QByteArray, QByteArray>& aOptions) { iOptions = aOptions; }
    bool IsRequestDone() const { return iRequestDone; }
    // The answer head says that no body follows (Content-Length 0, a 204 or
    // 304 status, the answer to a HEAD): the answer ends with its head. Set
    // by the derived class while it inspects the head.
    void SetNoBody() { iNoBody = true; }
    bool NoBody() const { return iNoBody; }
    quint32 RequestNumber() const { return iRequestNumber; }

    // Whether the owner will send the request again with proxy credentials
    // when the answer is a 407 with a Basic or Digest challenge; only then is
    // such an answer held back from the device. Off by default.
    void SetRetryOnChallenge(bool aRetry) { iRetryOnChallenge = aRetry; }
    bool RetryOnChallenge() const { return iRetryOnChallenge; }
    // Whether the answer read so far is being held back for a retry.
    bool IsChallengeHeldBack() const;

    void SetTimings(const RelayTimings& aTimings) { iTimings = aTimings; }
    const RelayTimings& Timings() const { return iTimings; }

    // One pumping step; true when a deferred step is wanted and armed (with
    // aStartTimer false: to be re-armed by the caller).
    bool Read(bool aStartTimer);
    // The upstream side has finished: drain what is queued, then
    // connectionDropped().
    void RequestDone();

    // Called with each answer chunk while the content length is 0: learns the
    // status (and the content length once the head is complete) and returns
    // the head bytes received so far. The base returns the chunk's size.
    virtual qint64 InspectResponse(const QByteArray& aChunk);

    static quint32 RequestCount() { return sRequestCount.load(); }

signals:
    void connectionDropped();

public slots:
    void readyRead();

private slots:
    void onReadDeferred();
    void onLocalBytesWritten();

protected:
    qint64 iBytesWrittenToLocal = 0;
    qint64 iBytesReadFromLocal = 0;
    qint64 iBytesWrittenToRemote = 0;
    qint64 iBytesReadFromRemote = 0;

private:
    void Close();

    quint32 iRequestNumber;
    QIODevice* iRemoteDevice = nullptr;
    QIODevice* iLocalDevice = nullptr;
    quint64 iContentLength = 0;
    quint64 iLength = 0;
    bool iRequestDone = false;
    bool iReadDeferred = false;
    int iResponseStatusCode = 0;
    QString iAuthenticationType;
    QHash<QByteArray, QByteArray> iOptions;
    bool iRetryOnChallenge = false;
    bool iNoBody = false;
    // connectionDropped() was emitted by a step: the device's progress
    // starts no more steps.
    bool iClosed = false;
    RelayTimings iTimings;
    // The step's chunk, kept from step to step (see Read).
    QByteArray iChunk;

    static std::atomic<quint32> sRequestCount;
};
