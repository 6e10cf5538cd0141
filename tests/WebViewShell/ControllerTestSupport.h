/*
 * Lets a test drive a controller from the page's side and the host's side without a real page.
 * FromPage() calls the published object's slot directly, as if a page had posted, and PageLog
 * records what that object emits in return. FacadeSignals spies on the signals UiFacade declares,
 * found through its meta-object. Both recorders hear only what comes after their construction, and
 * Clear() separates one phase of a test from the next.
 */
#pragma once
// Helpers for the controller tests: what reaches the page through the
// channel, requests from the page, and the facade signals the host hears.
#include "WebKitChannel.h"
#include "WebKitDizidovion.h"
#include "WebViewShell.h"

#include <QMetaMethod>
#include <QSignalSpy>
#include <QStringList>
#include <QtTest>

#include <memory>
#include <vector>

// Every message the channel sends to the page, as "TYPE id".
class PageLog : public QObject
{
public:
    explicit PageLog(WebKitChannel* aChannel)
    {
        connect(aChannel->WebDizidovion(), &WebKitDizidovion::sendMessage, this,
                [this](quint32 aId, const QString& aType, const QString& aContent) {
                    messages << QStringLiteral("%1 %2").arg(aType).arg(aId);
                    contents << aContent;
                });
    }
    // The added blank makes the whole type match, so "DEST" does not count a longer type that
    // starts the same.
    int Count(const QString& aType) const
    {
        int count = 0;
        for (const QString& message : messages)
            count += message.startsWith(aType + QLatin1Char(' ')) ? 1 : 0;
        return count;
    }
    QString LastContent(const QString& aType) const
    {
        // Searches from the newest back; both lists grow together, so one index fits both. No
        // match gives a null string, which compares equal to an empty content.
        for (int i = messages.size() - 1; i >= 0; --i) {
            if (messages.at(i).startsWith(aType + QLatin1Char(' ')))
                return contents.at(i);
        }
        return QString();
    }
    void Clear()
    {
        messages.clear();
        contents.clear();
    }
    QStringList messages;
    QStringList contents;
};

// One message from the page to the application.
inline void FromPage(WebKitChannel* aChannel, const char* aType, const QString& aContent = QString(), quint32 aId = 7)
{
    aChannel->WebDizidovion()->onPostMessage(aId, QString::fromLatin1(aType), aContent);
}

// Every signal of the facade the controller emits, by name, in order.
class FacadeSignals : public QObject
{
public:
    explicit FacadeSignals(UiFacade* aFacade)
    {
        const QMetaObject& meta = UiFacade::staticMetaObject;
        // methodOffset() skips inherited methods, such as QObject's destroyed().
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
            const QMetaMethod method = meta.method(i);
            if (method.methodType() != QMetaMethod::Signal)
                continue;
            // The "2" is the prefix that the SIGNAL() macro puts before a signature; QSignalSpy
            // expects it.
            auto spy = std::make_unique<QSignalSpy>(aFacade, ("2" + method.methodSignature()).constData());
            iSpies.push_back({QString::fromLatin1(method.name()), std::move(spy)});
        }
        connect(aFacade, &UiFacade::loginStatus, this, [this](bool aIn) { order << QStringLiteral("loginStatus(%1)").arg(aIn ? QStringLiteral("true") : QStringLiteral("false")); });
        connect(aFacade, &UiFacade::unloadPlugin, this, [this] { order << QStringLiteral("unloadPlugin"); });
    }
    int Count(const QString& aName) const
    {
        for (const auto& entry : iSpies) {
            if (entry.first == aName)
                return entry.second->count();
        }
        // Not 0, so a misspelt name fails a check for "did not fire".
        return -1;
    }
    QSignalSpy* Spy(const QString& aName) const
    {
        for (const auto& entry : iSpies) {
            if (entry.first == aName)
                return entry.second.get();
        }
        return nullptr;
    }
    // Names of the signals that came, each with its count.
    QStringList Fired() const
    {
        QStringList fired;
        for (const auto& entry : iSpies) {
            if (entry.second->count())
                fired << QStringLiteral("%1x%2").arg(entry.first).arg(entry.second->count());
        }
        return fired;
    }
    void Clear()
    {
        for (auto& entry : iSpies)
            entry.second->clear();
        order.clear();
    }
    // Records only loginStatus and unloadPlugin, since separate spies cannot tell which of two
    // signals came first.
    QStringList order;

private:
    std::vector<std::pair<QString, std::unique_ptr<QSignalSpy>>> iSpies;
};
