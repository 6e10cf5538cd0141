/*
 * Makes throwaway keys and certificates for TLS tests by running the openssl command line tool in
 * a temporary folder. Each certificate is known by a base name, from which its .key, .crt and,
 * where needed, .csr and .ext files follow. create() builds the standard set around the authority
 * "ca", which createNamedServer() also signs with and so needs first. createAuthority() and
 * createIssued() build freer chains, where the issuer's files must exist before anything is issued
 * from it. The steps go through run(), which stops a chain at the first failure and keeps
 * openssl's output in iError.
 */
#include "TestCertificates.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>

namespace {
const char* const kOpenssl = "/usr/bin/openssl";
}

TestCertificates::TestCertificates()
    : iDir(QDir::tempPath() + QStringLiteral("/rd-certs-XXXXXX"))
{
}

// Only builds the path; whether the file exists is not checked. The name is read as Latin-1.
QString TestCertificates::file(const char* name) const
{
    return iDir.path() + QLatin1Char('/') + QLatin1String(name);
}

QString TestCertificates::path(const QString& name) const
{
    return iDir.path() + QLatin1Char('/') + name;
}

// Turns a key description into options for "openssl req": "ec" becomes a P-256 key, and other text
// goes to -newkey as it is, so "rsa:2048" gives a 2048-bit RSA key.
QStringList TestCertificates::keyOptions(const QString& key) const
{
    if (key == QLatin1String("ec"))
        return {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                QStringLiteral("ec_paramgen_curve:P-256")};
    return {QStringLiteral("-newkey"), key};
}

// An unreadable file and an empty one both give an empty array.
QByteArray TestCertificates::readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// Runs one openssl command to its end. Success leaves iError as it was, so its text matters only
// after a false result.
bool TestCertificates::run(const QStringList& arguments)
{
    QProcess openssl;
    // The callers pass bare file names such as "ca.crt", which resolve only because openssl works
    // inside the temporary folder.
    openssl.setWorkingDirectory(iDir.path());
    // openssl explains its failures on standard error; merging the channels lets the single
    // readAll() below pick that up.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QString::fromLatin1(kOpenssl), arguments);
    // waitForFinished() is also false when openssl could not be started or takes longer than 30
    // seconds, so those cases end up in iError too.
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        iError = QStringLiteral("openssl %1 failed: %2 %3")
                     .arg(arguments.join(QLatin1Char(' ')), openssl.errorString(),
                          QString::fromLocal8Bit(openssl.readAll()));
        return false;
    }
    return true;
}

// Writes a self-signed authority as name.key and name.crt. -nodes leaves the key unencrypted, so
// that openssl asks for no passphrase, here or when the key signs later. The critical CA:TRUE and
// keyCertSign extensions are what let verifiers accept it as an issuer.
bool TestCertificates::makeCa(const QString& name, const QString& subject)
{
    return run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
                QStringLiteral("-keyout"), name + QStringLiteral(".key"), QStringLiteral("-out"),
                name + QStringLiteral(".crt"), QStringLiteral("-days"), QStringLiteral("2"),
                QStringLiteral("-subj"), subject, QStringLiteral("-addext"),
                QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
}

// Issues a certificate from "ca" in two steps: a new key with a signing request, then the
// signature. ca.crt and ca.key must exist already. For "server" this leaves server.ext,
// server.key, server.csr and server.crt.
bool TestCertificates::makeSigned(const QString& name, const QString& subject, const QString& extensions)
{
    const QString ext = name + QStringLiteral(".ext");
    QFile extFile(iDir.path() + QLatin1Char('/') + ext);
    if (!extFile.open(QIODevice::WriteOnly))
        return false;
    extFile.write(extensions.toUtf8());
    // Closed before openssl runs, so that the buffered text is on disk when the second command
    // reads it. The extensions have to come from this file, as the request carries none.
    extFile.close();
    return run({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                name + QStringLiteral(".key"), QStringLiteral("-out"), name + QStringLiteral(".csr"),
                QStringLiteral("-subj"), subject})
        && run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), name + QStringLiteral(".csr"),
                QStringLiteral("-CA"), QStringLiteral("ca.crt"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"),
                QStringLiteral("-extfile"), ext, QStringLiteral("-out"), name + QStringLiteral(".crt")});
}

bool TestCertificates::create()
{
    if (!iDir.isValid()) {
        iError = QStringLiteral("no temporary folder");
        return false;
    }
    return makeCa(QStringLiteral("ca"), QStringLiteral("/CN=RD Test Root CA"))
        && makeCa(QStringLiteral("other-ca"), QStringLiteral("/CN=RD Unrelated CA"))
        && makeSigned(QStringLiteral("server"), QStringLiteral("/CN=127.0.0.1"),
                      QStringLiteral("basicConstraints=CA:FALSE\n"
                                     "keyUsage=critical,digitalSignature\n"
                                     "extendedKeyUsage=serverAuth\n"
                                     "subjectAltName=IP:127.0.0.1,DNS:localhost\n"))
        && makeSigned(QStringLiteral("client"), QStringLiteral("/CN=rd-test-client"),
                      QStringLiteral("basicConstraints=CA:FALSE\n"
                                     "keyUsage=critical,digitalSignature\n"
                                     "extendedKeyUsage=clientAuth\n"));
}

