#pragma once
// TestCertificates: a throw-away certificate authority and certificates signed
// by it, made with the openssl program when the test runs (nothing is checked
// in). The server certificate is valid for 127.0.0.1 and localhost.
//
// Usage:
//     TestCertificates certs;
//     QVERIFY2(certs.create(), qPrintable(certs.errorText()));
//     server.enableTls(certs.serverCertificate(), certs.serverKey());
//     // a program that trusts certs.caCertificate() (PEM) accepts the server;
//     // certs.otherCaCertificate() is a second, unrelated authority
//     // for the negative case; certs.clientCertificate()/clientKey() are
//     // signed by the first authority.
// createSelfSigned(name) makes a self-signed certificate with an RSA key
// (selfSignedCertificate(), selfSignedKey()) valid for 127.0.0.1 and
// localhost, for servers that present their own certificate; it does not
// need create().
// createNamedServer(names), after create(), makes namedServerCertificate()
// and namedServerKey(), signed by the first authority and valid for the
// given DNS names only (a production-style host under ".localhost").
// createAuthority(name, key) and createIssued(spec), after create(), make
// certificates to order for the cases a checker must refuse: weak keys and
// digests, dates in the past or the future, another purpose, a name only in
// the subject, an issuer that is no authority. They are signed with
// "openssl ca" (which takes any dates and digest) and lie beside the others
// as <name>.crt and <name>.key.
// All files are PEM, with EC P-256 keys (the self-signed one RSA, the
// made-to-order ones as asked), in a private temporary folder that lives as
// long as the object.
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>

class TestCertificates
{
public:
    // A certificate made to order by createIssued().
    struct Issued
    {
        QString name; // file name without ".crt"/".key"
        QString subject = QStringLiteral("/CN=127.0.0.1");
        QString key = QStringLiteral("ec"); // "ec" (P-256) or "rsa:<bits>"
        QString digest = QStringLiteral("sha256"); // the issuer's signature digest: "md5", "sha1", ...
        QString issuer = QStringLiteral("ca"); // the certificate and key that sign it, by name
        int startDays = 0; // validity, in days from now
        int endDays = 2;
        // The extension lines; the default is a TLS server's for 127.0.0.1 and localhost.
        QString extensions = QStringLiteral("basicConstraints=CA:FALSE\n"
                                            "keyUsage=critical,digitalSignature,keyEncipherment\n"
                                            "extendedKeyUsage=serverAuth\n"
                                            "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    };

    TestCertificates();

    bool create();
    bool createSelfSigned(const QString& commonName);
    bool createNamedServer(const QStringList& dnsNames);
    // A self-signed authority with the given key ("ec" or "rsa:<bits>").
    bool createAuthority(const QString& name, const QString& key);
    bool createIssued(const Issued& spec);
    // <name>.crt and <name>.key of the folder.
    QString certificate(const QString& name) const { return path(name + QStringLiteral(".crt")); }
    QString key(const QString& name) const { return path(name + QStringLiteral(".key")); }
    QString errorText() const { return iError; }

    QString folder() const { return iDir.path(); }
    QString caCertificate() const { return file("ca.crt"); }
    QString caKey() const { return file("ca.key"); }
    QString serverCertificate() const { return file("server.crt"); }
    QString serverKey() const { return file("server.key"); }
    QString clientCertificate() const { return file("client.crt"); }
    QString clientKey() const { return file("client.key"); }
    QString otherCaCertificate() const { return file("other-ca.crt"); }
    QString selfSignedCertificate() const { return file("self.crt"); }
    QString selfSignedKey() const { return file("self.key"); }
    QString namedServerCertificate() const { return file("named.crt"); }
    QString namedServerKey() const { return file("named.key"); }

    static QByteArray readFile(const QString& path);

private:
    QString file(const char* name) const;
    QString path(const QString& name) const;
    QStringList keyOptions(const QString& key) const;
    bool run(const QStringList& arguments);
    bool makeCa(const QString& name, const QString& subject);
    bool makeSigned(const QString& name, const QString& subject, const QString& extensions);

    QTemporaryDir iDir;
    QString iError;
};
