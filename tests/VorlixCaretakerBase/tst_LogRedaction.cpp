// Secrets reach log lines only as their presence and length.

#include "LogRedaction.h"

#include <QtTest>

class tst_LogRedaction : public QObject
{
    Q_OBJECT

private slots:
    void headers_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("shown");
        // The length covers the whole value, scheme included: "Basic " is 6 bytes and the rest 12,
        // which makes 18.
        QTest::newRow("authorization") << QByteArray("Authorization") << QByteArray("Basic dXNlcjpwdw==")
                                       << "Authorization: <redacted, 18 bytes>";
        // Names are matched without regard to case but shown as they were given.
        QTest::newRow("proxy, other case") << QByteArray("proxy-AUTHORIZATION") << QByteArray("Basic x")
                                           << "proxy-AUTHORIZATION: <redacted, 7 bytes>";
        QTest::newRow("cookie") << QByteArray("Cookie") << QByteArray("sid=abc") << "Cookie: <redacted, 7 bytes>";
        QTest::newRow("set-cookie") << QByteArray("Set-Cookie") << QByteArray("sid=abc; HttpOnly")
                                    << "Set-Cookie: <redacted, 17 bytes>";
        QTest::newRow("token header") << QByteArray("X-Auth-Token") << QByteArray("t0k") << "X-Auth-Token: <redacted, 3 bytes>";
        QTest::newRow("api key") << QByteArray("X-Api-Key") << QByteArray("k") << "X-Api-Key: <redacted, 1 bytes>";
        QTest::newRow("plain header") << QByteArray("Content-Type") << QByteArray("application/xml")
                                      << "Content-Type: application/xml";
        // An empty secret is still marked, so the log tells an empty header from one that was not
        // sent.
        QTest::newRow("empty secret") << QByteArray("Cookie") << QByteArray() << "Cookie: <redacted, 0 bytes>";
    }

    void headers()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        QFETCH(QString, shown);
        QCOMPARE(LogRedaction::Header(name, value), shown);
        // Empty values are let through because every text contains the empty text. A new row needs
        // a value that is not part of the placeholder itself: "e" would fail, as it occurs in
        // "redacted".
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
        // Four characters but five bytes, because ä takes two in UTF-8.
        QCOMPARE(LogRedaction::Secret(QStringLiteral("p\u00e4ss")), QStringLiteral("<redacted, 5 bytes>"));
        QCOMPARE(LogRedaction::Secret(QByteArray("abc")), QStringLiteral("<redacted, 3 bytes>"));
    }

    void urls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shown");
        // Only the password goes; the user name stays readable.
        QTest::newRow("password") << "http://user:pw@host/p" << "http://user@host/p";
        // Parameters are picked by name, whatever their case: Key is hidden like access_token and
        // sig, while a=1 stays.
        QTest::newRow("token query") << "https://h/p?a=1&access_token=xyz&sig=abc%2B&Key=k"
                                     << "https://h/p?a=1&access_token=redacted&sig=redacted&Key=redacted";
        QTest::newRow("nothing secret") << "https://h/p?locale=en_GB&v=1" << "https://h/p?locale=en_GB&v=1";
        QTest::newRow("traffic access key") << "https://t.example/tr/summary/1/xml/gb/3f9a-1c52"
                                            << "https://t.example/tr/summary/1/xml/gb/redacted";
        // The encoded slash in k%2Fey does not split the key, so no half of it is left behind. The
        // rest of the path is shown decoded, with its final slash kept.
        QTest::newRow("traffic access key, encoded") << "https://t.example/summary/12/xml/No%20countries%20set/k%2Fey/"
                                                     << "https://t.example/summary/12/xml/No countries set/redacted/";
        QTest::newRow("summary without a key") << "https://t.example/summary/1/xml/gb"
                                               << "https://t.example/summary/1/xml/gb";
        // Where the rows above have a number after "summary" this one has "latest", so its last
        // segment is not taken for a key.
        QTest::newRow("other summary path") << "https://h/summary/latest/xml/gb/k" << "https://h/summary/latest/xml/gb/k";
    }

    void urls()
    {
        QFETCH(QString, url);
        QFETCH(QString, shown);
        QCOMPARE(LogRedaction::Url(QUrl(url)), shown);
    }

    void xmlTokens_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QString>("shown");
        // The raw text is counted, not the decoded one: s3cr&amp;t has 10 bytes, though it stands
        // for 6 characters. The element name login-token is not a match.
        QTest::newRow("attribute") << R"(<login-token xmlns="n" muid="M1" code="201" token="s3cr&amp;t"/>)"
                                   << R"(<login-token xmlns="n" muid="M1" code="201" token="<redacted, 10 bytes>"/>)";
        // The prefix, the blanks around the equals sign and the kind of quote are all kept as they
        // were.
        QTest::newRow("single quotes, prefix, other case")
            << "<a d:Token = 'abc' deviceid='x'/>" << "<a d:Token = '<redacted, 3 bytes>' deviceid='x'/>";
        // For an element the content is replaced while the attributes of its start tag stay.
        QTest::newRow("element") << "<r><token>abc\u00e4</token><ns:TOKEN a=\"1\">z</ns:TOKEN></r>"
                                 << "<r><token><redacted, 5 bytes></token><ns:TOKEN a=\"1\"><redacted, 1 bytes></ns:TOKEN></r>";
        QTest::newRow("empty element") << "<token/><token></token>" << "<token/><token><redacted, 0 bytes></token>";
        // Text that ends inside a value is hidden up to its end, and no closing quote is made up.
        QTest::newRow("cut short in a value") << "<u token=\"abcdef" << "<u token=\"<redacted, 6 bytes>";
        QTest::newRow("cut short in an element") << "<r><token>abc" << "<r><token><redacted, 3 bytes>";
        // Without quotes the value ends at the blank, so muid stays readable.
        QTest::newRow("unquoted") << "<u token=abc muid=1>" << "<u token=<redacted, 3 bytes> muid=1>";
        // The whole name has to be token; names that only contain it are left alone.
        QTest::newRow("other names stay") << R"(<logintoken deviceid="d" tokens="x" mytoken="y"><level>1</level></logintoken>)"
                                          << R"(<logintoken deviceid="d" tokens="x" mytoken="y"><level>1</level></logintoken>)";
        QTest::newRow("nothing") << "" << "";
    }

    void xmlTokens()
    {
        QFETCH(QString, xml);
        QFETCH(QString, shown);
        QCOMPARE(LogRedaction::XmlTokens(xml), shown);
        // Runs the byte array form with a NUL and another token behind the text. The expected
        // result is unchanged, so the NUL ends the text, even in the rows cut short inside a
        // value. The length of 14 is the 13 written characters plus the literal's terminator.
        QCOMPARE(LogRedaction::XmlTokens(xml.toUtf8() + QByteArray("\0token=\"tail\"", 14)), shown);
    }
};

QTEST_GUILESS_MAIN(tst_LogRedaction)
#include "tst_LogRedaction.moc"
