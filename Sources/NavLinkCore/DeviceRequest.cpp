/*
 * Sends GET, HEAD and POST requests to a unit on the network and judges what comes back.
 * SendRequest and PostRequest have DeviceUrl build the address from the status store and hand it
 * to ServerRequest. For the answer, CheckChunk holds the body to the reply bounds and
 * CheckRedirect keeps redirects on the same device; both return empty text to go on and a message
 * to refuse. DeviceUrl has to run first, because it starts the list of asked URLs that
 * CheckRedirect compares with.
 */
#include "DeviceRequest.h"

#include "DeviceNavEthernet.h"
#include "DeviceStatusInlineServer.h"
#include "Log.h"
#include "LogRedaction.h"
#include "NetLog.h"

#include <QRegularExpression>
#include <QTimer>

namespace
{
// The order matters: MonthNumber returns the index plus one, so "mar" at index 2 gives 3.
const char* const kMonthShortNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// 1 to 12 for a month name of the table (ignoring case), else 1.
int MonthNumber(const QString& aName)
{
    for (int i = 0; i < 12; ++i) {
        if (aName.compare(QLatin1String(kMonthShortNames[i]), Qt::CaseInsensitive) == 0)
            return i + 1;
    }
    return 1;
}
} // namespace

DeviceRequest::DeviceRequest(QObject* aParent)
    : ServerRequest(aParent)
{
    // Gives the base class the size limit of the default bounds, so both limits agree even if
    // SetReplyBounds is not called.
    SetMaximumBodySize(iReplyBounds.size);
}

void DeviceRequest::SetReplyBounds(const DocumentBounds::Limits& aLimits)
{
    // The size is kept in two places, here and in the base class, and both must change together. A
    // check already under way keeps its old limits until the next answer starts at offset 0.
    iReplyBounds = aLimits;
    SetMaximumBodySize(aLimits.size);
}

// The check carries its state from one chunk to the next, so the chunks of an answer must come in
// order, beginning at offset 0.
QString DeviceRequest::CheckChunk(qint64 aOffset, const char* aData, qint64 aCount)
{
    // An error page is no document: it keeps its status, bounded by its size
    // alone (ServerRequest).
    const int status = StatusCode();
    // A status of 0 does not pass as an error page: such a body is checked like one with 200 to
    // 299. A 404 page returns here without being fed to the check.
    if (status != 0 && (status < 200 || status > 299))
        return QString();
    // Each answer (a redirect's too) is checked from its first byte.
    if (aOffset == 0)
        iReplyCheck = DocumentBounds(iReplyBounds);
    if (iReplyCheck.Feed(aData, aCount))
        return QString();
    // Past the bounds the body never reaches a parser, and nothing more of
    // it is read.
    const DocumentBounds::Verdict& verdict = iReplyCheck.Result();
    RD_WARNING_AS(RD_CLASS_FUNCTION(this, "CheckChunk"), QStringLiteral("the answer of %1 is unreadable: %2, line %3")
                                                             .arg(NetLog::Url(URl()))
                                                             .arg(verdict.error)
                                                             .arg(verdict.line));
    return QStringLiteral("The answer is unreadable: %1").arg(verdict.error);
}

DeviceRequest::~DeviceRequest()
{
    RD_TRACE_AS("DeviceRequest::~DeviceRequest", QStringLiteral("Enter."));
}

QString DeviceRequest::GetWebServerPort(const DeviceNavEthernet& aDevice)
{
    const QString port =
        DeviceStatusInlineServer::GetInstance()->GetProperty(aDevice, QString(), QStringLiteral("WebServerPort")).GetString();
    // A device without a stored port is asked on 80, the usual HTTP port.
    return port.isEmpty() ? QStringLiteral("80") : port;
}

QUrl DeviceRequest::DeviceUrl(const QString& aURL, const DeviceNavEthernet& aDevice)
{
    const QString address = DeviceStatusInlineServer::GetInstance()->GetIPAddress(aDevice);
    const QString port = GetWebServerPort(aDevice);
    if (address.isEmpty() || port.isEmpty()) {
        // Nothing can be sent; without an answer of some kind the request
        // would hold up whatever waits for it for good.
        RD_WARNING_AS(RD_CLASS_FUNCTION(this, "SendRequest"),
                      QStringLiteral("No IP address for the device, %1 not sent").arg(aURL));
        // The signals wait for the next turn of the event loop, so the caller has returned from
        // SendRequest or PostRequest before they arrive. With this as the context, the call is
        // dropped if the request is destroyed first.
        QTimer::singleShot(0, this, [this] {
            emit unresponsive();
            emit done();
        });
        return QUrl();
    }
    // aURL follows the port directly, so it must begin with a slash: port 80 and "/a" end in
    // ":80/a".
    const QUrl url(QStringLiteral("http://%1:%2%3").arg(address, port, aURL), QUrl::TolerantMode);
    // Starts a new list for each request. Its first entry is the device's own address, the measure
    // for every redirect.
    iAsked = {url};
    return url;
}

