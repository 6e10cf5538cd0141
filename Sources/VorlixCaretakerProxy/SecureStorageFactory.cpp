/*
 * Makes keyring-backed storages and, apart from that, keeps the application identity in a small
 * file. The two do not meet here: a storage gets the identity its caller passes, not the one in
 * the file. Reading, saving and clearing all ask ApplicationIdentityPath for the location, so they
 * work on the same file. Failures to open are not reported to the caller.
 */
#include "SecureStorageFactory.h"

#include "Log.h"
#include "MakerNames.h"
#include "PlatformKeychain.h"
#include "SecureStorageMac.h"
#include "SystemConfig.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char* const RVL_GLOBALS::gLoginItemDomain = RVL_GLOBALS::gMakerDomain;

ISecureStorage* SecureStorageFactory::CreateSecureStorage(const QString& aServiceName, const QString& aKind,
                                                          const QString& aIdentity)
{
    Q_UNUSED(aKind)
    // The platform's keyring (a test installs a fake through its factory).
    // Storages already made keep the keyring they were made with.
    return new SecureStorageMac(aServiceName, aIdentity, Platform::IKeychain::Create());
}

QString SecureStorageFactory::LoginItemName(int aNumber)
{
    return QStringLiteral("%1.key.%2").arg(QLatin1String(RVL_GLOBALS::gLoginItemDomain)).arg(aNumber);
}

QString SecureStorageFactory::ApplicationIdentityPath()
{
    return QDir(SystemConfig::GetUserDataPath()).filePath(QStringLiteral("appdata.bin"));
}

QString SecureStorageFactory::ReadApplicationIdentity()
{
    const QString path = ApplicationIdentityPath();
    RD_DEBUG(QStringLiteral("the file path is %1").arg(path));
    QFile file(path);
    // A missing file and one that cannot be opened both give a null string, so the caller sees no
    // difference between them.
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return QString();
    const QString identity = QString::fromUtf8(file.readAll());
    RD_DEBUG(QStringLiteral("reading data: application identity %1")
                 .arg(identity.isEmpty() ? QStringLiteral("empty") : QStringLiteral("present")));
    return identity;
}

void SecureStorageFactory::SaveApplicationIdentity(const QString& aIdentity)
{
    const QString path = ApplicationIdentityPath();
    RD_DEBUG(QStringLiteral("the file path is %1").arg(path));
    RD_DEBUG(QStringLiteral("file exists data"));
    // Created readable by the user alone; an existing file is narrowed too.
    // A symbolic link in its place is not followed.
    const QByteArray native = QFile::encodeName(path);
    // O_TRUNC drops the old content, so a shorter identity leaves no tail of a longer one. The
    // mode 0600 counts only when the file is created, which is why fchmod follows for one that
    // exists.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        RD_DEBUG(QStringLiteral("cannot open the file: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    QFile file;
    // Once open succeeds, AutoCloseHandle makes QFile close the descriptor; when it fails, the
    // descriptor still belongs to this function and is closed by hand.
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return;
    }
    const QByteArray bytes = aIdentity.toUtf8();
    RD_DEBUG(QStringLiteral("writing data: application identity of %1 bytes").arg(bytes.size()));
    file.write(bytes);
    file.close();
}

void SecureStorageFactory::ClearApplicationIdentity(bool aKeep)
{
    if (aKeep)
        return;
    QFile file(ApplicationIdentityPath());
    if (file.exists())
        file.remove();
}
