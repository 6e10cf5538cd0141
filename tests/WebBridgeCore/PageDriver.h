#pragma once
// Drives the test page (page/conversation.html) in a QWebEnginePage: runs
// script in it and reads back what it received. Shared by the web tests
// (the web-view window's fixture runs its scripts with Eval) and the page
// benchmark.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>
#include <QWebEnginePage>

#include <memory>

class PageDriver
{
public:
    explicit PageDriver(QWebEnginePage* aPage)
        : iPage(aPage)
    {
    }

    QWebEnginePage* Page() const { return iPage; }

    // The result of a script, or an invalid value after the timeout.
    QVariant Eval(const QString& aScript, int aTimeoutMs = 10000)
    {
        auto state = std::make_shared<std::pair<bool, QVariant>>(false, QVariant());
        iPage->runJavaScript(aScript, [state](const QVariant& aResult) {
            state->first = true;
            state->second = aResult;
        });
        QElapsedTimer clock;
        clock.start();
        while (!state->first && clock.elapsed() < aTimeoutMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return state->second;
    }

    // A script's JSON.stringify result.
    QJsonValue Json(const QString& aExpression, int aTimeoutMs = 10000)
    {
        const QVariant text = Eval(QStringLiteral("JSON.stringify(%1)").arg(aExpression), aTimeoutMs);
        return QJsonDocument::fromJson(("[" + text.toString() + "]").toUtf8()).array().at(0);
    }

    bool WaitReady(int aTimeoutMs = 60000)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < aTimeoutMs) {
            if (Eval(QStringLiteral("typeof ready !== 'undefined' && ready"), 2000).toBool())
                return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return false;
    }

    // Every message the page received since the last Take, in order.
    QJsonArray Take()
    {
        const QJsonArray all = Json(QStringLiteral("received.splice(0, received.length)")).toArray();
        return all;
    }

    // Waits until the page has received a message of the type and id.
    // Returns everything received up to and including it (Take'n).
    QJsonArray TakeUntil(const QString& aType, double aId, int aTimeoutMs = 10000)
    {
        QJsonArray taken;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < aTimeoutMs) {
            for (const QJsonValue& value : Take()) {
                taken.append(value);
                const QJsonObject message = value.toObject();
                if (message.value(QStringLiteral("type")).toString() == aType
                    && message.value(QStringLiteral("id")).toDouble() == aId)
                    return taken;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return taken;
    }

    // The page's file and the web channel's script written into a folder,
    // for a page loaded from a file that reaches the channel over a
    // WebSocket: <folder>/conversation.html?ws=<socket URL>.
    static QUrl WriteFilePage(const QTemporaryDir& aFolder, const QUrl& aSocketUrl)
    {
        const auto copy = [&aFolder](const QString& aResource, const QString& aName) {
            QFile in(aResource);
            QFile out(aFolder.filePath(aName));
            return in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly) && out.write(in.readAll()) > 0;
        };
        if (!copy(QStringLiteral(":/page/conversation.html"), QStringLiteral("conversation.html"))
            || !copy(QStringLiteral(":/qtwebchannel/qwebchannel.js"), QStringLiteral("qwebchannel.js")))
            return QUrl();
        QUrl url = QUrl::fromLocalFile(aFolder.filePath(QStringLiteral("conversation.html")));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("ws"), aSocketUrl.toString());
        url.setQuery(query);
        return url;
    }

private:
    QWebEnginePage* iPage;
};
