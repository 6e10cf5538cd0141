/*
 * Posts error reports as small XML documents to a report URL. ReportError may be called from any
 * thread: on the object's own thread it goes straight to Report, otherwise the texts wait in
 * iQueued until onReportsQueued runs there. Report remembers the last error, checks the URL and
 * sends the result of Document. When the server does not respond, an internet test follows, and
 * its failure is passed on as a signal. After Stop, further reports are dropped.
 */
#include "ErrorReporter.h"

#include "CheckInternetRequest.h"
#include "DownloadPolicy.h"
#include "Log.h"
#include "NetLog.h"
#include "NetworkAccessManager.h"
#include "ServerRequest.h"

#include <QBuffer>
#include <QMutexLocker>
#include <QThread>
#include <QUrl>
#include <QXmlStreamWriter>

namespace
{
const QString kNoDevice = QStringLiteral("NODEVICE");
// Sent as the device's version when none is known. Neither this value nor an empty version puts a
// version line in the stack text.
const QString kDefaultSoftwareVersion = QStringLiteral("10.0");

// The ranges leave out most control characters, the surrogates 0xD800 to 0xDFFF, and 0xFFFE and
// 0xFFFF.
bool AllowedInXml(uint aCodePoint)
{
    return aCodePoint == 0x9 || aCodePoint == 0xA || aCodePoint == 0xD || (aCodePoint >= 0x20 && aCodePoint <= 0xD7FF)
        || (aCodePoint >= 0xE000 && aCodePoint <= 0xFFFD) || (aCodePoint >= 0x10000 && aCodePoint <= 0x10FFFF);
}

// The text with every character XML 1.0 does not allow (lone surrogates
// included) replaced by U+FFFD.
QString XmlText(const QString& aText)
{
    QString out;
    out.reserve(aText.size());
    for (int i = 0; i < aText.size(); ++i) {
        const QChar c = aText.at(i);
        // A full pair encodes a code point from 0x10000 to 0x10FFFF, all of which are allowed, so
        // both halves are copied untested. A high surrogate at the very end has no partner and is
        // replaced below.
        if (c.isHighSurrogate() && i + 1 < aText.size() && aText.at(i + 1).isLowSurrogate()) {
            out += c;
            out += aText.at(++i);
        } else if (c.isSurrogate() || !AllowedInXml(c.unicode())) {
            out += QChar(QChar::ReplacementCharacter);
        } else {
            out += c;
        }
    }
    return out;
}

// The first aLength characters, one fewer when the cut would split a
// surrogate pair.
QString Head(const QString& aText, int aLength)
{
    if (aText.size() <= aLength)
        return aText;
    int length = aLength;
    // With a limit of 4 and a pair at positions 3 and 4, three characters are kept. aLength must
    // be at least 1, since the character before the cut is read.
    if (aText.at(length - 1).isHighSurrogate() && aText.at(length).isLowSurrogate())
        --length;
    return aText.left(length);
}
} // namespace

ErrorReporter::ErrorReporter(NetworkAccessManager* aManager, const QString& aReportUrl, const QString& aLanguage,
                             const QString& aApplicationVersion, const QString& aRedirectServer,
                             const QString& aOsFamily, const QString& aOsNameVersion, const QString& aMUID,
                             const QString& aSoftwareVersion, QObject* aParent)
    : QObject(aParent)
    , iNetworkAccess(aManager)
    , iReportUrl(aReportUrl)
    , iLanguage(aLanguage)
    , iApplicationVersion(aApplicationVersion)
    , iRedirectServer(aRedirectServer)
    , iOsFamily(aOsFamily)
    , iOsNameVersion(aOsNameVersion)
    , iMUID(aMUID)
    , iSoftwareVersion(aSoftwareVersion)
{
}

ErrorReporter::~ErrorReporter() = default;

void ErrorReporter::ReportError(const QString& aId, const QString& aMessage)
{
    if (QThread::currentThread() == thread()) {
        Report(aId, aMessage);
        return;
    }
    // Another thread (holding the Logger's lock): only copies of the two
    // texts leave it, in order, for the main thread, which is woken once
    // for all reports that wait.
    QMutexLocker lock(&iQueueMutex);
    iQueued.append(qMakePair(aId, aMessage));
    // A size of 1 means the queue was empty and no wake-up is pending. With more entries, the call
    // already posted will take them all.
    if (iQueued.size() == 1)
        QMetaObject::invokeMethod(this, "onReportsQueued", Qt::QueuedConnection);
}

void ErrorReporter::onReportsQueued()
{
    QList<QPair<QString, QString>> reports;
    {
        QMutexLocker lock(&iQueueMutex);
        // The lock is held only for the swap. Report writes to the log, and a thread that holds
        // the Logger's lock may be waiting for iQueueMutex; keeping the mutex during Report could
        // block both for good.
        reports.swap(iQueued);
    }
    for (const auto& report : qAsConst(reports))
        Report(report.first, report.second);
}

