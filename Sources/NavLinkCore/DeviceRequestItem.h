#pragma once

#include "NavLinkCoreExport.h"

#include <QByteArray>
#include <QString>

// One request waiting in a device connector's queue: what it is for, how it
// is sent, the path (with its query) on the device's web server and the POST
// body. The four values never change. The queue owns the item.
//
// The flush hooks serve the protocol-3 habit of sending a POST first with an
// empty body and then again with its data; a plain item never flushes.
class NAVLINKCORE_EXPORT DeviceRequestItem
{
public:
    // The request types; their names are what RequestAsString returns.
    enum EDeviceRequest : qint32
    {
        ESettings = 0,                  // "settings", HEAD /mpnd/settings
        EHello = 1,                     // "hello", GET /ck/hello
        EGoodbye = 2,                   // "goodbye", GET /ck/goodbye?api=...
        ETrigger = 3,                   // "trigger", POST /mpnd/trigger
        EStatus = 4,                    // "status", GET /mpnd/status
        EProgress = 5,                  // "progress", GET /mpnd/progress
        EProgressUpdate = 6,            // "progressupdate", GET /mpnd/progressupdate
        EProgressUpdateSupport = 7,     // "unknown", HEAD /mpnd/progressupdate
        EAssociatePreConfiguration = 8, // "associatepreconfiguration", POST /mpnd/assocpreconf
        EAuthentication = 9             // "authentication", POST /mpnd/logintoken
    };

    enum EDeviceRequestMethod : qint32
    {
        EGet = 0,
        EHead = 1,
        EPost = 2
    };

    DeviceRequestItem(EDeviceRequest aRequest, EDeviceRequestMethod aMethod, const QString& aURL,
                      const QByteArray& aPostData);
    virtual ~DeviceRequestItem();

    DeviceRequestItem(const DeviceRequestItem&) = delete;
    DeviceRequestItem& operator=(const DeviceRequestItem&) = delete;

    virtual bool IsFlushInProgress() const;
    virtual bool IsFlushRequired() const;
    virtual void Flush();
    virtual void FlushDone();

    EDeviceRequest Request() const { return iRequest; }
    EDeviceRequestMethod Method() const { return iMethod; }
    bool IsHelloRequest() const { return iRequest == EHello; }
    bool IsGoodByeRequest() const { return iRequest == EGoodbye; }
    bool IsStatusRequest() const { return iRequest == EStatus; }
    bool IsProgressRequest() const { return iRequest == EProgress; }
    bool IsProgressUpdateRequest() const { return iRequest == EProgressUpdate; }
    bool IsRequestMethodHead() const { return iMethod == EHead; }
    bool IsRequestMethodPost() const { return iMethod == EPost; }
    QString RequestAsString() const;
    const QString& URL() const { return iURL; }
    const QByteArray& PostData() const { return iPostData; }

    // The name of a request type; "unknown" for 7 and every value outside
    // the table.
    static QString RequestName(qint32 aRequest);

private:
    const EDeviceRequest iRequest;
    const EDeviceRequestMethod iMethod;
    const QString iURL;
    const QByteArray iPostData;
};
