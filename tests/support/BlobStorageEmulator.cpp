/*
 * Runs a blob storage server under Node as a child process and checks it from outside through a
 * Python script. Accounts have to be added before start(), because they reach the server only
 * through the environment it is launched with. The port chosen in start() then feeds the endpoint
 * and the URLs given to the script. One temporary folder holds both the server's data and the blob
 * last read back. A failing step leaves its reason in iError, which a later success does not
 * clear.
 */
#include "BlobStorageEmulator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QProcess>

namespace {
// An absolute path, so the interpreter does not depend on PATH.
const char* const kPython = "/usr/bin/python3";

QString PeerScript()
{
    return QStringLiteral(RD_SOURCE_DIR "/tests/peers/blob_peer.py");
}
} // namespace

// QTemporaryDir replaces the XXXXXX with random characters, so emulators running side by side get
// separate folders.
BlobStorageEmulator::BlobStorageEmulator(QObject* parent)
    : QObject(parent)
    , iDir(QDir::tempPath() + QStringLiteral("/rd-blob-emulator-XXXXXX"))
{
}

BlobStorageEmulator::~BlobStorageEmulator()
{
    // Runs before the members are destroyed, so the server is stopped while its folder still
    // exists; iDir deletes the folder later.
    stop();
}

bool BlobStorageEmulator::isAvailable()
{
    // Node is launched itself and must be executable; the script is only read by Node, so existing
    // is enough.
    return QFileInfo(QStringLiteral(RD_NODE_PROGRAM)).isExecutable()
        && QFileInfo::exists(QStringLiteral(RD_AZURITE_BLOB_SCRIPT));
}

QString BlobStorageEmulator::HostName(const QString& account)
{
    return account + QLatin1Char('.') + QLatin1String(kDomain);
}

bool BlobStorageEmulator::hostResolves(const QString& account)
{
    // Blocks until the lookup ends. A failed lookup has an empty address list and so gives false.
    const QHostInfo info = QHostInfo::fromName(HostName(account));
    for (const QHostAddress& address : info.addresses()) {
        if (address == QHostAddress(QHostAddress::LocalHost))
            return true;
    }
    return false;
}

void BlobStorageEmulator::addAccount(const QString& name, const QString& keyBase64)
{
    // A second call with the same name replaces the key.
    iAccounts.insert(name, keyBase64);
}

QString BlobStorageEmulator::endpointDomain() const
{
    return QStringLiteral("%1:%2").arg(QLatin1String(kDomain)).arg(port());
}

bool BlobStorageEmulator::start(const QString& certificatePem, const QString& keyPem)
{
    if (!isAvailable()) {
        iError = QStringLiteral("the blob storage emulator is not installed (run scripts/install-deps)");
        return false;
    }
    if (!iDir.isValid()) {
        iError = QStringLiteral("no temporary folder");
        return false;
    }
    // Builds "name:key" pairs joined by semicolons, in name order: accounts b and a give
    // "a:KEYA;b:KEYB".
    QStringList accounts;
    for (auto it = iAccounts.cbegin(); it != iAccounts.cend(); ++it)
        accounts << it.key() + QLatin1Char(':') + it.value();
    // setEnvironment() gets a complete environment, so the new variable is added to a copy of this
    // process's own.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("AZURITE_ACCOUNTS"), accounts.join(QLatin1Char(';')));
    iProcess.setEnvironment(env);
    iProcess.setWorkingDirectory(iDir.path());
    // Picked before the launch because both the server's arguments and iProcess need the same
    // number.
    const quint16 port = TestProcess::freePort();
    const QStringList arguments{QStringLiteral(RD_AZURITE_BLOB_SCRIPT),
                                QStringLiteral("--blobHost"), QStringLiteral("127.0.0.1"),
                                QStringLiteral("--blobPort"), QString::number(port),
                                QStringLiteral("--cert"), certificatePem,
                                QStringLiteral("--key"), keyPem,
                                QStringLiteral("--location"), iDir.path(),
                                QStringLiteral("--disableTelemetry"),
                                QStringLiteral("--silent")};
    if (!iProcess.start(QStringLiteral(RD_NODE_PROGRAM), arguments, port, 60000)) {
        iError = iProcess.errorText();
        return false;
    }
    return true;
}

void BlobStorageEmulator::stop()
{
    iProcess.stop();
}

bool BlobStorageEmulator::runPeer(const QStringList& arguments)
{
    QProcess peer;
    // Puts the script's error output, such as a Python traceback, into the text readAll() returns
    // below.
    peer.setProcessChannelMode(QProcess::MergedChannels);
    peer.start(QString::fromLatin1(kPython), QStringList{PeerScript()} + arguments);
    // A script that cannot start, runs over 60 seconds, crashes or exits with a non-zero code
    // counts as failed.
    if (!peer.waitForFinished(60000) || peer.exitStatus() != QProcess::NormalExit || peer.exitCode() != 0) {
        iError = QStringLiteral("blob_peer.py %1: %2 %3")
                     .arg(arguments.value(0), peer.errorString(), QString::fromUtf8(peer.readAll()));
        // After a timeout the script is still running; it is killed and given up to 5 seconds to
        // end before the QProcess is destroyed.
        if (peer.state() != QProcess::NotRunning) {
            peer.kill();
            peer.waitForFinished(5000);
        }
        return false;
    }
    return true;
}

bool BlobStorageEmulator::createContainer(const QString& account, const QString& key, const QString& container,
                                          const QString& caPem)
{
    return runPeer({QStringLiteral("container"), QStringLiteral("--account"), account, QStringLiteral("--key"), key,
                    QStringLiteral("--url"), QStringLiteral("https://%1:%2").arg(HostName(account)).arg(port()),
                    QStringLiteral("--cafile"), caPem, QStringLiteral("--container"), container});
}

bool BlobStorageEmulator::readBlob(const QString& account, const QString& key, const QString& container,
                                   const QString& blob, const QString& caPem, QByteArray& content)
{
    const QString out = iDir.filePath(QStringLiteral("read-back.bin"));
    // The file name is the same for each read, so a blob left from an earlier call must not pass
    // for this one.
    QFile::remove(out);
    if (!runPeer({QStringLiteral("get"), QStringLiteral("--account"), account, QStringLiteral("--key"), key,
                  QStringLiteral("--url"), QStringLiteral("https://%1:%2").arg(HostName(account)).arg(port()),
                  QStringLiteral("--cafile"), caPem, QStringLiteral("--container"), container,
                  QStringLiteral("--blob"), blob, QStringLiteral("--out"), out}))
        return false;
    QFile file(out);
    if (!file.open(QIODevice::ReadOnly)) {
        iError = QStringLiteral("no blob read back");
        return false;
    }
    // Assigned only here, so content keeps its old value when the read fails.
    content = file.readAll();
    return true;
}
