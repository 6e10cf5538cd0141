/*
 * Walks a list of MUIDs and asks one service about each in turn, gathering the outcome in iResult
 * and iContents. Send starts the request for the MUID at iNextIndex; when it finishes, the slot
 * for its mode records the outcome, moves the index on and either starts the next request or emits
 * done(). Both modes share the index and the result and nothing here resets them, so one object
 * serves one series in one mode.
 */
#include "CheckForNewItems.h"

#include "AutoDownloadsContent.h"
#include "BoundedXmlReader.h"
#include "Log.h"
#include "NetLog.h"
#include "ServerRequest.h"

#include <QUrl>
#include <QXmlStreamReader>

#include <memory>

namespace
{
// Cuts the bytes at the first NUL: "3", NUL, "x" reads as "3". Without a NUL the whole body is
// converted.
QString Latin1UpToNul(const QByteArray& aBytes)
{
    const int nul = aBytes.indexOf('\0');
    return QString::fromLatin1(nul < 0 ? aBytes : aBytes.left(nul));
}
} // namespace

CheckForNewItems::CheckForNewItems(NetworkAccessManager* aManager, const QString& aServiceUrl, const QString& aMUIDs,
                                   QObject* aParent)
    : QObject(aParent)
    , iNetworkAccess(aManager)
    , iServiceUrl(aServiceUrl)
{
    // Splitting an empty text would give one empty MUID, and so one request; the test keeps the
    // list empty. "A::B" gives three entries, the middle one empty.
    if (!aMUIDs.isEmpty())
        iMUIDs = aMUIDs.split(QLatin1Char(':'));
    RD_DEBUG(QStringLiteral("MUIDs %1").arg(aMUIDs));
}

CheckForNewItems::~CheckForNewItems() = default;

QUrl CheckForNewItems::RequestUrl(const QString& aMUID, bool aCount) const
{
    QString text = iServiceUrl;
    // Exactly one slash must stand before the MUID. A service URL ending in "/svc" and the MUID
    // "A/B" give "/svc/A%2FB/count" in count mode.
    if (!text.endsWith(QLatin1Char('/')))
        text += QLatin1Char('/');
    // The MUID is one path segment whatever it holds.
    text += QString::fromLatin1(QUrl::toPercentEncoding(aMUID));
    if (aCount)
        text += QLatin1String("/count");
    return QUrl(text);
}

void CheckForNewItems::Send(bool aCount)
{
    // The request is a child of this object, which is how Stop finds it.
    auto* request = new ServerRequest(true, this);
    request->SetTimeout(iTimeout);
    if (aCount)
        connect(request, &ServerRequest::done, this, &CheckForNewItems::onNewItemsDone);
    else
        connect(request, &ServerRequest::done, this, &CheckForNewItems::onAutoDownloadsDone);

    const QUrl url = RequestUrl(iMUIDs.at(iNextIndex), aCount);
    RD_DEBUG_AS(aCount ? "CheckForNewItems::SendNextRequest" : "CheckForNewItems::SendNextAutoRequest",
                QStringLiteral("request %1").arg(NetLog::Url(url)));
    request->SendRequest(iNetworkAccess, url, aCount ? "text/plain" : "application/atom+xml", "get", QByteArray(), true);
}

// At the end of the list, or with an empty one, done() is emitted inside this call before it
// returns false, so a receiver must be connected beforehand. The slots pass false and emit done()
// themselves, which keeps it to one per series.
bool CheckForNewItems::SendNextRequest(bool aEmitDone)
{
    if (iNextIndex < iMUIDs.size()) {
        Send(true);
        return true;
    }
    if (aEmitDone)
        emit done();
    return false;
}

bool CheckForNewItems::SendNextAutoRequest(bool aEmitDone)
{
    if (iNextIndex < iMUIDs.size()) {
        Send(false);
        return true;
    }
    if (aEmitDone)
        emit done();
    return false;
}

void CheckForNewItems::onNewItemsDone()
{
    // sender() is null when the slot is called directly rather than by a signal; there is then no
    // result to read.
    auto* request = qobject_cast<ServerRequest*>(sender());
    if (!request)
        return;
    iResult.errorCode = request->ErrorCode();
    iResult.errorString = request->ErrorString();
    iResult.statusCode = request->StatusCode();
    const QByteArray body = request->Body();
    RD_DEBUG(QStringLiteral("body %1").arg(NetLog::Body(body)));
    RD_DEBUG(QStringLiteral("the error code is %1, status code is %2").arg(iResult.errorCode).arg(iResult.statusCode));

    const int status = iResult.statusCode;
    if (iResult.errorCode != 0 || status != 200) {
        iResult.status = Failed;
        // These three codes leave errorKind at NoError, which it still holds because the series
        // ends at its first failure. They are told apart by statusCode.
        if (status != 401 && status != 407 && status != 503)
            iResult.errorKind = RequestFailed;
        iResult.response = body;
    } else {
        const QString text = Latin1UpToNul(body.trimmed());
        // A blank body leaves the status at NothingNew, the only value with which the series gets
        // this far, so the next MUID is asked.
        if (!text.isEmpty()) {
            bool ok = false;
            const int count = text.toInt(&ok, 10);
            if (ok) {
                iResult.status = count >= 1 ? NewItems : NothingNew;
                RD_TRACE(QStringLiteral("iNewItemsCount: %1").arg(count));
            } else {
                iResult.errorKind = NotAnInteger;
                iResult.status = Failed;
                iResult.response = body;
            }
        }
    }

    // The request is still emitting the signal that called this slot, so it must not be deleted
    // before control is back in the event loop.
    request->deleteLater();
    if (iResult.status != NothingNew) {
        emit done();
        return;
    }
    ++iNextIndex;
    if (iNextIndex >= iMUIDs.size() || !SendNextRequest(false))
        emit done();
}

