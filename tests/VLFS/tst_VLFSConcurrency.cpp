// The volume table under two threads: one mounts and unmounts a card while
// another works on a second, mounted card (lookups, nodes registering and
// leaving, file information, free space). Built for ThreadSanitizer runs; the
// answers of the working thread must not change meanwhile.
#include "MountedCard.h"
#include "VLFSDir.h"
#include "VLFSFile.h"
#include "VLFSFileInfo.h"
#include "VLFSFileSystemManager.h"

#include <atomic>
#include <thread>

namespace
{
// Both cards are filled with this content. The device folder holds one file, so a listing with "."
// and ".." has three entries, the number the loop below expects.
QMap<QString, QByteArray> Content()
{
    return {{QStringLiteral("rsid.dat"), QByteArrayLiteral("RSID\n")},
            {QStringLiteral("device/device.dat"), PatternBytes(5000, 1)}};
}
} // namespace

class tst_VLFSConcurrency : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(!CardImageFixture::Tool(QStringLiteral("mke2fs")).isEmpty()); }

    void mountsBesideAWorkingThread()
    {
        MountedCard steady(Content(), true);
        QVERIFY(steady.IsMounted());
        CardImageFixture other;
        const QString otherFirst = other.MakeCard(Content(), 2 * 1024 * 1024, 1024 * 1024);
        QVERIFY(!otherFirst.isEmpty());
        const QString volume = steady.Volume();
        const quint64 free = VLFSFileSystemManager::freeBytes(volume);
        QVERIFY(free > 0);

        std::atomic<bool> done{false};
        std::atomic<int> mounts{0};
        std::atomic<int> wrongAnswers{0};
        std::thread mounter([&] {
            // Even rounds mount read-only and odd ones writable, so both ways of mounting run
            // beside the lookups.
            for (int i = 0; i < 200; ++i) {
                const QString mounted = VLFSFileSystemManager::MountEXT3(otherFirst, i % 2 == 0);
                if (!mounted.isEmpty())
                    ++mounts;
                {
                    // The inner block destroys the file before the unmount, so no file object of
                    // this round is left on the volume when it goes.
                    VLFSFile file(mounted + QStringLiteral("rsid.dat"), VLFS::ReadMode);
                    file.exists();
                }
                VLFSFileSystemManager::UnmountEXT3(mounted, false);
            }
            done = true;
        });
        // Wrong answers are counted here and compared after join(): a failing QCOMPARE returns at
        // once, and destroying a std::thread that has not been joined ends the process.
        int rounds = 0;
        // Goes on while the mounter works, and for at least 50 rounds if that thread is quick.
        while (!done || rounds < 50) {
            ++rounds;
            VLFSFileSystem* table = VLFSFileSystem::GetInstance();
            if (!table->IsVolumeMounted(volume) || !table->GetRootEXT2(volume) || !table->IsReadOnly(volume)
                || !table->Drives().contains(volume) || table->GetDeviceName(volume) != steady.First())
                ++wrongAnswers;
            VLFSDir folder(volume + QStringLiteral("device"), VLFS::ReadMode);
            if (folder.entryList().size() != 3)
                ++wrongAnswers;
            if (!VLFSFileInfo(volume + QStringLiteral("device/device.dat")).isFile())
                ++wrongAnswers;
            if (VLFSFileSystemManager::freeBytes(volume) != free)
                ++wrongAnswers;
        }
        mounter.join();
        // 200 means that no mount came back with an empty name. The drive list must then hold the
        // steady volume alone.
        QCOMPARE(mounts.load(), 200);
        QCOMPARE(wrongAnswers.load(), 0);
        QCOMPARE(VLFSFileSystemManager::DriveList(), QStringList(volume));
    }
};

QTEST_GUILESS_MAIN(tst_VLFSConcurrency)
#include "tst_VLFSConcurrency.moc"
