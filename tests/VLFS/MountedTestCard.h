#pragma once
// MountedTestCard: a card image made at run time from files (mke2fs -d),
// optionally changed with debugfs -w before it is split into its parts
// (crafted cards), then mounted read-write or read-only for the test's life.
// What a test changed is read back with debugfs on the joined parts, and
// Check() runs e2fsck -fn on them after unmounting the card (the engine
// writes its bitmaps back by then at the latest); the card is mounted again
// afterwards, possibly under another volume name.
#include "CardImageFixture.h"
#include "VLFSFileSystemManager.h"

#include <QByteArray>
#include <QFileInfo>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

class MountedTestCard
{
public:
    MountedTestCard(const QMap<QString, QByteArray>& files, bool readOnly, const QStringList& crafting = {},
                    const std::function<void(const QString&)>& prepare = {})
        : iReadOnly(readOnly)
    {
        const QString content = iFixture.FilePath(QStringLiteral("content"));
        const QString image = iFixture.FilePath(QStringLiteral("card.img"));
        if (!CardImageFixture::Populate(content, files))
            return;
        if (prepare)
            prepare(content);
        if (!CardImageFixture::MakeImage(image, 8 << 20, 1024, content))
            return;
        for (const QString& request : crafting) {
            QByteArray errors;
            CardImageFixture::Run(CardImageFixture::Tool(QStringLiteral("debugfs")),
                                  {QStringLiteral("-w"), QStringLiteral("-R"), request, image}, nullptr, &errors);
        }
        iFolder = iFixture.FilePath(QStringLiteral("card"));
        if (CardImageFixture::Split(image, iFolder, 3 << 20).isEmpty())
            return;
        QFile::remove(image);
        iVolume = VLFSFileSystemManager::MountEXT3(iFolder, readOnly);
    }
    ~MountedTestCard() { Unmount(); }

    MountedTestCard(const MountedTestCard&) = delete;
    MountedTestCard& operator=(const MountedTestCard&) = delete;

    bool IsMounted() const { return !iVolume.isEmpty(); }
    QString Volume() const { return iVolume; }
    // The volume path of a path inside the card ("a/b" gives ext00:/a/b).
    QString Path(const QString& relative) const { return iVolume + relative; }
    CardImageFixture& Fixture() { return iFixture; }

    void Unmount()
    {
        if (!iVolume.isEmpty())
            VLFSFileSystemManager::UnmountEXT3(iVolume, false);
        iVolume.clear();
    }
    void Mount() { iVolume = VLFSFileSystemManager::MountEXT3(iFolder, iReadOnly); }

    // debugfs on the joined parts (read-only); its standard output.
    QByteArray Debugfs(const QString& request) { return CardImageFixture::Debugfs(iFixture.Joined(), request); }
    bool Exists(const QString& relative)
    {
        return !Debugfs(QStringLiteral("stat \"/%1\"").arg(relative)).isEmpty();
    }
    QByteArray Bytes(const QString& relative)
    {
        return Exists(relative) ? Debugfs(QStringLiteral("cat \"/%1\"").arg(relative)) : QByteArray("<missing>");
    }
    // The names debugfs lists in a folder of the card, "." and ".." left out.
    QStringList Names(const QString& relative)
    {
        QStringList names;
        const QList<QByteArray> lines = Debugfs(QStringLiteral("ls -p \"/%1\"").arg(relative)).split('\n');
        for (const QByteArray& line : lines) {
            // "/inode/mode/uid/gid/name/size/"
            const QList<QByteArray> fields = line.split('/');
            if (fields.size() >= 6 && fields.at(5) != "." && fields.at(5) != "..")
                names << QString::fromUtf8(fields.at(5));
        }
        names.sort();
        return names;
    }

    // e2fsck -fn of the unmounted card; 0 when clean. Mounted again after.
    int Check(QByteArray* report = nullptr)
    {
        Unmount();
        const int code = CardImageFixture::Fsck(iFixture.Joined(), report);
        Mount();
        return IsMounted() ? code : -1;
    }

private:
    CardImageFixture iFixture;
    QString iFolder;
    QString iVolume;
    bool iReadOnly = false;
};