// Makes a server certificate for the given host names, signed by "ca". With "a.test" and "b.test"
// the subject is /CN=a.test and subjectAltName becomes "DNS:a.test,DNS:b.test". The files are
// always called "named", so a second call replaces the first certificate.
bool TestCertificates::createNamedServer(const QStringList& dnsNames)
{
    QStringList names;
    for (const QString& name : dnsNames)
        names << QStringLiteral("DNS:") + name;
    return makeSigned(QStringLiteral("named"), QStringLiteral("/CN=") + dnsNames.value(0),
                      QStringLiteral("basicConstraints=CA:FALSE\n"
                                     "keyUsage=critical,digitalSignature\n"
                                     "extendedKeyUsage=serverAuth\n"
                                     "subjectAltName=%1\n")
                          .arg(names.join(QLatin1Char(','))));
}

bool TestCertificates::createSelfSigned(const QString& commonName)
{
    if (!iDir.isValid()) {
        iError = QStringLiteral("no temporary folder");
        return false;
    }
    return run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                QStringLiteral("-nodes"), QStringLiteral("-keyout"), QStringLiteral("self.key"), QStringLiteral("-out"),
                QStringLiteral("self.crt"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                QStringLiteral("/CN=") + commonName, QStringLiteral("-addext"),
                QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost")});
}

// Like makeCa(), but with a choice of key type and a subject derived from the name: "root" gives
// root.key, root.crt and /CN=RD Test root. The name is what createIssued() expects as the issuer.
bool TestCertificates::createAuthority(const QString& name, const QString& key)
{
    return run(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + keyOptions(key)
               + QStringList{QStringLiteral("-nodes"), QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                             QStringLiteral("-out"), name + QStringLiteral(".crt"), QStringLiteral("-days"),
                             QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=RD Test ") + name,
                             QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                             QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
}

// Issues a certificate as the spec describes, from any authority whose .crt and .key lie in the
// folder. One issued earlier with CA:TRUE among its extensions can be the issuer in turn, which
// gives chains with intermediates.
bool TestCertificates::createIssued(const Issued& spec)
{
    // "openssl ca" keeps a small database; the policy takes any subject.
    const QString config = path(QStringLiteral("issue.cnf"));
    // Written only once, because openssl updates the index and the serial file with each
    // certificate; starting them afresh would hand out the same serials again. The index is opened
    // just to create it empty.
    if (!QFile::exists(config)) {
        QFile file(config);
        QFile index(path(QStringLiteral("index.txt")));
        QFile serial(path(QStringLiteral("serial.txt")));
        if (!file.open(QIODevice::WriteOnly) || !index.open(QIODevice::WriteOnly)
            || !serial.open(QIODevice::WriteOnly)) {
            iError = QStringLiteral("cannot write the signing configuration");
            return false;
        }
        // The relative paths hold because run() works in this folder. unique_subject = no allows
        // several certificates with one subject.
        file.write("[ca]\ndefault_ca = issue\n"
                   "[issue]\ndatabase = index.txt\nnew_certs_dir = .\nserial = serial.txt\n"
                   "default_md = sha256\ndefault_days = 2\npolicy = any\nunique_subject = no\n"
                   "[any]\ncommonName = optional\n");
        // The serial is hexadecimal and counts up: the first certificate gets 1000, the next 1001,
        // and openssl also keeps a copy of each in the folder as 1000.pem, 1001.pem and so on.
        serial.write("1000\n");
    }
    QFile extensions(path(spec.name + QStringLiteral(".ext")));
    if (!extensions.open(QIODevice::WriteOnly)) {
        iError = QStringLiteral("cannot write %1").arg(extensions.fileName());
        return false;
    }
    extensions.write(spec.extensions.toUtf8());
    extensions.close();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Gives the form openssl expects, a two-digit year down to seconds and a literal Z for UTC,
    // hence the UTC clock above. Days count from now and may be negative: a start of -10 and an
    // end of -1 make a certificate that has already expired.
    const auto date = [&now](int aDays) { return now.addDays(aDays).toString(QStringLiteral("yyMMddHHmmss'Z'")); };
    // The request brings the key and subject; "openssl ca" then sets the validity and digest from
    // the spec, overriding the defaults in the configuration. -batch keeps it from asking for
    // confirmation, and -notext leaves the readable dump out of the .crt file.
    return run(QStringList{QStringLiteral("req")} + keyOptions(spec.key)
               + QStringList{QStringLiteral("-nodes"), QStringLiteral("-keyout"), spec.name + QStringLiteral(".key"),
                             QStringLiteral("-out"), spec.name + QStringLiteral(".csr"), QStringLiteral("-subj"),
                             spec.subject})
        && run({QStringLiteral("ca"),
                QStringLiteral("-batch"),
                QStringLiteral("-notext"),
                QStringLiteral("-config"),
                config,
                QStringLiteral("-cert"),
                spec.issuer + QStringLiteral(".crt"),
                QStringLiteral("-keyfile"),
                spec.issuer + QStringLiteral(".key"),
                QStringLiteral("-in"),
                spec.name + QStringLiteral(".csr"),
                QStringLiteral("-out"),
                spec.name + QStringLiteral(".crt"),
                QStringLiteral("-md"),
                spec.digest,
                QStringLiteral("-startdate"),
                date(spec.startDays),
                QStringLiteral("-enddate"),
                date(spec.endDays),
                QStringLiteral("-extfile"),
                spec.name + QStringLiteral(".ext")});
}
