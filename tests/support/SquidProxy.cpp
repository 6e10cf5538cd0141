/*
 * Prepares and runs a real squid for tests out of one temporary folder that holds its
 * configuration, hosts file, password files and logs. Users go straight into the password files
 * and host names gather in a string, while scheme, address and authentication settings are plain
 * members. start() turns these into a configuration, hands the folder to squid's user and launches
 * squid through iProcess, trying other ports if one is taken. Host names and settings changed
 * later count only from the next start(). accessLog() reads back what squid wrote.
 */
#include "SquidProxy.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QCryptographicHash>
#include <QProcess>

#include <pwd.h>
#include <unistd.h>

namespace {
const char* const kSquid = "/usr/sbin/squid";
const char* const kNcsaAuth = "/usr/lib/squid/basic_ncsa_auth";
const char* const kDigestAuth = "/usr/lib/squid/digest_file_auth";
const char* const kHtpasswd = "/usr/bin/htpasswd";

// squid refuses to keep running as root: it switches to this user, which
// must then reach the folder with the password file and the logs.
void handOver(const QString& dir)
{
    // Without root, squid keeps the test's own user, who already owns the folder.
    if (::geteuid() != 0)
        return;
    const passwd* pw = ::getpwnam("proxy");
    if (!pw)
        pw = ::getpwnam("nobody");
    if (!pw)
        return;
    if (::chown(QFile::encodeName(dir).constData(), pw->pw_uid, pw->pw_gid) != 0)
        return;
    // The folder alone is not enough: the files in it were created by root, so each entry below
    // it, hidden ones included, changes owner too.
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (::chown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid) != 0)
            return;
    }
}
} // namespace

SquidProxy::SquidProxy(QObject* parent)
    : QObject(parent)
    , iDir(QDir::tempPath() + QStringLiteral("/rd-squid-XXXXXX"))
{
    // Both password files must exist from the start, even if empty: addUser() runs htpasswd
    // without its create option, which then expects a file to update, and the helpers are given
    // these paths even when no user was added.
    QFile passwords(iDir.path() + QStringLiteral("/htpasswd"));
    passwords.open(QIODevice::WriteOnly);
    QFile digests(iDir.path() + QStringLiteral("/digest"));
    digests.open(QIODevice::WriteOnly);
}

SquidProxy::~SquidProxy()
{
    // The destructor body runs before the members go, so squid has been stopped by the time iDir
    // removes the folder it works in.
    stop();
}

bool SquidProxy::isAvailable()
{
    return QFileInfo(QString::fromLatin1(kSquid)).isExecutable()
        && QFileInfo(QString::fromLatin1(kNcsaAuth)).isExecutable()
        && QFileInfo(QString::fromLatin1(kHtpasswd)).isExecutable();
}

