#pragma once
// BlobStorageEmulator: a real blob storage emulator (the npm package pinned in
// tests/peers/azurite, installed there by scripts/install-deps) serving https
// on 127.0.0.1 at a free port, with its data in a private temporary folder,
// started and stopped by pid (TestProcess). Accounts are found from the
// production-style host name "<account>.<anything>", so a request to
// https://<account>.blob.rd.localhost:<port>/<container>/<blob> is signed
// and checked exactly as the service does it ("*.localhost" resolves to
// 127.0.0.1 through the myhostname module, see scripts/install-deps).
//
// Usage:
//     TestCertificates certs;  certs.create();
//     certs.createNamedServer({BlobStorageEmulator::HostName("acct")});
//     BlobStorageEmulator emulator;
//     emulator.addAccount("acct", BlobStorageEmulator::kDevelopmentKey);
//     QVERIFY2(emulator.start(certs.namedServerCertificate(), certs.namedServerKey()),
//              qPrintable(emulator.errorText()));
//     QVERIFY2(emulator.createContainer("acct", key, "logs", certs.caCertificate()), ...);
//     ... upload to EndpointDomain() ...
//     QByteArray blob;
//     emulator.readBlob("acct", key, "logs", "name.zip", certs.caCertificate(), blob);
//
// createContainer() and readBlob() sign their requests with code of their
// own (tests/peers/blob_peer.py), not with the program's.
#include "TestProcess.h"

#include <QMap>
#include <QTemporaryDir>

class BlobStorageEmulator : public QObject
{
    Q_OBJECT
public:
    // The emulator's well-known development key (public, documented with it).
    static constexpr const char* kDevelopmentKey =
        "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";
    // The domain that follows the account in the host name.
    static constexpr const char* kDomain = "blob.rd.localhost";

    explicit BlobStorageEmulator(QObject* parent = nullptr);
    ~BlobStorageEmulator() override;

    // The node program and the emulator's entry script exist.
    static bool isAvailable();
    static QString HostName(const QString& account);
    // Whether "<account>.blob.rd.localhost" resolves to 127.0.0.1 here.
    static bool hostResolves(const QString& account);

    void addAccount(const QString& name, const QString& keyBase64);
    bool start(const QString& certificatePem, const QString& keyPem);
    void stop();

    quint16 port() const { return iProcess.port(); }
    qint64 pid() const { return iProcess.pid(); }
    // "blob.rd.localhost:<port>": what follows "<account>." in the URL.
    QString endpointDomain() const;
    QString errorText() const { return iError; }

    bool createContainer(const QString& account, const QString& key, const QString& container,
                         const QString& caPem);
    bool readBlob(const QString& account, const QString& key, const QString& container, const QString& blob,
                  const QString& caPem, QByteArray& content);

private:
    bool runPeer(const QStringList& arguments);

    QTemporaryDir iDir;
    TestProcess iProcess;
    QMap<QString, QString> iAccounts;
    QString iError;
};
