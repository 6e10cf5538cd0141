// A server's chain checked against a list of authorities, as the web page
// checks one the engine's own list does not know: made by a throw-away
// authority (TestCertificates), for an address or for DNS names. What the
// program's own TLS refuses is refused here too, with its reason in words:
// MD5 and SHA-1 signatures, RSA keys under 2048 bits (the leaf's or the
// authority's), a host named only in the subject, dates, another purpose, a
// leaf that signed another certificate. A host written with one dot at its
// end is the same host. No reason quotes a name written in a certificate.
#include "CertificateChainVerifier.h"

#include "TestCertificates.h"

#include <QtTest>

#include <functional>

// Runs CertificateChainVerifier::Verify over a table of chains, hosts and authority lists, and
// checks the verdict together with the words of its reason. initTestCase makes the certificates
// once, and the rows refer to them by short names, which Load turns back into certificates when
// verify runs a row. A certificate therefore has to be made in initTestCase before a row can name
// it. For a refusal, the rows aim at one ground at a time: host, purpose and dates are otherwise
// kept good, so that the expected reason can only come from what the row is about.
class tst_CertificateChainVerifier : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once before the first row; a failed check here ends the run without any
    // row being tried.
    void initTestCase();
    void verify_data();
    void verify();

private:
    // Keeps the order of the names. A chain is named from the server's certificate upwards, so the
    // leaf comes first.
    QList<QSslCertificate> Load(const QStringList& aNames) const;

    // Filled in initTestCase and only read afterwards, through Load, so the rows do not depend on
    // each other.
    TestCertificates iCerts;
};

