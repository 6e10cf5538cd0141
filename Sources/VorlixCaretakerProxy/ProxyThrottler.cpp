/*
 * Moves an answer from the upstream device to the local one in bounded steps, so that a slow
 * device holds back reading. Read() is the step, entered when upstream data arrives, when the
 * local device has written bytes, or from a deferral timer; iReadDeferred keeps a second timer
 * from being armed meanwhile. The end is found inside Read() or reported through RequestDone(),
 * which first drains what is still due; both lead to connectionDropped().
 */
#include "ProxyThrottler.h"

#include "Log.h"
#include "RegisteredTimer.h"

#include <QPointer>

// A namespace-scope const has internal linkage by default; the extern declarations in the header
// make these usable from other source files.
const int gStatusCode407 = 407;
const int gStatusCode401 = 401;
const char* const gNewLine = "\r\n";

std::atomic<quint32> ProxyThrottler::sRequestCount{0};

namespace
{
const qint64 kStepBytes = 102400;
// Tested before a step, so the queue can pass it by one step: with 204800 bytes waiting, another
// 102400 may be written, 307200 in all.
const qint64 kBacklogBytes = 204800;
}

ProxyThrottler::ProxyThrottler(QObject* aParent)
    : QObject(aParent)
    , iRequestNumber(sRequestCount.fetch_add(1))
{
}

ProxyThrottler::~ProxyThrottler() = default;

void ProxyThrottler::SetLocalDevice(QIODevice* aDevice)
{
    // Connecting the same device again would run the slot twice for each bytesWritten().
    if (iLocalDevice == aDevice)
        return;
    if (iLocalDevice)
        disconnect(iLocalDevice, &QIODevice::bytesWritten, this, &ProxyThrottler::onLocalBytesWritten);
    iLocalDevice = aDevice;
    if (iLocalDevice)
        connect(iLocalDevice, &QIODevice::bytesWritten, this, &ProxyThrottler::onLocalBytesWritten);
}

void ProxyThrottler::onLocalBytesWritten()
{
    // The device took bytes: the backlog may allow the next step now rather
    // than at the next timer tick.
    if (!iClosed)
        Read(true);
}

bool ProxyThrottler::IsChallengeHeldBack() const
{
    // The scheme must match exactly, case included: a 407 whose type is "NTLM" goes to the device.
    return iRetryOnChallenge && iResponseStatusCode == gStatusCode407
        && (iAuthenticationType == QLatin1String("Basic") || iAuthenticationType == QLatin1String("Digest"));
}

qint64 ProxyThrottler::InspectResponse(const QByteArray& aChunk)
{
    // Learns nothing: iContentLength stays 0 across the call, so Read() does not subtract the
    // returned size from iLength.
    return aChunk.size();
}

void ProxyThrottler::readyRead()
{
    Read(true);
}

