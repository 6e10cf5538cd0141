// Secrets reach log lines only as their presence and length.

#include "LogRedaction.h"

#include <QtTest>

// Table-driven: Qt Test runs each _data slot first, then the slot of the same name once per row,
// which fetches its columns by name. The expected strings pin the exact log format, so a change to
// the marker's wording breaks nearly every row here.
class LogRedactionTest : public QObject
{
    Q_OBJECT

private slots:
    void headers_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("shown");
        // The count covers the whole value, scheme included: "Basic " is 6 bytes and the rest 12,
        // giving 18.
        QTest::newRow("authorization") << QByteArray("Authorization") << QByteArray("Basic dXNlcjpwdw==")
                                       << "Authorization: <redacted, 18 bytes>";
        // The name is matched without regard to case but shown as it was spelled.
        QTest::newRow("proxy, other case") << QByteArray("proxy-AUTHORIZATION") << QByteArray("Basic x")
                                           << "proxy-AUTHORIZATION: <redacted, 7 bytes>";
        QTest::newRow("cookie") << QByteArray("Cookie") << QByteArray("sid=abc") << "Cookie: <redacted, 7 bytes>";
        QTest::newRow("set-cookie") << QByteArray("Set-Cookie") << QByteArray("sid=abc; HttpOnly")
                                    << "Set-Cookie: <redacted, 17 bytes>";
        QTest::newRow("token header") << QByteArray("X-Auth-Token") << QByteArray("t0k") << "X-Auth-Token: <redacted, 3 bytes>";
        QTest::newRow("api key") << QByteArray("X-Api-Key") << QByteArray("k") << "X-Api-Key: <redacted, 1 bytes>";
        QTest::newRow("plain header") << QByteArray("Content-Type") << QByteArray("application/xml")
                                      << "Content-Type: application/xml";
        // An empty secret still gets a marker, so the log tells a header sent empty from one not
        // sent.
        QTest::newRow("empty secret") << QByteArray("Cookie") << QByteArray() << "Cookie: <redacted, 0 bytes>";
    }

    void headers()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        QFETCH(QString, shown);
        QCOMPARE(LogRedaction::Header(name, value), shown);
        // The empty value is let through because contains() is true for an empty string, which
        // would fail the "empty secret" row.
        if (LogRedaction::IsSecretHeader(name))
            QVERIFY(value.isEmpty() || !LogRedaction::HeaderValue(name, value).contains(QString::fromLatin1(value)));
    }

    void headerList()
    {
        QCOMPARE(LogRedaction::Headers({{"Accept", "*/*"}, {"Authorization", "Bearer abc"}}),
                 QStringLiteral("Accept: */*, Authorization: <redacted, 10 bytes>"));
    }

    void secrets()
    {
        // Length is counted in UTF-8 bytes, not characters: the four letters take 5 bytes, as
        // U+00E4 needs two.
        QCOMPARE(LogRedaction::Secret(QStringLiteral("p\u00e4ss")), QStringLiteral("<redacted, 5 bytes>"));
        QCOMPARE(LogRedaction::Secret(QByteArray("abc")), QStringLiteral("<redacted, 3 bytes>"));
    }

    void urls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shown");
        // Only the password goes; the user name stays readable in the line.
        QTest::newRow("password") << "http://user:pw@host/p" << "http://user@host/p";
        // Each secret parameter keeps its name and place while its value, percent escapes
        // included, becomes "redacted" without a length. "Key" is caught despite its capital, and
        // the harmless "a=1" is untouched.
        QTest::newRow("token query") << "https://h/p?a=1&access_token=xyz&sig=abc%2B&Key=k"
                                     << "https://h/p?a=1&access_token=redacted&sig=redacted&Key=redacted";
        QTest::newRow("nothing secret") << "https://h/p?locale=en_GB&v=1" << "https://h/p?locale=en_GB&v=1";
    }

    void urls()
    {
        QFETCH(QString, url);
        QFETCH(QString, shown);
        QCOMPARE(LogRedaction::Url(QUrl(url)), shown);
    }

    void xmlDocuments_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("shown");
        // The XML declaration is absent from the expected text, so the output is rebuilt from the
        // parsed document and not a copy of the input.
        QTest::newRow("token attribute") << QByteArray("<?xml version=\"1.0\"?><user-authorization token=\"s3cr3t\" a=\"1\"/>")
                                         << "<user-authorization token=\"<redacted, 6 bytes>\" a=\"1\"/>";
        // A namespace prefix must not hide a secret name: "t:Password" is still caught, and the
        // prefix and its declaration are kept.
        QTest::newRow("prefixed and namespaced")
            << QByteArray("<t:x xmlns:t=\"urn:t\" t:Password=\"pw\"><y>open</y></t:x>")
            << "<t:x xmlns:t=\"urn:t\" t:Password=\"<redacted, 2 bytes>\"><y>open</y></t:x>";
        // The marker's angle brackets stand unescaped in the result, so it is text for reading and
        // can't be parsed as XML again.
        QTest::newRow("secret element text") << QByteArray("<a><token>abcd</token><b>x</b></a>")
                                             << "<a><token><redacted, 4 bytes></token><b>x</b></a>";
        QTest::newRow("nothing secret") << QByteArray("<device muid=\"M1\"/>") << "<device muid=\"M1\"/>";
        // Input that can't be parsed gives no way to tell which part is secret, so all of it is
        // replaced by its length, here 17 bytes.
        QTest::newRow("not well-formed") << QByteArray("<a token=\"s3cr3t\"") << "<redacted, 17 bytes>";
        QTest::newRow("no xml") << QByteArray("token=s3cr3t") << "<redacted, 12 bytes>";
        // Unlike an empty secret, an empty document yields an empty string and no marker.
        QTest::newRow("empty") << QByteArray() << QString();
    }

    void xmlDocuments()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, shown);
        QCOMPARE(LogRedaction::Xml(document), shown);
        // Checks the one secret shared by several rows; rows without that string pass here
        // trivially and rely on the comparison above.
        QVERIFY(!LogRedaction::Xml(document).contains(QLatin1String("s3cr3t")));
    }
};

QTEST_GUILESS_MAIN(LogRedactionTest)
#include "LogRedactionTest.moc"
