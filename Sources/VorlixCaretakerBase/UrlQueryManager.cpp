/*
 * Edits a URL's query by decoding it into an ordered list of name and value pairs, changing that
 * list and writing it back. The three methods share RemoveFirst and Store and differ in when they
 * append. Replaced items move to the end, and further items of the same name stay.
 */
#include "UrlQueryManager.h"

#include <QUrlQuery>

namespace
{
// Removes the first item of the name; true when there was one.
bool RemoveFirst(QList<QPair<QString, QString>>& items, const QString& name)
{
    for (int i = 0; i < items.size(); ++i) {
        if (items.at(i).first == name) {
            items.removeAt(i);
            return true;
        }
    }
    return false;
}

void Store(QUrl& url, const QUrlQuery& original, const QList<QPair<QString, QString>>& items)
{
    QUrlQuery query;
    query.setQueryDelimiters(original.queryValueDelimiter(), original.queryPairDelimiter());
    query.setQueryItems(items);
    url.setQuery(query);
}
}

void UrlQueryManager::AddQueryParameter(QUrl& url, const QString& name, const QString& value)
{
    const QUrlQuery query(url);
    QList<QPair<QString, QString>> items = query.queryItems(QUrl::PrettyDecoded);
    if (url.hasQuery())
        RemoveFirst(items, name);
    // Setting a to 9 in a=1&b=2&a=3 gives b=2&a=3&a=9.
    items.append(qMakePair(name, value));
    Store(url, query, items);
}

void UrlQueryManager::AddQueryParameters(QUrl& url, const QVector<URLParameters>& parameters)
{
    // Read once, before the loop: without a query, x=1 then x=2 are both appended, while with one
    // the second replaces the first.
    const bool hadQuery = url.hasQuery();
    const QUrlQuery query(url);
    QList<QPair<QString, QString>> items = query.queryItems(QUrl::PrettyDecoded);
    for (const URLParameters& parameter : parameters) {
        if (hadQuery)
            RemoveFirst(items, parameter.name);
        if (!parameter.value.isEmpty())
            items.append(qMakePair(parameter.name, parameter.value));
    }
    Store(url, query, items);
}

void UrlQueryManager::AddQueryParametersIfExists(QUrl& url, const QVector<URLParameters>& parameters)
{
    const bool hadQuery = url.hasQuery();
    const QUrlQuery query(url);
    QList<QPair<QString, QString>> items = query.queryItems(QUrl::PrettyDecoded);
    for (const URLParameters& parameter : parameters) {
        if (parameter.value.isEmpty() || !hadQuery)
            continue;
        // With a=1&b=2, the pairs b=5 and c=7 give a=1&b=5, as c is not found.
        if (RemoveFirst(items, parameter.name))
            items.append(qMakePair(parameter.name, parameter.value));
    }
    Store(url, query, items);
}
