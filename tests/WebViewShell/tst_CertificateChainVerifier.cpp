// A server's chain checked against a list of authorities, as the web page
// checks one the engine's own list does not know: made by a throw-away
// authority (TestCertificates), for an address or for DNS names.
#include "CertificateChainVerifier.h"

#include "TestCertificates.h"

#include <QtTest>

class tst_CertificateChainVerifier : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void verify_data();
    void verify();

private:
    QList<QSslCertificate> Load(const QStringList& aNames) const;

    TestCertificates iCerts;
};

void tst_CertificateChainVerifier::initTestCase()
{
    QVERIFY2(iCerts.create(), qPrintable(iCerts.errorText()));
    QVERIFY2(iCerts.createNamedServer({QStringLiteral("site.localhost")}), qPrintable(iCerts.errorText()));
}

// "server": issued by "ca" for 127.0.0.1 and localhost; "named": issued by
// "ca" for site.localhost only; "other": an unrelated authority.
QList<QSslCertificate> tst_CertificateChainVerifier::Load(const QStringList& aNames) const
{
    QList<QSslCertificate> certificates;
    for (const QString& name : aNames) {
        const QString path = name == QLatin1String("ca")       ? iCerts.caCertificate()
                             : name == QLatin1String("other")  ? iCerts.otherCaCertificate()
                             : name == QLatin1String("server") ? iCerts.serverCertificate()
                                                               : iCerts.namedServerCertificate();
        const QList<QSslCertificate> loaded = QSslCertificate::fromPath(path);
        if (loaded.size() == 1)
            certificates << loaded.first();
    }
    return certificates;
}

void tst_CertificateChainVerifier::verify_data()
{
    QTest::addColumn<QStringList>("chain");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QStringList>("authorities");
    QTest::addColumn<bool>("trusted");
    const QStringList server{QStringLiteral("server")};
    const QStringList named{QStringLiteral("named")};
    const QStringList ca{QStringLiteral("ca")};
    const QStringList other{QStringLiteral("other")};
    QTest::newRow("trusted authority, address") << server << "127.0.0.1" << ca << true;
    QTest::newRow("trusted authority, name") << server << "localhost" << ca << true;
    QTest::newRow("trusted among others") << server << "127.0.0.1" << (other + ca) << true;
    QTest::newRow("trusted authority, named host") << named << "site.localhost" << ca << true;
    QTest::newRow("name in capitals") << named << "SITE.localhost" << ca << true;
    QTest::newRow("unknown authority") << server << "127.0.0.1" << other << false;
    QTest::newRow("no authorities") << server << "127.0.0.1" << QStringList() << false;
    QTest::newRow("authority sent along is not trusted") << (server + ca) << "127.0.0.1" << other << false;
    QTest::newRow("other address") << server << "127.0.0.2" << ca << false;
    QTest::newRow("other name") << named << "other.localhost" << ca << false;
    QTest::newRow("name under the certificate's") << named << "a.site.localhost" << ca << false;
    QTest::newRow("address of a named certificate") << named << "127.0.0.1" << ca << false;
    QTest::newRow("no host") << server << "" << ca << false;
    QTest::newRow("no chain") << QStringList() << "127.0.0.1" << ca << false;
}

void tst_CertificateChainVerifier::verify()
{
    QFETCH(QStringList, chain);
    QFETCH(QString, host);
    QFETCH(QStringList, authorities);
    QFETCH(bool, trusted);
    QCOMPARE(Load(chain).size(), chain.size());
    const CertificateChainVerifier::Result result = CertificateChainVerifier::Verify(Load(chain), host, Load(authorities));
    QVERIFY2(result.trusted == trusted, qPrintable(result.reason));
    QCOMPARE(result.reason.isEmpty(), trusted);
}

QTEST_GUILESS_MAIN(tst_CertificateChainVerifier)
#include "tst_CertificateChainVerifier.moc"