// Records the user in both password files whichever scheme is set, so setScheme() may come before
// or after it. True only if htpasswd also succeeded.
bool SquidProxy::addUser(const QString& user, const QString& password)
{
    // Digest: "user:realm:HA1" (digest_file_auth -c), no password in the clear.
    QFile digests(iDir.path() + QStringLiteral("/digest"));
    if (!digests.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    // The hash covers "user:realm:password" and must use the realm that start() configures, or no
    // Digest answer would match. For alice with s3cret it is the MD5 of
    // "alice:rd-test-proxy:s3cret", stored as "alice:rd-test-proxy:" and 32 hex digits.
    const QByteArray ha1 = QCryptographicHash::hash((user + QLatin1Char(':') + realm() + QLatin1Char(':') + password).toUtf8(),
                                                    QCryptographicHash::Md5)
                               .toHex();
    digests.write((user + QLatin1Char(':') + realm() + QLatin1Char(':')).toUtf8() + ha1 + '\n');
    digests.close();
    // -i: the password comes on stdin, never on a command line.
    QProcess htpasswd;
    htpasswd.start(QString::fromLatin1(kHtpasswd),
                   {QStringLiteral("-i"), QStringLiteral("-m"), iDir.path() + QStringLiteral("/htpasswd"), user});
    if (!htpasswd.waitForStarted())
        return false;
    htpasswd.write(password.toUtf8() + '\n');
    // Closing the channel gives htpasswd the end of its input once the password has been written.
    htpasswd.closeWriteChannel();
    htpasswd.waitForFinished();
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    return htpasswd.exitStatus() == QProcess::NormalExit && htpasswd.exitCode() == 0;
}

void SquidProxy::addHost(const QString& name, const QString& address)
{
    iHosts += address + QLatin1Char(' ') + name + QLatin1Char('\n');
}

bool SquidProxy::start()
{
    if (!isAvailable()) {
        iError = QStringLiteral("squid, basic_ncsa_auth or htpasswd is not installed");
        return false;
    }
    const QString d = iDir.path();
    // A port that was free when picked can be taken before squid binds it. That failure alone is
    // worth another round, with a new port and a rewritten configuration; after five rounds the
    // last error stays in iError.
    for (int attempt = 0; attempt < 5; ++attempt) {
        iPort = TestProcess::freePort();
        QString conf = QStringLiteral(
            "http_port %1\n"
            "visible_hostname rd-test-proxy\n"
            "pid_filename none\n"
            "cache_log %2/cache.log\n"
            "access_log stdio:%2/access.log\n"
            "cache_store_log none\n"
            "strip_query_terms off\n"
            "logfile_rotate 0\n"
            "coredump_dir %2\n"
            "netdb_filename none\n"
            // Its UDP sockets (DNS, ICP, HTCP) on the loopback address only,
            // like every listener of the tests.
            "udp_incoming_address 127.0.0.1\n"
            "udp_outgoing_address 127.0.0.1\n"
            // The ICMP helper would outlive squid by many seconds.
            "pinger_enable off\n"
            "cache deny all\n"
            "cache_mem 4 MB\n"
            "shutdown_lifetime 0 seconds\n"
            "forwarded_for delete\n"
            "via off\n")
                           .arg((iAllAddresses ? QStringLiteral("0.0.0.0:") : QStringLiteral("127.0.0.1:")) + QString::number(iPort))
                           .arg(d);
        QFile hosts(d + QStringLiteral("/hosts"));
        if (hosts.open(QIODevice::WriteOnly | QIODevice::Truncate))
            hosts.write(("127.0.0.1 localhost\n" + iHosts).toUtf8());
        hosts.close();
        conf += QStringLiteral("hosts_file %1/hosts\n").arg(d);
        // http_access rules are tried in order and the first match decides, so "allow
        // authenticated" has to stand before "deny all". The -c option tells the digest helper
        // that its file holds hashes, as addUser() writes them.
        if (iAuth && iScheme == Digest) {
            conf += QStringLiteral(
                "auth_param digest program %1 -c %2/digest\n"
                "auth_param digest children 2 startup=1 idle=1\n"
                "auth_param digest realm %3\n"
                "auth_param digest nonce_garbage_interval 5 minutes\n"
                "auth_param digest nonce_max_duration 30 minutes\n"
                "acl authenticated proxy_auth REQUIRED\n"
                "http_access allow authenticated\n"
                "http_access deny all\n")
                        .arg(QString::fromLatin1(kDigestAuth), d, realm());
        } else if (iAuth) {
            conf += QStringLiteral(
                "auth_param basic program %1 %2/htpasswd\n"
                "auth_param basic children 2 startup=1 idle=1\n"
                "auth_param basic realm rd-test-proxy\n"
                "acl authenticated proxy_auth REQUIRED\n"
                "http_access allow authenticated\n"
                "http_access deny all\n")
                        .arg(QString::fromLatin1(kNcsaAuth), d);
        } else {
            conf += QStringLiteral("http_access allow all\n");
        }
        QFile file(d + QStringLiteral("/squid.conf"));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            iError = file.errorString();
            return false;
        }
        file.write(conf.toUtf8());
        file.close();
        // Has to follow the writing of the files and precede the launch, so that the configuration
        // and hosts file change owner as well.
        handOver(d);
        const QStringList args = {QStringLiteral("-N"), QStringLiteral("-f"), d + QStringLiteral("/squid.conf")};
        if (iProcess.start(QString::fromLatin1(kSquid), args, iPort, 30000)) {
            iError.clear();
            return true;
        }
        // squid reports a failed bind in its cache log, so the log text joins the process error
        // before the check for a taken port.
        QFile log(d + QStringLiteral("/cache.log"));
        log.open(QIODevice::ReadOnly);
        iError = iProcess.errorText() + QString::fromLocal8Bit(log.readAll());
        if (!iError.contains(QStringLiteral("Address already in use")))
            return false;
    }
    return false;
}

void SquidProxy::stop()
{
    iProcess.stop();
}

// Returns the whole log so far, or an empty array if it cannot be opened, for instance because
// squid has not created it yet. It can still be read after stop(), as the folder lives as long as
// this object.
QByteArray SquidProxy::accessLog() const
{
    QFile file(iDir.path() + QStringLiteral("/access.log"));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}
