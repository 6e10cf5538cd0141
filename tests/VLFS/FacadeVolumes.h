#pragma once
// FacadeVolumes: the three kinds of path the facades serve, made fresh for a
// test: a host folder, a union volume over a host folder and a folder on a
// card image made at run time (mke2fs -d, split into parts) and mounted
// read-write. Each case gets its own empty folder on the kind it asks for
// (NewFolder). Files are put and read back beside the facade: on the host
// for the native and union kinds; on the card through the VLFS nodes (Put)
// and debugfs on the joined parts (HostBytes, HostExists), and CheckCard
// runs e2fsck -fn on them.
#include "CardImageFixture.h"
#include "UnionFileSystemManager.h"
#include "VLFSDir.h"
#include "VLFSFile.h"
#include "VLFSFileSystemManager.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

class FacadeVolumes
{
public:
    enum Kind
    {
        Native,
        Union,
        Ext
    };

    FacadeVolumes()
    {
        QDir().mkpath(iDir.filePath(QStringLiteral("native")));
        QDir().mkpath(iDir.filePath(QStringLiteral("unionlayer")));
        iUnionVolume = UnionFileSystemManager::GetInstance()->Mount({iDir.filePath(QStringLiteral("unionlayer/"))});
        // 8 MiB in three parts (3, 3 and 2 MiB).
        const QString first = iCard.MakeCard({{QStringLiteral("seed/readme"), QByteArray("card")}}, 8 << 20, 3 << 20);
        if (!first.isEmpty())
            iExtVolume = VLFSFileSystemManager::MountEXT3(QFileInfo(first).path(), false);
    }
    ~FacadeVolumes()
    {
        if (!iUnionVolume.isEmpty())
            UnionFileSystemManager::GetInstance()->UnMount(iUnionVolume);
        if (!iExtVolume.isEmpty())
            VLFSFileSystemManager::UnmountEXT3(iExtVolume, false);
    }

    bool IsValid() const { return iDir.isValid() && !iUnionVolume.isEmpty() && !iExtVolume.isEmpty(); }
    QString TempPath() const { return iDir.path(); }
    QString UnionVolume() const { return iUnionVolume; }
    QString ExtVolume() const { return iExtVolume; }
    CardImageFixture& Card() { return iCard; }

    static bool IsExt(const QString& path) { return path.startsWith(QLatin1String("ext")); }

    static const char* Name(Kind kind)
    {
        return kind == Native ? "native" : kind == Union ? "union" : "ext";
    }

    // A new empty folder on the kind: its facade path.
    QString NewFolder(Kind kind)
    {
        const QString name = QStringLiteral("case%1").arg(++iCases);
        switch (kind) {
        case Native:
            QDir().mkdir(iDir.filePath(QStringLiteral("native/") + name));
            return iDir.filePath(QStringLiteral("native/") + name);
        case Union:
            QDir().mkdir(iDir.filePath(QStringLiteral("unionlayer/") + name));
            return iUnionVolume + name;
        case Ext:
            VLFSDir(iExtVolume + name, VLFS::WriteMode).create();
            return iExtVolume + name;
        }
        return QString();
    }

    // The host path behind a facade path of the native or union kind.
    QString HostPath(const QString& facadePath) const
    {
        if (facadePath.startsWith(iUnionVolume))
            return iDir.filePath(QStringLiteral("unionlayer/") + facadePath.mid(iUnionVolume.size()));
        return facadePath;
    }

    QByteArray HostBytes(const QString& facadePath)
    {
        if (IsExt(facadePath)) {
            if (!HostExists(facadePath))
                return QByteArray("<missing>");
            return CardImageFixture::Debugfs(iCard.Joined(), QStringLiteral("cat \"%1\"").arg(CardPath(facadePath)));
        }
        QFile file(HostPath(facadePath));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    bool HostExists(const QString& facadePath)
    {
        if (IsExt(facadePath))
            return !CardImageFixture::Debugfs(iCard.Joined(), QStringLiteral("stat \"%1\"").arg(CardPath(facadePath)))
                        .isEmpty();
        return QFileInfo::exists(HostPath(facadePath));
    }

    // Writes a file with the bytes next to the facade (on the host, or on
    // the card through a VLFS node).
    bool Put(const QString& facadePath, const QByteArray& bytes) const
    {
        if (IsExt(facadePath)) {
            VLFSFile old(facadePath, VLFS::WriteMode);
            if (old.exists() && !old.remove())
                return false;
            VLFSFile file(facadePath, VLFS::ReadWriteMode);
            quint32 written = 0;
            const bool ok = file.create() && file.open(VLFS::WriteMode)
                            && (bytes.isEmpty() || (file.write(bytes.constData(), quint32(bytes.size()), written)
                                                    && written == quint32(bytes.size())));
            file.close();
            return ok;
        }
        QFile file(HostPath(facadePath));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    // e2fsck -fn of the card's joined parts: 0 when clean. The card is
    // unmounted for the check (the engine writes its bitmaps back by then at
    // the latest) and mounted again; the volume name may change.
    int CheckCard(QByteArray* report = nullptr)
    {
        const QString image = VLFSFileSystemManager::UnmountEXT3(iExtVolume, false);
        const int code = CardImageFixture::Fsck(iCard.Joined(), report);
        iExtVolume = VLFSFileSystemManager::MountEXT3(QFileInfo(image).path(), false);
        return iExtVolume.isEmpty() ? -1 : code;
    }

private:
    // The path inside the card of a card-volume path.
    QString CardPath(const QString& facadePath) const { return QLatin1Char('/') + facadePath.mid(iExtVolume.size()); }

    QTemporaryDir iDir;
    CardImageFixture iCard;
    QString iUnionVolume;
    QString iExtVolume;
    int iCases = 0;
};

Q_DECLARE_METATYPE(FacadeVolumes::Kind)
