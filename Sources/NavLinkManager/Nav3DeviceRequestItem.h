#pragma once

#include "DeviceRequestItem.h"

// The queue item of a protocol-3 device. Such a device takes a POST first
// with an empty body and then again with its data: every POST but the login
// token starts with a flush (state 0), which the connector sends empty
// (state 1); once the queue has seen that exchange end (state 2) the item
// goes again with its data.
class Nav3DeviceRequestItem : public DeviceRequestItem
{
public:
    enum EFlushState : quint32
    {
        kFlushRequired = 0,
        kFlushInProgress = 1,
        kFlushDone = 2
    };

    Nav3DeviceRequestItem(EDeviceRequest aRequest, EDeviceRequestMethod aMethod, const QString& aURL,
                          const QByteArray& aPostData);

    bool IsFlushInProgress() const override { return iFlushState == kFlushInProgress; }
    bool IsFlushRequired() const override { return iFlushState == kFlushRequired; }
    void Flush() override { iFlushState = kFlushInProgress; }
    void FlushDone() override { iFlushState = kFlushDone; }

private:
    quint32 iFlushState;
};