void CheckForNewItems::onAutoDownloadsDone()
{
    auto* request = qobject_cast<ServerRequest*>(sender());
    if (!request)
        return;
    iResult.errorCode = request->ErrorCode();
    iResult.errorString = request->ErrorString();
    iResult.statusCode = request->StatusCode();
    RD_DEBUG(QStringLiteral("status code is %1").arg(iResult.statusCode));

    const int status = iResult.statusCode;
    if (iResult.errorCode == 0 && status == 200) {
        ParseUpdatesXML(request->Body(), iMUIDs.value(iNextIndex));
        // Failed is kept once set, so a later good feed adds its contents without hiding an
        // earlier failure. iContents spans the series: an empty feed after one that gave contents
        // still yields AutoDownloads.
        if (iResult.status != Failed)
            iResult.status = iContents.isEmpty() ? NothingNew : AutoDownloads;
    } else {
        iResult.status = Failed;
        if (status == 401 || status == 407)
            iResult.errorKind = NotAuthorized;
        else if (status != 503)
            iResult.errorKind = RequestFailed;
    }

    request->deleteLater();
    // Only a refused authorisation ends the series early. After a broken feed, a 503 or another
    // failure the next MUID is still asked.
    if (iResult.status == Failed && iResult.errorKind == NotAuthorized) {
        emit done();
        return;
    }
    ++iNextIndex;
    if (!SendNextAutoRequest(false))
        emit done();
}

// Appends the finished contents of one feed to iContents. The first element inside "content" names
// the type and opens a new object, resources of the main artifact add their URLs to it, and the
// end tag with the type's name closes it. For content, map, artifact (role main), resource, the
// type is "map" and the resource's location becomes its URL.
void CheckForNewItems::ParseUpdatesXML(const QByteArray& aBody, const QString& aMUID)
{
    RD_TRACE(QStringLiteral("body %1").arg(QString::fromUtf8(aBody)));
    std::unique_ptr<AutoDownloadsContent> current;
    QString contentType;
    bool afterContent = false;
    bool mainArtifact = false;

    BoundedXmlReader reader(aBody);
    // A document refused before reading starts at its end, in error: the
    // first turn takes the error road.
    do {
        reader.readNext();
        if (reader.hasError()) {
            // The unfinished content is dropped (and freed); those closed
            // before the break stay.
            RD_WARNING(QStringLiteral("the automatic-download feed of %1 cannot be read: %2").arg(aMUID, reader.errorString()));
            iResult.errorKind = BadFeed;
            iResult.status = Failed;
            return;
        }
        if (reader.isStartElement()) {
            const QStringRef name = reader.name();
            if (afterContent) {
                contentType = name.toString();
                current.reset(new AutoDownloadsContent(aMUID, contentType));
                afterContent = false;
                RD_DEBUG(QStringLiteral("Content type %1").arg(contentType));
            }
            if (name == QLatin1String("content")) {
                afterContent = true;
            } else if (name == QLatin1String("artifact")) {
                if (reader.attributes().value(QLatin1String("role")) == QLatin1String("main"))
                    mainArtifact = true;
            } else if (name == QLatin1String("resource") && mainArtifact) {
                const QString location = reader.attributes().value(QLatin1String("location")).toString();
                if (!location.isEmpty() && current) {
                    current->AddUrl(location);
                    RD_DEBUG(QStringLiteral("Content url %1").arg(NetLog::Url(location)));
                }
            }
        } else if (reader.isEndElement()) {
            if (reader.name() == QLatin1String("artifact")) {
                // Cleared at each artifact's end, so that resources of a following artifact with
                // another role are not taken.
                mainArtifact = false;
            } else if (current && reader.name() == contentType) {
                // The list takes over the pointer and current becomes null, so resources found
                // before the next content are ignored.
                iContents << current.release();
                RD_DEBUG(QStringLiteral("finished with content type %1").arg(contentType));
            }
        }
    } while (!reader.atEnd());
}

void CheckForNewItems::Stop()
{
    // findChildren returns a list of its own, so the loop does not depend on the child list while
    // requests are being ended.
    const auto requests = findChildren<ServerRequest*>();
    for (ServerRequest* request : requests) {
        request->Abort();
        request->deleteLater();
    }
}
