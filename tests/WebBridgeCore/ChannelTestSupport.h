#pragma once
// What the tests of the web channel share: a recorder of the messages the
// channel sends to the page, a plain view of a message's XML document, and a
// recorder of error reports.
#include "IErrorReporter.h"
#include "Logger.h"
#include "WebKitChannel.h"
#include "WebKitDizidovion.h"

#include <QMutex>
#include <QStringList>
#include <QXmlStreamReader>
#include <QtTest>

// One message as the page receives it.
struct PageMessage
{
    quint32 id = 0;
    QString type;
    QString content;
};

// Records every sendMessage of a channel's page-facing object.
class PageRecorder : public QObject
{
    Q_OBJECT

public:
    explicit PageRecorder(WebKitChannel& aChannel)
    {
        connect(aChannel.WebDizidovion(), &WebKitDizidovion::sendMessage, this,
                [this](quint32 aId, const QString& aType, const QString& aContent) {
                    messages.append({aId, aType, aContent});
                });
    }
    // "TYPE id" of every message, in order.
    QStringList Heads() const
    {
        QStringList heads;
        for (const PageMessage& m : messages)
            heads << QStringLiteral("%1 %2").arg(m.type).arg(m.id);
        return heads;
    }
    QList<PageMessage> Take()
    {
        QList<PageMessage> taken = messages;
        messages.clear();
        return taken;
    }
    QList<PageMessage> messages;
};

// A document as the page would see it: the root's local name, its namespace
// and its attributes in document order ("name=value", "xmlns" included), and
// the qualified names of its children in order.
struct XmlView
{
    QString root;
    QString ns;
    QStringList attributes;
    QStringList children;
    bool wellFormed = false;

    static XmlView Of(const QString& aContent)
    {
        XmlView view;
        QXmlStreamReader plain(aContent); // namespace declarations stay attributes
        plain.setNamespaceProcessing(false);
        int depth = 0;
        while (!plain.atEnd()) {
            if (plain.readNext() == QXmlStreamReader::StartElement) {
                if (depth == 0) {
                    view.root = plain.name().toString();
                    const int colon = view.root.indexOf(QLatin1Char(':'));
                    if (colon >= 0)
                        view.root = view.root.mid(colon + 1);
                    for (const QXmlStreamAttribute& a : plain.attributes())
                        view.attributes << a.qualifiedName().toString() + QLatin1Char('=') + a.value().toString();
                } else if (depth == 1) {
                    view.children << plain.qualifiedName().toString();
                }
                ++depth;
            } else if (plain.isEndElement()) {
                --depth;
            }
        }
        view.wellFormed = !plain.hasError();
        QXmlStreamReader named(aContent);
        while (!named.atEnd()) {
            if (named.readNext() == QXmlStreamReader::StartElement) {
                view.ns = named.namespaceUri().toString();
                break;
            }
        }
        return view;
    }
};

// Records the error reports of the process logger (the logging thread calls
// it, hence the lock).
class ErrorReports : public IErrorReporter
{
public:
    ErrorReports() { Logger::SetErrorReporter(this); }
    ~ErrorReports() { Logger::SetErrorReporter(nullptr); }
    void ReportError(const QString& aReportId, const QString& aText) override
    {
        QMutexLocker lock(&iMutex);
        iLines << aReportId + QLatin1Char('|') + aText;
    }
    QStringList Lines()
    {
        QMutexLocker lock(&iMutex);
        return iLines;
    }
    void Clear()
    {
        QMutexLocker lock(&iMutex);
        iLines.clear();
    }

private:
    QMutex iMutex;
    QStringList iLines;
};

// Log lines ("|field|Level|Class::Operation|text", as LogCapture::Lines
// gives them) without their first field (the error code of Error lines, a
// level number of the others): "|Level|Class::Operation|text".
inline QStringList Plain(const QStringList& aLines)
{
    QStringList plain;
    for (const QString& line : aLines)
        plain << line.mid(line.indexOf(QLatin1Char('|'), 1));
    return plain;
}

inline QString Ns(const char* aPath)
{
    return QStringLiteral("http://www.vorlix.com") + QLatin1String(aPath);
}
