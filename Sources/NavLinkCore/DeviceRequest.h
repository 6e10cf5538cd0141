#pragma once

#include "DocumentBounds.h"
#include "NavLinkCoreExport.h"
#include "ServerRequest.h"

#include <QDate>
#include <QString>
#include <QUrl>

class DeviceNavEthernet;
class NetworkAccessManager;

// One HTTP exchange with a network-attached device's web server: a
// ServerRequest that builds the device's URL "http://<ip>:<port><path>" from
// the device status store (the "ipaddress" property, and "WebServerPort" or
// 80), sends GET, HEAD or POST with Accept "application/xml" and follows
// redirects that stay on the device: an absolute http URL at the device's
// own address and port, not asked before in this exchange, at most
// kMaxDeviceRedirects in a row. Any other redirect (another host or port,
// another scheme, a relative Location, a loop) sends nothing more and ends
// the exchange as one the device did not answer (UnknownContentError,
// unresponsive(), then done()): device requests carry device tokens and
// their answers are taken as the device's own. The reply comes as
// ServerRequest's done() and unresponsive().
//
// A device whose IP address is not known cannot be asked: the request then
// sends nothing, logs a warning and reports itself unanswered right after
// the call returns (unresponsive(), then done(), both from the event loop,
// with error code 0 and status 0), so that whoever waits for it goes on.
//
// Every reply must keep to the reply bounds (SetReplyBounds; by default
// DocumentBounds' limits): a body larger than their size is refused as soon
// as that shows, without reading on (ServerRequest). A body that will be
// read as a document (an answer of 2xx, or one whose status is not known)
// must keep to the rest of them too: one nested deeper than they allow,
// with more attributes or namespace declarations than they allow, or one
// that declares entities or an internal subset, is refused at the markup
// that shows it, checked on its decoded characters as it arrives
// (DocumentBounds, the check every reader of the reply makes again). Any
// other answer (an error page of 401, 403, 404, 500 ...) keeps its HTTP
// status whatever its body, for the connector's road for that status. A
// refused reply is unreadable: the exchange ends as one the device did not
// answer (UnknownContentError, unresponsive(), then done()), so that a
// device whose replies cannot be read is treated as one that does not
// respond.
// The connector also gives every request a deadline for its whole reply
// (ServerRequest::SetReplyDeadline).
//
// One object serves one exchange; the device connector makes a new one for
// every request.
class NAVLINKCORE_EXPORT DeviceRequest : public ServerRequest
{
    Q_OBJECT

public:
    // The most redirects one device exchange follows: a device has no use
    // for a chain of them, and each costs the link a request.
    static constexpr int kMaxDeviceRedirects = 3;

    explicit DeviceRequest(QObject* aParent);
    ~DeviceRequest() override;

    // GET, or HEAD when aHead is true, of the path (query included).
    void SendRequest(NetworkAccessManager* aManager, const QString& aURL, const DeviceNavEthernet& aDevice,
                     bool aHead);
    // POST of the body to the path. The caller adds Content-Type.
    void PostRequest(NetworkAccessManager* aManager, const QString& aURL, const DeviceNavEthernet& aDevice,
                     const QByteArray& aPostData);

    // The bounds the reply must keep; set before sending.
    void SetReplyBounds(const DocumentBounds::Limits& aLimits);

    // The device's "WebServerPort" property, or "80" when it has none.
    static QString GetWebServerPort(const DeviceNavEthernet& aDevice);

    // The reply's Date header as a calendar date (ParseDate); the null date
    // when the reply has none.
    QDate GetDateFromReply() const;

    // A Date header text as a calendar date. The text is split at every run
    // of non-word characters. With a comma anywhere it is read as
    // "<weekday>, <day> <month> <year> ..." (parts 1, 2, 3); without, as
    // "<weekday> <month> <day> ... <year>" with the year the last part, so
    // that "Sun Nov  6 08:49:37 1994" is 6 November 1994. Month names are
    // compared ignoring case; an unknown one counts as January. A day or
    // year that is no number, or too few parts, give an invalid date. A
    // two-digit year is kept as it is (94 is the year 94).
    static QDate ParseDate(const QString& aText);

protected:
    // Follows the characters of a reply of 2xx; refuses it past the bounds.
    QString CheckChunk(qint64 aOffset, const char* aData, qint64 aCount) override;
    // Follows a redirect only while it stays on the device (see above).
    QString CheckRedirect(const QUrl& aFrom, const QString& aLocation, int aRedirects) override;

private:
    // The device's URL for the path; empty when its IP address or port is
    // unknown (then the failure is already reported).
    QUrl DeviceUrl(const QString& aURL, const DeviceNavEthernet& aDevice);

    // The URLs this exchange has asked, the device's own first.
    QList<QUrl> iAsked;
    DocumentBounds::Limits iReplyBounds;
    DocumentBounds iReplyCheck{iReplyBounds};
};
