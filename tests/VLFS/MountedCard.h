#pragma once
// A card image made for one test, mounted on the volume table; unmounted by
// Unmount() or at the end of the test. After writing, Unmount() and then
// Check() joins the parts and runs e2fsck -fn on them.
#include "CardImageFixture.h"
#include "VLFSFileSystem.h"

#include <QtTest>

class MountedCard
{
public:
    // Content: name -> bytes ("folder/" for an empty folder). Symbolic links
    // named in aLinks (name -> target) are made in the content folder first.
    MountedCard(const QMap<QString, QByteArray>& aFiles, bool aReadOnly = false, qint64 aBytes = 4 * 1024 * 1024,
                qint64 aStride = 512 * 1024, const QMap<QString, QString>& aLinks = {})
    {
        const QString source = iFixture.FilePath(QStringLiteral("card.content"));
        if (!CardImageFixture::Populate(source, aFiles))
            return;
        for (auto it = aLinks.constBegin(); it != aLinks.constEnd(); ++it) {
            if (!QFile::link(it.value(), source + QLatin1Char('/') + it.key()))
                return;
        }
        iFirst = iFixture.MakeCard({}, aBytes, aStride, 1024);
        if (!iFirst.isEmpty())
            iFs = VLFSFileSystem::GetInstance()->MountEXT3(iFirst, iVolume, aReadOnly);
    }
    ~MountedCard() { Unmount(); }

    bool IsMounted() const { return iFs != nullptr; }
    ext2_filsys Fs() const { return iFs; }
    // "ext00:/"; Path("a/b") is "ext00:/a/b".
    QString Volume() const { return iVolume; }
    QString Path(const QString& aInside) const { return iVolume + aInside; }
    QString First() const { return iFirst; }
    CardImageFixture& Fixture() { return iFixture; }

    void Unmount()
    {
        if (!iVolume.isEmpty())
            VLFSFileSystem::GetInstance()->UnmountEXT3(iVolume, false);
        iVolume.clear();
        iFs = nullptr;
    }
    // The joined image after Unmount(); empty on failure.
    QString Joined() { return iFixture.Joined(); }
    // e2fsck -fn of the joined parts is clean.
    bool Check(QByteArray* aReport)
    {
        const QString joined = Joined();
        return !joined.isEmpty() && CardImageFixture::Fsck(joined, aReport) == 0;
    }

private:
    CardImageFixture iFixture;
    QString iFirst;
    QString iVolume;
    ext2_filsys iFs = nullptr;
};

// Compares error codes by their names, for readable failures.
#define QCOMPARE_ERROR(actual, expected) QCOMPARE(VLFS::toString(actual), VLFS::toString(expected))

#define QVERIFY_CLEAN(card)                                                                                           \
    do {                                                                                                              \
        QByteArray report_;                                                                                           \
        QVERIFY2((card).Check(&report_), report_.constData());                                                       \
    } while (0)
