#pragma once
// NginxServer: a real nginx serving a temporary folder on 127.0.0.1 at a free
// port, for tests that need a standard web server: byte ranges, ETag,
// Last-Modified, 304 on conditional requests and 416 come natively.
//
// Usage:
//     NginxServer nginx;
//     nginx.addFile("pkg/file.bin", QByteArray(4096, 'x'));   // before or after start
//     nginx.addConfig("location = /moved { return 301 /pkg/file.bin; }");  // before start
//     QVERIFY2(nginx.start(), qPrintable(nginx.errorText()));
//     QUrl u = nginx.url("/pkg/file.bin");
//     ...
//     nginx.stop();   // by pid; also done by the destructor
//
// nginx runs as one process in the foreground (no master, no daemon) with its
// configuration, logs and temporary files in a private temporary folder; the
// access log is accessLog() (nginx's combined format followed by
// range="<the request's Range header>"). enableTls() before start() serves https with a
// certificate of TestCertificates.
#include "TestProcess.h"

#include <QTemporaryDir>
#include <QUrl>

class NginxServer : public QObject
{
    Q_OBJECT
public:
    explicit NginxServer(QObject* parent = nullptr);
    ~NginxServer() override;

    static bool isAvailable();

    // Writes a file under the served folder (folders are created).
    bool addFile(const QString& relativePath, const QByteArray& content);
    // A sparse file of the given size (for large downloads without disk use).
    bool addSparseFile(const QString& relativePath, qint64 size);
    QString documentRoot() const;
    // Extra directives for the server block.
    void addConfig(const QString& serverDirectives);
    void enableTls(const QString& certificatePemPath, const QString& keyPemPath);

    bool start();
    void stop();

    quint16 port() const { return iPort; }
    qint64 pid() const { return iProcess.pid(); }
    QUrl url(const QString& pathAndQuery = QStringLiteral("/")) const;
    QString errorText() const { return iError; }
    QByteArray accessLog() const;

private:
    QTemporaryDir iDir;
    TestProcess iProcess;
    QString iExtra;
    QString iCertificate;
    QString iKey;
    quint16 iPort = 0;
    QString iError;
};
