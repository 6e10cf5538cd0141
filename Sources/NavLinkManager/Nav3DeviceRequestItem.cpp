/*
 * Settles at construction whether a queue item must first go out empty, and logs that choice.
 */
#include "Nav3DeviceRequestItem.h"

#include "Log.h"

// A GET or the login-token request starts at kFlushDone, so IsFlushRequired() is false from the
// outset; any other POST starts at kFlushRequired and waits for Flush() and FlushDone().
Nav3DeviceRequestItem::Nav3DeviceRequestItem(EDeviceRequest aRequest, EDeviceRequestMethod aMethod,
                                             const QString& aURL, const QByteArray& aPostData)
    : DeviceRequestItem(aRequest, aMethod, aURL, aPostData)
    , iFlushState(aMethod == EPost && aRequest != EAuthentication ? kFlushRequired : kFlushDone)
{
    if (iFlushState == kFlushRequired)
        RD_DEBUG_AS("Nav3DeviceRequestItem",
                    QStringLiteral("Flushing is switched on for requested %1, method %2").arg(aURL).arg(int(aMethod)));
    else
        RD_DEBUG_AS("Nav3DeviceRequestItem",
                    QStringLiteral("Flushing is switched off for requested %1, method %2, request type %3")
                        .arg(aURL)
                        .arg(int(aMethod))
                        .arg(int(aRequest)));
}
