// The part files of a card image and their locked flag, on real folders: what
// counts as a part, clearing and setting the flag (and leaving a part that
// already has the wanted state alone), the first failure stopping the walk,
// and the listing and sizes.
#include "HookedSingleton.h"
#include "ImageFileProperties.h"
#include "LogCapture.h"
#include "SingletonHook.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace
{
void Touch(const QString& aPath, int aBytes = 1, bool aLocked = false)
{
    QFile file(aPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(aBytes, 'x'));
    file.close();
    file.setPermissions(aLocked ? QFile::ReadOwner : QFile::ReadOwner | QFile::WriteOwner);
}
} // namespace

class tst_ImageFileProperties : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        iHook.reset(new SingletonHook);
        HookedSingleton::InstallHook(iHook.get());
        iLog.reset(new LogCapture);
    }

    void whatCountsAsAPart_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("parts");
        QTest::addColumn<bool>("answer");

        QTest::newRow("two parts") << QStringList{"VORLIX.000", "VORLIX.001"} << QStringList{}
                                   << QStringList{"VORLIX.000", "VORLIX.001"} << true;
        QTest::newRow("letters after the dot, a folder, other case")
            << QStringList{"VORLIX.000", "VORLIX.abc", "vorlix.001", "VORLIX"} << QStringList{"VORLIX.dir"}
            << QStringList{"VORLIX.000", "VORLIX.abc", "VORLIX.dir"} << true;
        QTest::newRow("no part") << QStringList{"other.000"} << QStringList{} << QStringList{} << false;
        QTest::newRow("empty folder") << QStringList{} << QStringList{} << QStringList{} << false;
    }

    void whatCountsAsAPart()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, folders);
        QFETCH(QStringList, parts);
        QFETCH(bool, answer);

        QTemporaryDir dir;
        for (const QString& name : files)
            Touch(dir.filePath(name), 1, true);
        for (const QString& name : folders)
            QVERIFY(QDir(dir.path()).mkdir(name));
        ImageFileProperties image(dir.filePath(QStringLiteral("VORLIX.000")));
        QCOMPARE(image.SetReadOnlyFlag(false), answer);
        for (const QString& name : files)
            QCOMPARE(ImageFileProperties::IsLocked(dir.filePath(name)), !parts.contains(name));
        QStringList listed;
        for (const QString& path : image.GetImageFiles())
            listed << QFileInfo(path).fileName();
        listed.sort();
        QCOMPARE(listed, files.contains(QStringLiteral("VORLIX.000")) ? parts : QStringList());
    }

    void lockUnlockAndLeaveAlone()
    {
        QTemporaryDir dir;
        Touch(dir.filePath(QStringLiteral("VORLIX.000")), 3, true);
        Touch(dir.filePath(QStringLiteral("VORLIX.001")), 5, true);
        ImageFileProperties image(dir.filePath(QStringLiteral("VORLIX.000")));
        iLog->Text();
        QVERIFY(image.SetReadOnlyFlag(false));
        QCOMPARE(iLog->Text().count(QStringLiteral("|Information|ImageFileProperties::SetReadOnlyFlag|Path: ")), 2);
        // Both writable now: nothing is written the second time.
        QVERIFY(image.SetReadOnlyFlag(false));
        const QString log = iLog->Text();
        QVERIFY(!log.contains(QStringLiteral("|Path: ")));
        QCOMPARE(log.count(QStringLiteral("already has read only flag set as 0")), 2);
        QVERIFY(image.SetReadOnlyFlag(true));
        QVERIFY(ImageFileProperties::IsLocked(dir.filePath(QStringLiteral("VORLIX.001"))));
        QCOMPARE(image.GetTotalFilesSize(), qint64(8));
    }

    void firstFailureStopsTheWalk()
    {
        QTemporaryDir dir;
        Touch(dir.filePath(QStringLiteral("VORLIX.000")), 1, true);
        Touch(dir.filePath(QStringLiteral("VORLIX.002")), 1, true);
        // A part whose flag cannot be written: a link to nothing.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), dir.filePath(QStringLiteral("VORLIX.001"))));
        const QStringList order =
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                       QDir::Unsorted);
        ImageFileProperties image(dir.filePath(QStringLiteral("VORLIX.000")));
        iLog->Text();
        QVERIFY(!image.SetReadOnlyFlag(false));
        QVERIFY(iLog->Text().contains(QStringLiteral("|Warning|ImageFileProperties::SetReadOnlyFlag|Failed to reset "
                                                     "readonly flag")));
        const int failing = order.indexOf(QStringLiteral("VORLIX.001"));
        for (int i = 0; i < order.size(); ++i) {
            if (i == failing)
                continue;
            // Changed before the failure, untouched after it.
            QCOMPARE(ImageFileProperties::IsLocked(dir.filePath(order.at(i))), i > failing);
        }
    }

    void missingImageFileWithParts()
    {
        QTemporaryDir dir;
        Touch(dir.filePath(QStringLiteral("VORLIX.001")), 4, true);
        ImageFileProperties image(dir.filePath(QStringLiteral("VORLIX.000")));
        QVERIFY(image.SetReadOnlyFlag(false));
        QVERIFY(image.GetImageFiles().isEmpty());
        QCOMPARE(image.GetTotalFilesSize(), qint64(0));
        QVERIFY(!ImageFileProperties(dir.filePath(QStringLiteral("none/VORLIX.000"))).SetReadOnlyFlag(true));
    }

private:
    std::unique_ptr<SingletonHook> iHook;
    std::unique_ptr<LogCapture> iLog;
};

QTEST_GUILESS_MAIN(tst_ImageFileProperties)
#include "tst_ImageFileProperties.moc"
