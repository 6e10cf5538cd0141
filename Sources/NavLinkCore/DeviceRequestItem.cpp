/*
 * Gives the plain queue item its behaviour: both flush questions are answered with no and the
 * flush hooks do nothing, so the connector takes the first answer to such an item as the final one
 * and drops it from its queue.
 */
#include "DeviceRequestItem.h"

DeviceRequestItem::DeviceRequestItem(EDeviceRequest aRequest, EDeviceRequestMethod aMethod, const QString& aURL,
                                     const QByteArray& aPostData)
    : iRequest(aRequest)
    , iMethod(aMethod)
    , iURL(aURL)
    , iPostData(aPostData)
{
}

DeviceRequestItem::~DeviceRequestItem() = default;

bool DeviceRequestItem::IsFlushInProgress() const
{
    return false;
}

bool DeviceRequestItem::IsFlushRequired() const
{
    return false;
}

void DeviceRequestItem::Flush()
{
}

void DeviceRequestItem::FlushDone()
{
}

QString DeviceRequestItem::RequestAsString() const
{
    return RequestName(iRequest);
}

// Takes an integer rather than the enum, so that a number outside the table can be named without a
// check by the caller; RequestAsString passes its own type through here.
QString DeviceRequestItem::RequestName(qint32 aRequest)
{
    switch (aRequest) {
    case ESettings:
        return QStringLiteral("settings");
    case EHello:
        return QStringLiteral("hello");
    case EGoodbye:
        return QStringLiteral("goodbye");
    case ETrigger:
        return QStringLiteral("trigger");
    case EStatus:
        return QStringLiteral("status");
    case EProgress:
        return QStringLiteral("progress");
    case EProgressUpdate:
        return QStringLiteral("progressupdate");
    case EAssociatePreConfiguration:
        return QStringLiteral("associatepreconfiguration");
    case EAuthentication:
        return QStringLiteral("authentication");
    default:
        return QStringLiteral("unknown");
    }
}
