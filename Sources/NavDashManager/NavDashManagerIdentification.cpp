// NavDashManager: the identification of a checked card from its mounted image.
#include "NavDashManager.h"

#include "CKDir.h"
#include "CKFile.h"
#include "CKFileInfo.h"
#include "DeviceNavInDashV3.h"
#include "DeviceStatusInlineServer.h"
#include "InterruptedException.h"
#include "Log.h"
#include "RemovableStorageInfo.h"
#include "VLFSFileSystemManager.h"

#include <QFileInfo>
#include <QMutexLocker>

namespace
{
// Cuts at the first zero byte before decoding, so "AB12" followed by zero bytes gives "AB12".
// Bytes without a zero are decoded whole, and empty input gives empty text.
QString Utf8UpToZero(const QByteArray& aBytes)
{
    const int zero = aBytes.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? aBytes : aBytes.left(zero));
}

// A folder of the same name does not count: both tests must hold before a card file is taken as
// present.
bool IsExistingFile(const QString& aPath)
{
    const CKFileInfo info(aPath);
    return info.isFile() && info.exists();
}

// The entry "personal" of the unit folder holds "index.html", and the
// volume's own "personal" folder has a sub-folder whose name does not begin
// with ".".
bool HasPersonalContent(const CKDir& aUnit, const QString& aVolume)
{
    // cd() moves the object it is called on, so a copy is moved and the caller's unit folder stays
    // where it was.
    CKDir unitPersonal(aUnit);
    if (!unitPersonal.cd(QStringLiteral("personal")) || !unitPersonal.exists(QStringLiteral("index.html")))
        return false;
    CKDir rootPersonal(aVolume);
    if (!rootPersonal.cd(QStringLiteral("personal")))
        return false;
    const QStringList names = rootPersonal.entryList(QDir::AllDirs, QDir::NoSort);
    for (const QString& name : names) {
        // The listing is not filtered for "." and "..", so this test keeps them from counting as
        // content. The names ".", ".." and ".x" give false; one further name "a" gives true.
        if (!name.startsWith(QLatin1Char('.')))
            return true;
    }
    return false;
}
} // namespace

// Trims first and then cuts at the first zero byte. The case is kept, because the result is used
// as a folder name: " ab12" with a line end becomes "ab12", and only the record's copy is
// upper-cased later.
QString NavDashManager::MuidText(const QByteArray& aBytes)
{
    return Utf8UpToZero(aBytes.trimmed());
}