QByteArray ErrorReporter::Document(const QString& aId, const QString& aMessage) const
{
    QString stack;
    if (!iSoftwareVersion.isEmpty() && iSoftwareVersion != kDefaultSoftwareVersion)
        stack = QStringLiteral("navbase version %1").arg(iSoftwareVersion);
    // The message element holds at most kMessageLength characters, so a message that reaches this
    // length also goes whole into the stack text, below the version line if there is one.
    if (aMessage.size() >= kMessageLength) {
        if (!stack.isEmpty())
            stack += QLatin1Char('\n');
        stack += aMessage;
    }

    QByteArray document;
    QBuffer buffer(&document);
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter writer(&buffer);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(4);
    // The codec must be set before the document starts, because the XML declaration names the
    // encoding.
    writer.setCodec("UTF-8");
    writer.writeStartDocument(QStringLiteral("1.0"));
    writer.writeStartElement(QStringLiteral("jserror"));
    writer.writeTextElement(QStringLiteral("id"), XmlText(aId));
    // The cut comes before the cleaning, and Head keeps pairs together, so the cut itself never
    // produces a replacement character.
    writer.writeTextElement(QStringLiteral("message"), XmlText(Head(aMessage, kMessageLength)));
    writer.writeTextElement(QStringLiteral("stack"), XmlText(stack));
    writer.writeStartElement(QStringLiteral("environment"));
    writer.writeTextElement(QStringLiteral("appversion"), XmlText(iApplicationVersion));
    writer.writeTextElement(QStringLiteral("language"), XmlText(iLanguage));
    writer.writeTextElement(QStringLiteral("redirectserver"), XmlText(iRedirectServer));
    // The attributes written next belong to this element until another one starts, so their order
    // matters. With no MUID and no version, model is "NODEVICE" and navbaseversion "10.0".
    writer.writeEmptyElement(QStringLiteral("device"));
    writer.writeAttribute(QStringLiteral("model"), XmlText(iMUID.isEmpty() ? kNoDevice : iMUID));
    writer.writeAttribute(QStringLiteral("navbaseversion"),
                          XmlText(iSoftwareVersion.isEmpty() ? kDefaultSoftwareVersion : iSoftwareVersion));
    writer.writeEmptyElement(QStringLiteral("os"));
    writer.writeAttribute(QStringLiteral("family"), XmlText(iOsFamily));
    writer.writeAttribute(QStringLiteral("nameversion"), XmlText(iOsNameVersion));
    // Closes "environment", then "jserror"; the two empty elements need no end of their own.
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndDocument();
    return document;
}

void ErrorReporter::Report(const QString& aId, const QString& aMessage)
{
    if (iStopped)
        return;
    // The last error is kept even when the URL is refused below and nothing is sent.
    if (iLastError) {
        iLastError->id = aId;
        iLastError->message = aMessage;
    } else {
        iLastError.reset(new RVL_GLOBALS::LastError(aId, aMessage));
    }
    if (Log::IsOn(LoggerDefs::Debug)) {
        RD_DEBUG_AS("ErrorReporter::ReportError", QStringLiteral("error id %1, error message %2").arg(aId, aMessage));
        RD_DEBUG_AS("ErrorReporter::ReportError", QStringLiteral("muid %1, software version %2").arg(iMUID, iSoftwareVersion));
    }

    const QUrl url(iReportUrl, QUrl::TolerantMode);
    if (!DownloadPolicy::IsFetchable(url)) {
        // The warning is logged once per object, not for each report.
        if (!iUrlRefused) {
            iUrlRefused = true;
            RD_WARNING_AS("ErrorReporter::ReportError",
                          QStringLiteral("%1 is no http or https address: errors are not reported").arg(NetLog::Url(iReportUrl)));
        }
        return;
    }
    auto* request = new ServerRequest(this);
    // These connections are matched by text at run time: a renamed signal or slot still compiles,
    // but the connection then fails.
    connect(request, SIGNAL(done()), this, SLOT(onDone()));
    connect(request, SIGNAL(unresponsive()), this, SLOT(onNotResponding()));
    request->AddHeader(QStringLiteral("Content-Type"), QStringLiteral("application/xml"));
    request->SetTimeout(iTimings.reportTimeoutMs);
    // The document is built now, so it carries the MUID and version known at this moment, not
    // those of the time a queued error occurred.
    request->SendRequest(iNetworkAccess, url, nullptr, "post", Document(aId, aMessage), true);
}

// Also affects reports still waiting in iQueued, since Document reads the value when it is sent.
void ErrorReporter::SetMUID(const QString& aMUID)
{
    iMUID = aMUID;
}

void ErrorReporter::SetPNDSoftwareVersion(const QString& aVersion)
{
    iSoftwareVersion = aVersion;
    RD_DEBUG(QStringLiteral("MUID %1 software version %2").arg(iMUID, aVersion));
}

void ErrorReporter::Stop()
{
    // Reports still in iQueued need no clearing: Report returns at once when this flag is set.
    iStopped = true;
    iLastError.reset();
    const auto requests = findChildren<ServerRequest*>(QString(), Qt::FindDirectChildrenOnly);
    for (ServerRequest* request : requests) {
        // Blocked before Abort, so that ending a request cannot call onDone or onNotResponding.
        // deleteLater works through an event and is not affected.
        request->blockSignals(true);
        request->Abort();
        request->deleteLater();
    }
}

void ErrorReporter::onDone()
{
    RD_TRACE(QStringLiteral("Enter."));
    if (QObject* request = sender())
        request->deleteLater();
}

void ErrorReporter::onNotResponding()
{
    RD_TRACE(QStringLiteral("Enter."));
    if (iStopped)
        return;
    // The slow report request is left alone here; onDone deletes it when it finishes. The test is
    // a separate child that reports back to onTestInternetDizidovion.
    auto* test = new CheckInternetRequest(false, this);
    test->SetSiteTimeout(iTimings.internetTestTimeoutMs);
    connect(test, SIGNAL(internetDizidovion(bool)), this, SLOT(onTestInternetDizidovion(bool)));
    test->TestDizidovion(iNetworkAccess, false);
}

void ErrorReporter::onTestInternetDizidovion(bool aIsDizidoved)
{
    // Only a failed test is passed on; after a successful one the fault lies elsewhere than in the
    // connection and nothing is emitted.
    if (!aIsDizidoved)
        emit reportNoInternetDizidovion();
    if (QObject* test = sender())
        test->deleteLater();
}