void tst_CertificateChainVerifier::initTestCase()
{
    // Comes first because the later certificates rest on this set: an Issued that names no issuer
    // is signed by its "ca".
    QVERIFY2(iCerts.create(), qPrintable(iCerts.errorText()));
    QVERIFY2(iCerts.createNamedServer({QStringLiteral("site.localhost")}), qPrintable(iCerts.errorText()));
    QVERIFY2(iCerts.createSelfSigned(QStringLiteral("127.0.0.1")), qPrintable(iCerts.errorText()));
    // The issuer's key, not the leaf's, decides the signature algorithm. The md5 and sha1 rows
    // expect "...WithRSAEncryption", so they need an authority with an RSA key, here one long
    // enough not to be refused itself.
    QVERIFY2(iCerts.createAuthority(QStringLiteral("rsa-ca"), QStringLiteral("rsa:2048")),
             qPrintable(iCerts.errorText()));
    QVERIFY2(iCerts.createAuthority(QStringLiteral("weak-ca"), QStringLiteral("rsa:1024")),
             qPrintable(iCerts.errorText()));
    // Server certificates for 127.0.0.1 and localhost unless said otherwise.
    const auto issued = [](const char* aName, std::function<void(TestCertificates::Issued&)> aChange) {
        // Starts from the defaults of Issued and changes only what the case needs; what a case
        // leaves alone stays as in an acceptable certificate.
        TestCertificates::Issued spec;
        spec.name = QLatin1String(aName);
        aChange(spec);
        return spec;
    };
    const QList<TestCertificates::Issued> made{
        issued("md5",
               [](auto& c) {
                   c.issuer = QStringLiteral("rsa-ca");
                   c.digest = QStringLiteral("md5");
               }),
        issued("sha1",
               [](auto& c) {
                   c.issuer = QStringLiteral("rsa-ca");
                   c.digest = QStringLiteral("sha1");
               }),
        issued("sha256", [](auto& c) { c.issuer = QStringLiteral("rsa-ca"); }),
        issued("rsa512", [](auto& c) { c.key = QStringLiteral("rsa:512"); }),
        issued("rsa1024", [](auto& c) { c.key = QStringLiteral("rsa:1024"); }),
        issued("rsa2048", [](auto& c) { c.key = QStringLiteral("rsa:2048"); }),
        issued("by-weak-ca", [](auto& c) { c.issuer = QStringLiteral("weak-ca"); }),
        issued("cn-only",
               [](auto& c) {
                   c.subject = QStringLiteral("/CN=site.localhost");
                   // Leaves out subjectAltName, so the host stands in the subject and nowhere
                   // else.
                   c.extensions = QStringLiteral("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
               }),
        issued("expired",
               [](auto& c) {
                   // Both ends are counted in days from now: valid from ten days ago until
                   // yesterday.
                   c.startDays = -10;
                   c.endDays = -1;
               }),
        issued("not-yet-valid",
               [](auto& c) {
                   c.startDays = 1;
                   c.endDays = 3;
               }),
        issued("client-purpose",
               [](auto& c) {
                   // Keeps the address among the names, so that the host matches and clientAuth is
                   // the only ground for refusal.
                   c.extensions = QStringLiteral("basicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth\n"
                                                 "subjectAltName=IP:127.0.0.1\n");
               }),
        // A leaf whose key usage does not rule out signing certificates.
        issued("plain-leaf",
               [](auto& c) {
                   // Without a keyUsage extension only CA:FALSE speaks against signing, so the
                   // refusal of by-plain-leaf has to come from basicConstraints.
                   c.extensions = QStringLiteral("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                                                 "subjectAltName=DNS:plain.localhost\n");
                   // A name that verify looks for in the reasons: the refusal concerns this very
                   // certificate and still must not quote it.
                   c.subject = QStringLiteral("/CN=plain.localhost");
               }),
        issued("by-plain-leaf", [](auto& c) { c.issuer = QStringLiteral("plain-leaf"); }),
        issued("by-server", [](auto& c) { c.issuer = QStringLiteral("server"); }),
    };
    // Made in the order of the list, as an issuer must exist before it can sign: plain-leaf stands
    // before by-plain-leaf.
    for (const TestCertificates::Issued& spec : made)
        QVERIFY2(iCerts.createIssued(spec), qPrintable(iCerts.errorText()));
}

// "server": issued by "ca" for 127.0.0.1 and localhost; "named": issued by
// "ca" for site.localhost only; "other": an unrelated authority; "self": a
// self-signed one for 127.0.0.1; any other name: one made to order in
// initTestCase.
QList<QSslCertificate> tst_CertificateChainVerifier::Load(const QStringList& aNames) const
{
    QList<QSslCertificate> certificates;
    for (const QString& name : aNames) {
        const QString path = name == QLatin1String("ca") ? iCerts.caCertificate()
            : name == QLatin1String("other")             ? iCerts.otherCaCertificate()
            : name == QLatin1String("server")            ? iCerts.serverCertificate()
            : name == QLatin1String("named")             ? iCerts.namedServerCertificate()
                                                         : iCerts.certificate(name);
        const QList<QSslCertificate> loaded = QSslCertificate::fromPath(path);
        // A file that does not hold exactly one certificate is passed over silently; verify
        // compares the sizes to notice a name that gave nothing.
        if (loaded.size() == 1)
            certificates << loaded.first();
    }
    return certificates;
}

void tst_CertificateChainVerifier::verify_data()
{
    // The values of each row below must follow in this order and with these types; a plain string
    // literal is stored as a QString.
    QTest::addColumn<QStringList>("chain");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QStringList>("authorities");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QString>("reason"); // a part of the reason given, ignoring case
    const QStringList server{QStringLiteral("server")};
    const QStringList named{QStringLiteral("named")};
    const QStringList ca{QStringLiteral("ca")};
    const QStringList other{QStringLiteral("other")};
    // An accepted row has an empty reason, which is found in any text. On a refused row an empty
    // one means that only the refusal counts, not its wording.
    QTest::newRow("trusted authority, address") << server << "127.0.0.1" << ca << true << "";
    QTest::newRow("trusted authority, name") << server << "localhost" << ca << true << "";
    // The unrelated authority comes first, so the search must not stop at the first one that does
    // not fit.
    QTest::newRow("trusted among others") << server << "127.0.0.1" << (other + ca) << true << "";
    QTest::newRow("trusted authority, named host") << named << "site.localhost" << ca << true << "";
    QTest::newRow("name in capitals") << named << "SITE.localhost" << ca << true << "";
    QTest::newRow("name with a dot at its end") << named << "site.localhost." << ca << true << "";
    // Only one dot is dropped: what is left here is "site.localhost.", which is not the name in
    // the certificate.
    QTest::newRow("name with two dots at its end") << named << "site.localhost.." << ca << false << "";
    QTest::newRow("other name with a dot at its end")
        << named << "other.localhost." << ca << false << "not issued for other.localhost";
    QTest::newRow("unknown authority") << server << "127.0.0.1" << other << false
                                       << "the server's certificate comes from an authority the program does not trust";
    QTest::newRow("self-signed") << QStringList(QStringLiteral("self")) << "127.0.0.1" << ca << false
                                 << "the server's certificate is signed by itself";
    QTest::newRow("no authorities") << server << "127.0.0.1" << QStringList() << false << "";
    // The same server certificate as under "unknown authority", but now its issuer is part of the
    // chain. Sending it along does not make it trusted; it only changes the reason, as the chain
    // now reaches its end.
    QTest::newRow("authority sent along is not trusted")
        << (server + ca) << "127.0.0.1" << other << false
        << "the chain ends in an authority the program does not trust";
    QTest::newRow("other address") << server << "127.0.0.2" << ca << false << "not issued for 127.0.0.2";
    QTest::newRow("other name") << named << "other.localhost" << ca << false << "not issued for other.localhost";
    QTest::newRow("name under the certificate's") << named << "a.site.localhost" << ca << false << "";
    QTest::newRow("address of a named certificate") << named << "127.0.0.1" << ca << false << "";
    QTest::newRow("no host") << server << "" << ca << false << "";
    // An empty chain passes the size check in verify (0 of 0), so it reaches Verify, which has to
    // refuse it with a reason.
    QTest::newRow("no chain") << QStringList() << "127.0.0.1" << ca << false << "";

    // What the program's own TLS refuses.
    const QStringList rsaCa{QStringLiteral("rsa-ca")};
    const auto one = [](const char* aName) { return QStringList(QLatin1String(aName)); };
    // The counterpart of the next two rows: same issuer, host and authority, only another digest.
    // It shows that those are refused for the digest and not for the RSA authority.
    QTest::newRow("SHA-256 from an RSA authority") << one("sha256") << "127.0.0.1" << rsaCa << true << "";
    QTest::newRow("MD5 signature") << one("md5") << "127.0.0.1" << rsaCa << false
                                   << "md5WithRSAEncryption, which is too weak";
    QTest::newRow("SHA-1 signature") << one("sha1") << "127.0.0.1" << rsaCa << false
                                     << "sha1WithRSAEncryption, which is too weak";
    QTest::newRow("RSA key of 512 bits") << one("rsa512") << "127.0.0.1" << ca << false
                                         << "server's certificate (RSA, 512 bits) is too weak";
    QTest::newRow("RSA key of 1024 bits")
        << one("rsa1024") << "127.0.0.1" << ca << false << "(RSA, 1024 bits) is too weak";
    // The limit itself is accepted; only shorter keys are too weak.
    QTest::newRow("RSA key of 2048 bits") << one("rsa2048") << "localhost" << ca << true << "";
    // Places are counted upwards from the server's certificate. The authority is not sent in the
    // chain, only given as trusted, and still counts as number 1.
    QTest::newRow("authority's RSA key of 1024 bits") << one("by-weak-ca") << "127.0.0.1" << one("weak-ca") << false
                                                      << "the key of the certificate 1 above the server's in the chain "
                                                         "(RSA, 1024 bits) is too weak";
    QTest::newRow("name only in the common name")
        << one("cn-only") << "site.localhost" << ca << false << "not issued for site.localhost: it names no host";
    QTest::newRow("expired") << one("expired") << "127.0.0.1" << ca << false << "server's certificate expired on";
    QTest::newRow("not yet valid") << one("not-yet-valid") << "127.0.0.1" << ca << false << "is not valid before";
    QTest::newRow("client certificate") << one("client-purpose") << "127.0.0.1" << ca << false
                                        << "not meant for a web server";
    // Here plain-leaf is number 1 and "ca" would be number 2. The chain does lead to a trusted
    // authority, so only the certificate in the middle can be the ground for refusal.
    QTest::newRow("signed by a leaf")
        << QStringList{QStringLiteral("by-plain-leaf"), QStringLiteral("plain-leaf")} << "127.0.0.1" << ca << false
        << "the certificate 1 above the server's in the chain signed another certificate but is no certificate "
           "authority";
    QTest::newRow("signed by a leaf not for signing")
        << QStringList{QStringLiteral("by-server"), QStringLiteral("server")} << "127.0.0.1" << ca << false
        << "the certificate 1 above the server's in the chain signed another certificate";
}

void tst_CertificateChainVerifier::verify()
{
    QFETCH(QStringList, chain);
    QFETCH(QString, host);
    QFETCH(QStringList, authorities);
    QFETCH(bool, trusted);
    QFETCH(QString, reason);
    // Load drops what it cannot read; without this check a shorter chain could be refused for the
    // wrong reason and the row would still pass.
    QCOMPARE(Load(chain).size(), chain.size());
    const CertificateChainVerifier::Result result = CertificateChainVerifier::Verify(Load(chain), host, Load(authorities));
    QVERIFY2(result.trusted == trusted, qPrintable(result.reason));
    // The reason is empty exactly when the chain is trusted: a refusal without words fails, and so
    // does an acceptance with some.
    QCOMPARE(result.reason.isEmpty(), trusted);
    QVERIFY2(result.reason.contains(reason, Qt::CaseInsensitive), qPrintable(result.reason));
    // Nothing a certificate says (its names) reaches the reason, but for the
    // page's own host: a certificate cannot choose the words of the question.
    for (const char* name : {"RD Test", "plain.localhost", "site.localhost", "\""}) {
        // Skips a name that the page's host contains, in any case of letters: for "SITE.localhost"
        // the reason may say site.localhost. No row's host holds a quotation mark, so that one is
        // looked for in every row.
        if (!host.contains(QLatin1String(name), Qt::CaseInsensitive))
            QVERIFY2(!result.reason.contains(QLatin1String(name), Qt::CaseInsensitive), qPrintable(result.reason));
    }
}

// Needs no window system: the test runs with a QCoreApplication.
QTEST_GUILESS_MAIN(tst_CertificateChainVerifier)
#include "tst_CertificateChainVerifier.moc"
