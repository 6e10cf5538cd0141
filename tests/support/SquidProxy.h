#pragma once
// SquidProxy: a real squid on 127.0.0.1 at a free port that asks for Basic
// proxy authentication (basic_ncsa_auth over an htpasswd file made with
// apache2-utils), for tests of requests through an upstream proxy. A wrong or
// missing password gives 407.
//
// Usage:
//     SquidProxy squid;
//     squid.addUser("alice", "s3cret");          // before start()
//     QVERIFY2(squid.start(), qPrintable(squid.errorText()));
//     QNetworkProxy p(QNetworkProxy::HttpProxy, "127.0.0.1", squid.port(), "alice", "s3cret");
//     ...
//     QVERIFY(squid.accessLog().contains("/file"));   // the request went through it
//     squid.stop();   // by pid; also done by the destructor
//
// squid runs in the foreground (-N) with no disk cache; its configuration,
// logs and password file live in a private temporary folder (handed to the
// unprivileged user squid switches to when the test runs as root).
// setAuthenticationRequired(false) makes an open proxy; addHost() gives squid
// host names to resolve without DNS. setScheme(Digest) before start() asks
// for Digest authentication instead (digest_file_auth, realm "rd-test-proxy",
// the users' HA1 values in the password file). setAllAddresses(true) listens
// on every address of the port: only for a network namespace of the test's
// own, whose only link is its loopback.
#include "TestProcess.h"

#include <QTemporaryDir>

class SquidProxy : public QObject
{
    Q_OBJECT
public:
    explicit SquidProxy(QObject* parent = nullptr);
    ~SquidProxy() override;

    static bool isAvailable();

    enum Scheme { Basic, Digest };

    bool addUser(const QString& user, const QString& password);
    void setScheme(Scheme scheme) { iScheme = scheme; }
    void setAllAddresses(bool all) { iAllAddresses = all; }
    static QString realm() { return QStringLiteral("rd-test-proxy"); }
    void setAuthenticationRequired(bool required) { iAuth = required; }
    // Lets squid resolve a made-up host name (no DNS in tests), for example
    // addHost("origin.test", "127.0.0.1"): clients skip the proxy for
    // loopback addresses, not for names.
    void addHost(const QString& name, const QString& address);

    bool start();
    void stop();

    quint16 port() const { return iPort; }
    qint64 pid() const { return iProcess.pid(); }
    QString errorText() const { return iError; }
    QByteArray accessLog() const;

private:
    QTemporaryDir iDir;
    TestProcess iProcess;
    quint16 iPort = 0;
    bool iAuth = true;
    Scheme iScheme = Basic;
    bool iAllAddresses = false;
    QString iHosts;
    QString iError;
};