// Works in three stages: mount the image and collect the files into aInfo, unmount, then write to
// the device record and the store. Nothing is written to either before the unmount, so a card that
// fails earlier leaves both untouched. onExt3ThreadFinished turns the number returned into its
// outcome.
int NavDashManager::ReadDeviceIdentification(RemovableStorageInfo& aInfo)
{
    QMutexLocker locker(&iIdentifyMutex);
    // Declared outside the try block so that the code after the handlers still knows whether a
    // volume is mounted.
    QString volume;
    try {
        // A unit identified before is answered without mounting again; aInfo is then left as the
        // caller passed it.
        if (iDevice && iDevice->IsIdentified()) {
            RD_TRACE(QStringLiteral("Device is already identified"));
            return 1;
        }
        if (!iDevice) {
            RD_WARNING(QStringLiteral("Missing device."));
            return 0;
        }
        RD_TRACE(QStringLiteral("Reading memory card"));
        const QString image = iDevice->ImageExt3();
        if (image.isEmpty()) {
            RD_WARNING(QStringLiteral("Unable to find VLFS image on device."));
            return 3;
        }
        CheckInterruption();
        // From here on a volume is held. An exception in any later step ends in the handlers
        // below, which lead to the unmount and the answer 0.
        volume = MountEXT3(image);
        if (volume.isEmpty()) {
            RD_WARNING(QStringLiteral("Unable to mount VLFS image: '%1'.").arg(image));
            return 4;
        }

        // Clears whatever the caller's object held, so a file missing on this card cannot leave an
        // older value behind. The returns above do not reach this line.
        aInfo = RemovableStorageInfo();
        CKDir dir(volume);
        bool allPresent = false;

        const QString rsidPath = dir.filePath(QStringLiteral("rsid.dat"));
        const bool rsidFound = IsExistingFile(rsidPath);
        CheckInterruption();
        if (rsidFound) {
            aInfo.rsid = Utf8UpToZero(ReadContent(rsidPath).trimmed());
            RD_TRACE(QStringLiteral("the rsid is %1").arg(aInfo.rsid));
            // Only the "rsid.dat" step can set this to true. The version and MUID steps can only
            // lower it, so a card with "version.dat" and "device.dat" but no "rsid.dat" stays at
            // false.
            allPresent = true;
        } else {
            RD_WARNING(QStringLiteral("Unable to find RSID file '%1'.").arg(rsidPath));
            allPresent = false;
        }

        const QString versionPath = dir.filePath(QStringLiteral("version.dat"));
        const bool versionFound = IsExistingFile(versionPath);
        CheckInterruption();
        if (versionFound) {
            aInfo.version = Utf8UpToZero(ReadContent(versionPath));
        } else {
            RD_WARNING(QStringLiteral("Unable to find version file '%1'.").arg(versionPath));
            allPresent = false;
        }

        // The unit folder bears the MUID as the card writes it; the record
        // and the store get it once, trimmed and upper-cased.
        QString folderName;
        // From here dir stands for the "device" folder and no longer for the root of the volume,
        // so paths to root files must be built before this line.
        dir = CKDir(dir.filePath(QStringLiteral("device")));
        const QString muidPath = dir.filePath(QStringLiteral("device.dat"));
        CKDir unit;
        if (IsExistingFile(muidPath)) {
            folderName = MuidText(ReadContent(muidPath));
            aInfo.muid = folderName.toUpper();
            RD_TRACE(QStringLiteral("MUID found: %1").arg(aInfo.muid));
            unit = CKDir(dir.filePath(folderName));
            // An empty "device.dat", or one too long to be read, gives an empty name. That must
            // not count as a unit folder, whatever exists() says of the resulting path.
            aInfo.hasMuidFolder = !folderName.isEmpty() && unit.exists();
            if (!aInfo.hasMuidFolder)
                RD_TRACE(QStringLiteral("Not identified because the following folder is not found: %1").arg(unit.path()));
        } else {
            RD_WARNING(QStringLiteral("Unable to find MUID file '%1'.").arg(muidPath));
            allPresent = false;
        }

        bool matched = false;
        QString brand;
        QString model;
        QString oem;
        bool personal = false;
        // All three files and the unit folder are needed before the brand is looked at. Otherwise
        // matched stays false and the answer is 2, after the unmount.
        if (allPresent && aInfo.hasMuidFolder) {
            dir = unit;
            CheckInterruption();
            const QString brandPath = dir.filePath(QStringLiteral("brand.xml"));
            RD_TRACE(QStringLiteral("file path is %1").arg(brandPath));
            brand = ReadVehicleInfo(brandPath, model, oem);
            // Takes the folder name as the card writes it, not the upper-cased aInfo.muid, since a
            // path is built from it.
            matched = IsDeviceBrandMatching(folderName, volume, brand);
            RD_TRACE(QStringLiteral("brand is %1").arg(brand));
            if (!matched) {
                // The caller gets no MUID or RSID of a card whose brand is not supported.
                aInfo.muid = QString();
                aInfo.rsid = QString();
            } else {
                aInfo.statusId = ReadStatusIdEncFileContents(dir);
                if (aInfo.statusId.isEmpty())
                    RD_WARNING(QStringLiteral("Empty status.id file"));
                else
                    RD_WARNING(QStringLiteral("Status.id size: %1").arg(aInfo.statusId.size()));
                // Looks into folders on the mounted volume, so it has to run before the unmount
                // below.
                personal = HasPersonalContent(dir, volume);
            }
        }
        RD_TRACE(QStringLiteral("brand is %1").arg(brand));

        // The free space can only be asked for while the volume is mounted; it is kept as text for
        // the store.
        const QString freeSpace = QString::number(VLFSFileSystemManager::freeBytes(volume));
        VLFSFileSystemManager::UnmountEXT3(volume, false);
        // An empty name marks the volume as given back. Without this, an exception from the store
        // calls below would lead to a second unmount.
        volume.clear();
        if (!matched)
            return 2;

        DeviceStatusInlineServer* store = DeviceStatusInlineServer::GetInstance();
        // The record gets its MUID before it is handed to the store, so the calls that take the
        // device and those that take aInfo.muid speak of the same unit.
        iDevice->SetMUID(aInfo.muid.toStdWString());
        iDevice->SetVersion(aInfo.version);
        store->SetPersonalContentEnabled(*iDevice, personal);
        store->SetRSID(aInfo.muid, aInfo.rsid);
        store->SetFreeSpaceMemoryCard(aInfo.muid, freeSpace);
        store->SetStatusId(*iDevice, aInfo.statusId);
        store->SetVehicleInfo(Device(), CreateXMLData(brand, model, oem));
        store->SetEXT3ImageName(aInfo.muid, QFileInfo(image).fileName());
        // A matching card without a status id still has its data stored, but the unit is not
        // marked identified and the answer is 2.
        iDevice->SetIsIdentified(!aInfo.statusId.isEmpty());
        return aInfo.statusId.isEmpty() ? 2 : 1;
    } catch (const InterruptedException& e) {
        RD_WARNING(QStringLiteral("ext3 thread exception %1 thrown").arg(e.Error()));
    } catch (...) {
        RD_WARNING(QStringLiteral("ext3 thread unknown exception"));
    }
    // The card is not left mounted on the way out.
    if (!volume.isEmpty())
        VLFSFileSystemManager::UnmountEXT3(volume, false);
    return 0;
}

QByteArray NavDashManager::ReadContent(const QString& aPath, qint64 aMaxBytes) const
{
    CKFile file(aPath);
    if (!file.open(QIODevice::ReadOnly)) {
        RD_TRACE(QStringLiteral("Unable to open file '%1' for reading.").arg(aPath));
        return QByteArray();
    }
    // One byte more than allowed tells a longer file from one of the limit.
    const QByteArray bytes = file.read(aMaxBytes + 1);
    file.close();
    // With a limit of 65536 at most 65537 bytes are read: a file of exactly 65536 bytes is
    // returned whole, one of 65537 or more gives nothing rather than a cut-off piece.
    if (bytes.size() > aMaxBytes) {
        RD_WARNING(QStringLiteral("File '%1' is longer than %2 bytes; not read.").arg(aPath).arg(aMaxBytes));
        return QByteArray();
    }
    return bytes;
}

QString NavDashManager::ReadStatusIdEncFileContents(CKDir& aDir)
{
    const QString path = aDir.filePath(QStringLiteral("statusid.enc"));
    if (!CKFile::exists(path)) {
        RD_WARNING(QStringLiteral("File not found: %1").arg(path));
        return QString();
    }
    // Base64 makes 4 characters of every 3 bytes begun, so a file at the limit of 1048576 bytes
    // gives 1398104 characters. An unreadable or longer file gives empty text, which the
    // identification treats as no status id.
    return QString::fromLatin1(ReadContent(path, kMaxStatusIdBytes).toBase64());
}