bool ProxyThrottler::Read(bool aStartTimer)
{
    if (!iLocalDevice) {
        RD_TRACE_AS("ProxyThrottler::Read", QStringLiteral("%1|local device missing or gone").arg(iRequestNumber));
        return false;
    }
    if (!iRemoteDevice) {
        RD_TRACE_AS("ProxyThrottler::Read", QStringLiteral("%1|remote device missing").arg(iRequestNumber));
        return false;
    }

    qint64 pending = iLocalDevice->isOpen() ? iLocalDevice->bytesToWrite() : 0;
    bool more = false;
    bool close = false;
    qint64 remaining = 0;

    if (pending <= kBacklogBytes) {
        const qint64 available = iRemoteDevice->bytesAvailable();
        // One buffer serves every step: a fresh one per step would be
        // allocated and freed again for each 100 KB moved, and the allocator
        // hands such freed blocks back to the system and faults them in anew.
        // (A reserved capacity survives resize(), also to 0.) It grows to the
        // largest step taken: a small answer costs no 100 KB block.
        iChunk.resize(0);
        const QByteArray& chunk = iChunk;
        qint64 headSize = 0;
        bool newlyKnown = false;
        if (available > 0) {
            const qint64 step = qMin(available, kStepBytes);
            if (!iChunk.isDetached() || iChunk.capacity() < step)
                iChunk.reserve(int(step));
            iChunk.resize(int(step));
            const qint64 got = iRemoteDevice->read(iChunk.data(), step);
            iChunk.resize(int(qMax<qint64>(0, got)));
            more = available > kStepBytes;
            // Zero stands for "not known"; a length set beforehand skips the inspection, and
            // iLength then counts from the first byte as body.
            if (iContentLength == 0) {
                headSize = InspectResponse(chunk);
                newlyKnown = iContentLength != 0;
            }
            RD_INFO_AS("ProxyThrottler::Read",
                       QStringLiteral("%1|Status code is: %2").arg(iRequestNumber).arg(iResponseStatusCode));
            if (IsChallengeHeldBack()) {
                // The chunk has left the upstream device but is not written on; Close() follows in
                // this same step.
                remaining = available;
            } else {
                iBytesReadFromRemote += chunk.size();
                const qint64 written = iLocalDevice->write(chunk);
                iBytesWrittenToLocal += qMax<qint64>(0, written);
                if (written != chunk.size()) {
                    RD_WARNING_AS("ProxyThrottler::Read",
                                  QStringLiteral("%7|Incomplete write! To write: %1, Written: %2, Read from remote: "
                                                 "%3, Written to remote: %4, Read from local: %5, Written to local: %6")
                                      .arg(chunk.size())
                                      .arg(written)
                                      .arg(iBytesReadFromRemote)
                                      .arg(iBytesWrittenToRemote)
                                      .arg(iBytesReadFromLocal)
                                      .arg(iBytesWrittenToLocal)
                                      .arg(iRequestNumber));
                }
                pending = iLocalDevice->isOpen() ? iLocalDevice->bytesToWrite() : 0;
                remaining = available - chunk.size();
            }
        }
        iLength += quint64(chunk.size());
        // Until the length is known, iLength counts head bytes too, so they come off once. With a
        // 300-byte head and length 1000, arriving as 200 and then 1100 bytes, 1300 - 300 = 1000
        // and the answer is done. The qMin keeps the unsigned count from wrapping below zero.
        if (newlyKnown && iContentLength != 0)
            iLength -= quint64(qMin<qint64>(headSize, qint64(iLength)));
        const bool done = (iContentLength != 0 && iLength >= iContentLength) || (iNoBody && !chunk.isEmpty());
        if (done)
            more = true;
        close = done || IsChallengeHeldBack();
    } else {
        more = true;
    }

    bool want = false;
    if (iRequestDone) {
        // When the backlog blocks a step, remaining is 0 although data may wait upstream; pending
        // is then above 204800, so this does not close early.
        if (pending == 0 && remaining == 0) {
            RD_INFO_AS("ProxyThrottler::Read",
                       QStringLiteral("%1|Nothing to read and write; close.").arg(iRequestNumber));
            Close();
            return false;
        }
        RD_INFO_AS("ProxyThrottler::Read", QStringLiteral("%1|Something to read or write.").arg(iRequestNumber));
        want = true;
    } else if (remaining != 0) {
        want = true;
    } else {
        want = pending != 0 ? true : more;
    }
    // Bytes of the last chunk may still be queued on the local device when connectionDropped()
    // goes out here.
    if (close) {
        Close();
        return false;
    }
    if (iReadDeferred || !want)
        return false;
    iReadDeferred = true;
    if (aStartTimer)
        RegisteredTimer::singleShot(iTimings.pumpDeferralMs, this, SLOT(onReadDeferred()));
    return true;
}

void ProxyThrottler::onReadDeferred()
{
    // Cleared first, or Read() would take a step as already deferred and return false, and the
    // timer would be cleaned up instead of restarted.
    iReadDeferred = false;
    // A step may close the request, which disposes of this timer.
    QPointer<QTimer> timer = qobject_cast<QTimer*>(sender());
    if (Read(false)) {
        if (timer)
            timer->start(iTimings.pumpDeferralMs);
    } else if (timer) {
        // A step that wants no more: the timer is done with.
        RegisteredTimer::CleanupTimer(timer, this);
    }
}

void ProxyThrottler::RequestDone()
{
    if (iRequestDone)
        return;
    iRequestDone = true;
    RegisteredTimer::Cleanup(this, false);
    // What the upstream side delivered but is not yet taken is still due to
    // the device, as is what waits on the device's link.
    const bool localPending = iLocalDevice && iLocalDevice->isOpen() && iLocalDevice->bytesToWrite() > 0;
    // The rest of a held-back challenge is not due to the device, so it does not delay the end.
    const bool remotePending = iRemoteDevice && iRemoteDevice->bytesAvailable() > 0 && !IsChallengeHeldBack();
    if (localPending || remotePending) {
        RD_INFO_AS("ProxyThrottler::RequestDone",
                   QStringLiteral("%1|wait on local connection to deplete buffer").arg(iRequestNumber));
        // The cleanup above disposed of the timer that would have cleared this flag; left set, it
        // would keep Read() from arming a new one.
        iReadDeferred = false;
        Read(true);
    } else {
        RD_INFO_AS("ProxyThrottler::RequestDone", QStringLiteral("%1|all done").arg(iRequestNumber));
        iClosed = true;
        emit connectionDropped();
    }
}

void ProxyThrottler::Close()
{
    // Set before the signal, so that a bytesWritten() arriving while its slots run starts no new
    // step.
    iClosed = true;
    RegisteredTimer::Cleanup(this, false);
    emit connectionDropped();
}
