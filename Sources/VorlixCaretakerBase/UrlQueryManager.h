#pragma once

#include "VorlixCaretakerBaseExport.h"

#include <QString>
#include <QUrl>
#include <QVector>

// Adds or replaces query parameters of a URL, in place.
class VORLIXCARETAKERBASE_EXPORT UrlQueryManager
{
public:
    struct URLParameters
    {
        QString name;
        QString value;
    };

    // Removes the first item of that name (when the URL has a query) and
    // appends the pair, also with an empty value.
    static void AddQueryParameter(QUrl& url, const QString& name, const QString& value);
    // For each pair in order: removes the first item of that name (when the
    // URL had a query), appends the pair when its value is not empty.
    static void AddQueryParameters(QUrl& url, const QVector<URLParameters>& parameters);
    // For each pair with a value: an item of that name already in the query
    // moves to the end with the new value; other names are not added.
    static void AddQueryParametersIfExists(QUrl& url, const QVector<URLParameters>& parameters);
};
