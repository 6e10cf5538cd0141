// Adding and replacing query parameters of a URL.

#include "UrlQueryManager.h"

#include <QtTest>

using Parameters = QVector<UrlQueryManager::URLParameters>;
// QTest::addColumn and QFETCH handle a column through its meta type; this registers the vector for
// them and has to stand at global scope, before the first use.
Q_DECLARE_METATYPE(Parameters)

class tst_UrlQueryManager : public QObject
{
    Q_OBJECT

private slots:
    void addQueryParameter_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("replace moves to the end") << "http://h/p?a=1&b=2" << "a" << "3" << "http://h/p?b=2&a=3";
        // The first a=1 is taken out, a=2 stays and a=3 is appended, so the name still occurs
        // twice afterwards.
        QTest::newRow("only the first of a name") << "http://h/p?a=1&a=2" << "a" << "3" << "http://h/p?a=2&a=3";
        QTest::newRow("no query") << "http://h/p" << "a" << "1" << "http://h/p?a=1";
        // A single parameter with an empty value is written as "a="; in the list call below an
        // empty value removes the name instead.
        QTest::newRow("empty value") << "http://h/p?b=2" << "a" << "" << "http://h/p?b=2&a=";
        // The existing %2541 has to come through untouched: decoded once it would turn into %41.
        // In the new value & and = become %26 and %3D, so they can't split the query.
        QTest::newRow("delimiters in the value") << "http://h/p?b=%2541" << "a" << "x&y=z" << "http://h/p?b=%2541&a=x%26y%3Dz";
    }

    void addQueryParameter()
    {
        QFETCH(QString, url);
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QUrl u(url);
        UrlQueryManager::AddQueryParameter(u, name, value);
        // The fully encoded form is compared because a more readable one could decode characters
        // and hide a difference in escaping.
        QCOMPARE(u.toString(QUrl::FullyEncoded), expected);
    }

    void addQueryParameters_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<Parameters>("parameters");
        QTest::addColumn<bool>("ifExists");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty value removes") << "http://h/?a=1&b=2" << Parameters{{"a", ""}} << false << "http://h/?b=2";
        QTest::newRow("replace and add") << "http://h/?a=1&b=2" << Parameters{{"a", "3"}, {"c", "4"}} << false
                                         << "http://h/?b=2&a=3&c=4";
        // Entries of one list don't replace each other when the URL starts without a query.
        QTest::newRow("no query keeps repeats") << "http://h/" << Parameters{{"a", "1"}, {"a", "2"}} << false
                                                << "http://h/?a=1&a=2";
        QTest::newRow("if exists: new name ignored") << "http://h/?a=1&b=2" << Parameters{{"c", "4"}} << true
                                                     << "http://h/?a=1&b=2";
        // The empty value for b leaves b=2 in place here, whereas AddQueryParameters would remove
        // it.
        QTest::newRow("if exists: moves to the end") << "http://h/?a=1&b=2" << Parameters{{"a", "5"}, {"b", ""}} << true
                                                     << "http://h/?b=2&a=5";
        QTest::newRow("if exists: no query") << "http://h/" << Parameters{{"a", "5"}} << true << "http://h/";
    }

    void addQueryParameters()
    {
        QFETCH(QString, url);
        QFETCH(Parameters, parameters);
        QFETCH(bool, ifExists);
        QFETCH(QString, expected);
        QUrl u(url);
        if (ifExists)
            UrlQueryManager::AddQueryParametersIfExists(u, parameters);
        else
            UrlQueryManager::AddQueryParameters(u, parameters);
        QCOMPARE(u.toString(QUrl::FullyEncoded), expected);
    }
};

QTEST_GUILESS_MAIN(tst_UrlQueryManager)
#include "tst_UrlQueryManager.moc"
