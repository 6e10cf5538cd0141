/*
 * Each start() picks a free port, writes a complete nginx.conf into the temporary folder and runs
 * nginx on it. What addConfig() and enableTls() stored is read only there, so it takes effect at
 * the next start(). Served files go straight to the www folder, and url() builds addresses from
 * the port and the certificate setting of the same object. Logs stay in the folder, where start()
 * looks for the reason of a failure and accessLog() reads the requests.
 */
#include "NginxServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
const char* const kNginx = "/usr/sbin/nginx";
}

NginxServer::NginxServer(QObject* parent)
    : QObject(parent)
    , iDir(QDir::tempPath() + QStringLiteral("/rd-nginx-XXXXXX"))
{
    QDir(iDir.path()).mkpath(QStringLiteral("www"));
    // nginx creates the folders for its temporary files itself, but not their parent, so that has
    // to exist beforehand.
    QDir(iDir.path()).mkpath(QStringLiteral("tmp"));
}

NginxServer::~NginxServer()
{
    // Runs before the members are destroyed, so nginx ends while its folder still exists.
    stop();
}

bool NginxServer::isAvailable()
{
    // Tests the same fixed path that start() runs; PATH plays no part.
    return QFileInfo(QString::fromLatin1(kNginx)).isExecutable();
}

QString NginxServer::documentRoot() const
{
    return iDir.path() + QStringLiteral("/www");
}

bool NginxServer::addFile(const QString& relativePath, const QByteArray& content)
{
    const QString path = documentRoot() + QLatin1Char('/') + relativePath;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A short write counts as failure: 4096 bytes of content must give 4096 back.
    return file.write(content) == content.size();
}

bool NginxServer::addSparseFile(const QString& relativePath, qint64 size)
{
    const QString path = documentRoot() + QLatin1Char('/') + relativePath;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Only the length is set and no data is written; the file reads as zeros. Truncating on open
    // drops the content of an earlier file of that name.
    return file.resize(size);
}

void NginxServer::addConfig(const QString& serverDirectives)
{
    // Texts of several calls add up in order. The line break keeps them apart and also ends a
    // trailing "#" comment, which would otherwise swallow the closing brace of the server block.
    iExtra += serverDirectives + QLatin1Char('\n');
}

void NginxServer::enableTls(const QString& certificatePemPath, const QString& keyPemPath)
{
    // The certificate path doubles as the switch: while it is empty, start() writes a plain listen
    // line and url() gives http.
    iCertificate = certificatePemPath;
    iKey = keyPemPath;
}

bool NginxServer::start()
{
    if (!iDir.isValid()) {
        iError = QStringLiteral("no temporary folder");
        return false;
    }
    if (!isAvailable()) {
        iError = QStringLiteral("nginx is not installed");
        return false;
    }
    const QString d = iDir.path();
    // A port that was free may be taken by another test in between: retry.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The port is part of the configuration, so each attempt writes the file anew.
        iPort = TestProcess::freePort();
        const QString listen = iCertificate.isEmpty()
            ? QStringLiteral("listen 127.0.0.1:%1;").arg(iPort)
            : QStringLiteral("listen 127.0.0.1:%1 ssl;\n        ssl_certificate \"%2\";\n"
                             "        ssl_certificate_key \"%3\";")
                  .arg(iPort).arg(iCertificate, iKey);
        // The three values go in with one arg() call, which replaces in a single pass: a "%20" or
        // "%1" inside the extra directives stays as it is. Chained calls would take it for a
        // placeholder.
        const QString conf = QStringLiteral(
            "daemon off;\n"
            "master_process off;\n"
            "worker_processes 1;\n"
            "pid \"%1/nginx.pid\";\n"
            "error_log \"%1/error.log\" warn;\n"
            "events { worker_connections 256; }\n"
            "http {\n"
            // The combined format with the Range header asked for at the end.
            "    log_format rd '$remote_addr - $remote_user [$time_local] \"$request\" $status $body_bytes_sent "
            "\"$http_referer\" \"$http_user_agent\" range=\"$http_range\"';\n"
            "    access_log \"%1/access.log\" rd;\n"
            "    client_body_temp_path \"%1/tmp/body\";\n"
            "    proxy_temp_path \"%1/tmp/proxy\";\n"
            "    fastcgi_temp_path \"%1/tmp/fastcgi\";\n"
            "    uwsgi_temp_path \"%1/tmp/uwsgi\";\n"
            "    scgi_temp_path \"%1/tmp/scgi\";\n"
            "    types { text/plain txt; application/xml xml; text/html html; }\n"
            "    default_type application/octet-stream;\n"
            "    sendfile on;\n"
            "    keepalive_requests 100000;\n"
            "    server {\n"
            "        %2\n"
            "        server_name localhost;\n"
            "        root \"%1/www\";\n"
            "%3"
            "    }\n"
            "}\n")
                                 .arg(d, listen, iExtra);
        QFile file(d + QStringLiteral("/nginx.conf"));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            iError = file.errorString();
            return false;
        }
        file.write(conf.toUtf8());
        file.close();
        // -e names the error log before the configuration is read, so that even errors in the
        // configuration land there. -p makes relative paths in extra directives start at the
        // temporary folder.
        const QStringList args = {QStringLiteral("-p"), d + QLatin1Char('/'),
                                  QStringLiteral("-e"), d + QStringLiteral("/error.log"),
                                  QStringLiteral("-c"), d + QStringLiteral("/nginx.conf")};
        if (iProcess.start(QString::fromLatin1(kNginx), args, iPort)) {
            // An earlier attempt may have left its error text.
            iError.clear();
            return true;
        }
        QFile log(d + QStringLiteral("/error.log"));
        log.open(QIODevice::ReadOnly);
        iError = iProcess.errorText() + QString::fromLocal8Bit(log.readAll());
        // Only a taken port is worth another try; a faulty directive would fail the same way
        // again. After the fifth clash the last error text remains for errorText().
        if (!iError.contains(QStringLiteral("Address already in use")))
            return false;
    }
    return false;
}

void NginxServer::stop()
{
    // The folder stays until the object is destroyed, so accessLog() still works afterwards.
    iProcess.stop();
}

QUrl NginxServer::url(const QString& pathAndQuery) const
{
    // pathAndQuery follows the port directly and so has to begin with a slash. It is inserted
    // last, which keeps escapes such as "%20" in it from being taken for placeholders.
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                    .arg(iCertificate.isEmpty() ? QStringLiteral("http") : QStringLiteral("https"))
                    .arg(iPort)
                    .arg(pathAndQuery));
}

QByteArray NginxServer::accessLog() const
{
    QFile file(iDir.path() + QStringLiteral("/access.log"));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // The whole log is read on each call; an empty result means either no log file or nothing
    // logged.
    return file.readAll();
}