QString DeviceRequest::CheckRedirect(const QUrl&, const QString& aLocation, int aRedirects)
{
    const QUrl target(aLocation, QUrl::StrictMode);
    // value(0) gives an empty URL when nothing has been asked yet, where at(0) would not be
    // allowed.
    const QUrl device = iAsked.value(0);
    // Only a full http address with the device's host and port is accepted; a relative one is
    // refused. port(80) fills in a missing port, so an address without one equals the same address
    // with ":80".
    if (!target.isValid() || target.isRelative() || target.scheme() != QLatin1String("http")
        || target.host().compare(device.host(), Qt::CaseInsensitive) != 0 || target.port(80) != device.port(80))
        return QStringLiteral("The device redirected its answer away from its own address");
    // A target asked before means a loop, and the count also stops a chain of ever new addresses.
    // Accepted targets join the list, so going from A to B and back to A is refused at the second
    // step.
    if (iAsked.contains(target) || aRedirects >= kMaxDeviceRedirects)
        return QStringLiteral("The device redirected its answer in a loop");
    iAsked.append(target);
    return QString();
}

void DeviceRequest::SendRequest(NetworkAccessManager* aManager, const QString& aURL,
                                const DeviceNavEthernet& aDevice, bool aHead)
{
    const QUrl url = DeviceUrl(aURL, aDevice);
    // DeviceUrl has already arranged for unresponsive() and done(), so returning without sending
    // does not leave the caller waiting.
    if (url.isEmpty())
        return;
    ServerRequest::SendRequest(aManager, url, nullptr, aHead ? "head" : "get", QByteArray(), true);
}

void DeviceRequest::PostRequest(NetworkAccessManager* aManager, const QString& aURL,
                                const DeviceNavEthernet& aDevice, const QByteArray& aPostData)
{
    const QUrl url = DeviceUrl(aURL, aDevice);
    // As in SendRequest, the signals for a missing address are already on their way.
    if (url.isEmpty())
        return;
    // A posted body may be a login token: its length only.
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "PostRequest"),
                QStringLiteral("Data begin sent is %1").arg(LogRedaction::Redacted(aPostData.size())));
    ServerRequest::SendRequest(aManager, url, nullptr, "post", aPostData, true);
}

// Gives a null date when the header is missing and an invalid one when its text cannot be read, so
// callers should test isValid().
QDate DeviceRequest::GetDateFromReply() const
{
    const QString text = QString::fromLatin1(GetHeader("Date"));
    if (text.isEmpty()) {
        RD_WARNING_AS(RD_CLASS_FUNCTION(this, "GetDateFromReply"), QStringLiteral("no date in reply"));
        return QDate();
    }
    RD_INFO_AS(RD_CLASS_FUNCTION(this, "GetDateFromReply"), QStringLiteral("Date in reply: %1").arg(text));
    const QDate date = ParseDate(text);
    RD_WARNING_AS(RD_CLASS_FUNCTION(this, "GetDateFromReply"),
                  QStringLiteral("Parsed date: %1").arg(date.toString(Qt::TextDate)));
    return date;
}

// Tells two layouts apart by the comma. With one, the parts run weekday, day, month, year, then
// the time; without one, weekday, month, day, the time, and the year last. Time and zone are
// dropped.
QDate DeviceRequest::ParseDate(const QString& aText)
{
    // Splits at every run of characters that are not letters, digits or underscores, so commas,
    // colons and doubled blanks leave no empty parts.
    static const QRegularExpression separators(QStringLiteral("\\W+"));
    const QStringList parts = aText.split(separators, Qt::SkipEmptyParts);
    QString day;
    QString month;
    QString year;
    if (aText.contains(QLatin1Char(','))) {
        if (parts.size() < 4)
            return QDate();
        day = parts.at(1);
        month = parts.at(2);
        year = parts.at(3);
    } else {
        if (parts.size() < 4)
            return QDate();
        month = parts.at(1);
        day = parts.at(2);
        // The time stands between day and year here and splits into several parts, so the year is
        // taken from the end.
        year = parts.last();
    }
    // Text that is not a number becomes 0, and a day or year of 0 makes the QDate invalid.
    return QDate(year.toInt(), MonthNumber(month), day.toInt());
}
