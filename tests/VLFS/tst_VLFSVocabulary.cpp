// The card-image layer's vocabulary: error names and their comparison, the
// trace level, the logger stream, and how volume paths are split and
// cleaned.
#include "VLFSDebug.h"
#include "VLFSError.h"
#include "VLFSFileEngine.h"
#include "VLFSFileSystem.h"
#include "VLFSLoggerStream.h"
#include "VLFSNode.h"

#include <QtTest>

// No card is needed here, as the functions under test work on strings, codes and a global level. A
// function ending in _data fills a table, and QtTest runs the test of the same name once for each
// row.
class tst_VLFSVocabulary : public QObject
{
    Q_OBJECT

private slots:
    void errorNames_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("name");
        QTest::newRow("0") << 0 << "<Unknown error code>";
        QTest::newRow("1") << 1 << "<Unknown error code>";
        // 2 and 39 are the outermost codes with a name in this table; their neighbours 1 and 40
        // give the placeholder, so both edges of the name lookup are covered.
        QTest::newRow("2") << 2 << "CannotBeRoot";
        QTest::newRow("22") << 22 << "NoVLFS";
        QTest::newRow("31") << 31 << "UnknownError";
        QTest::newRow("39") << 39 << "UnMapBlockFailed";
        QTest::newRow("40") << 40 << "<Unknown error code>";
        QTest::newRow("-1") << -1 << "<Unknown error code>";
    }
    void errorNames()
    {
        QFETCH(int, code);
        QFETCH(QString, name);
        // The cast lets numbers outside the enumeration through, such as -1 and 40, which toString
        // has to survive.
        QCOMPARE(VLFS::toString(VLFS::Error(code)), name);
    }

    void errorComparison()
    {
        // The bool means "there is an error": true equals a real error code and false equals
        // NoError. Calling the operator by its full name makes sure this overload is tested and
        // not the built-in comparison, which would weigh 1 against the code's number.
        QCOMPARE(VLFS::operator==(true, VLFS::NoError), false);
        QCOMPARE(VLFS::operator==(false, VLFS::NoError), true);
        QCOMPARE(VLFS::operator==(true, VLFS::ReadiNodeFailed), true);
        QCOMPARE(VLFS::operator==(false, VLFS::ReadiNodeFailed), false);
    }

    void spyLevel()
    {
        QCOMPARE(VLFS::spyLevel(), 5);
        VLFS::SetSpyLevel(2);
        QCOMPARE(VLFS::spyLevel(), 2);
        // The level is shared by the whole process, so the default must be put back for whatever
        // runs later.
        VLFS::SetSpyLevel(5);
    }

    void loggerStream()
    {
        QString spaced;
        {
            // The inner block ends the stream before the text is compared, so the check does not
            // depend on when the stream hands its text over.
            VLFSLoggerStream stream(&spaced, true);
            stream << QStringLiteral("a") << 1;
        }
        // With spacing on, a blank follows each item, the last one included.
        QCOMPARE(spaced, QStringLiteral("a 1 "));
        QString plain;
        {
            VLFSLoggerStream stream(&plain, false);
            stream << "a" << 1 << 2.5 << QByteArray("b");
            stream.AddSpace();
        }
        // With spacing off the items run together, 1 and 2.5 giving "12.5", and AddSpace adds
        // nothing.
        QCOMPARE(plain, QStringLiteral("a12.5b"));
    }

    void nodePaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("volume");
        QTest::addColumn<QString>("pathName");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("name");
        // The path name keeps its trailing slash, but parent and name are worked out as if it were
        // not there.
        QTest::newRow("folder with slash") << "ext00:/a/b/" << "ext00:" << "/a/b/" << "/a" << "b";
        QTest::newRow("file") << "ext00:/device/device.dat" << "ext00:" << "/device/device.dat" << "/device"
                              << "device.dat";
        QTest::newRow("in the root") << "ext01:/x" << "ext01:" << "/x" << "/" << "x";
        // The root is its own parent and has an empty name.
        QTest::newRow("root") << "ext00:/" << "ext00:" << "/" << "/" << "";
        QTest::newRow("volume alone") << "ext00:" << "ext00:" << "/" << "/" << "";
        // A missing slash after the colon is put in, so path names start at the root; the next row
        // shows the same without a volume.
        QTest::newRow("no slash after colon") << "ext00:a/b" << "ext00:" << "/a/b" << "/a" << "b";
        QTest::newRow("no volume") << "a/b" << "" << "/a/b" << "/a" << "b";
    }
    void nodePaths()
    {
        QFETCH(QString, path);
        QFETCH(QString, volume);
        QFETCH(QString, pathName);
        QFETCH(QString, parent);
        QFETCH(QString, name);
        QCOMPARE(VLFSNode::volumeName(path), volume);
        QCOMPARE(VLFSNode::pathName(path), pathName);
        QCOMPARE(VLFSNode::stripVolume(path), pathName);
        QCOMPARE(VLFSNode::parentFolder(path), parent);
        QCOMPARE(VLFSNode::nodeName(path), name);
    }

    void volumePaths_data()
    {
        // These functions write a volume as "ext00:/", with the slash, whereas
        // VLFSNode::volumeName above gives "ext00:".
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("volume");
        QTest::addColumn<QString>("clean");
        QTest::addColumn<bool>("isVolumePath");
        // Cleaning folds "a/.." and drops the trailing slash, which just the root keeps.
        QTest::newRow("folded") << "ext00:/a/../b/" << "ext00:/" << "ext00:/b" << true;
        QTest::newRow("dots and doubles") << "ext00:/a/./b//c/.." << "ext00:/" << "ext00:/a/b" << true;
        QTest::newRow("root") << "ext00:/" << "ext00:/" << "ext00:/" << true;
        QTest::newRow("volume alone") << "ext00:" << "ext00:/" << "ext00:/" << true;
        QTest::newRow("no slash after colon") << "ext00:a" << "ext00:/" << "ext00:/a" << true;
        QTest::newRow("above the root, as the framework cleans it") << "ext00:/../x" << "ext00:/" << "ext00:/../x" << true;
        QTest::newRow("native") << "/x/../y" << "" << "/y" << false;
        QTest::newRow("no colon") << "abc" << "" << "abc" << false;
        // A backslash is not a separator here: it stays as part of the name behind the added
        // slash.
        QTest::newRow("drive letter") << "C:\\x" << "C:/" << "C:/\\x" << false;
        // The two characters after "ext" need not be hexadecimal digits, but there must be two of
        // them, in a lower-case prefix at the very start. The rows below each break one of these
        // rules and still get a volume, since GetVolume just cuts at the colon.
        QTest::newRow("any two characters") << "extzz:/x" << "extzz:/" << "extzz:/x" << true;
        QTest::newRow("short number") << "ext0:/a" << "ext0:/" << "ext0:/a" << false;
        QTest::newRow("upper case") << "EXT00:/" << "EXT00:/" << "EXT00:/" << false;
        QTest::newRow("leading slash") << "/ext00:/" << "/ext00:/" << "/ext00:/" << false;
    }
    void volumePaths()
    {
        QFETCH(QString, path);
        QFETCH(QString, volume);
        QFETCH(QString, clean);
        QFETCH(bool, isVolumePath);
        QCOMPARE(VLFSFileSystem::GetVolume(path), volume);
        QCOMPARE(VLFSFileSystem::CleanPath(path), clean);
        QCOMPARE(VLFSFileSystem::IsExt3Image(path), isVolumePath);
        // The file engine must claim the same paths as IsExt3Image accepts; native paths have to
        // be left to the framework.
        QCOMPARE(VLFSFileEngine::canHandle(path), isVolumePath);
        QCOMPARE(VLFSFileSystem::Separator(), QLatin1Char('/'));
    }
};

QTEST_GUILESS_MAIN(tst_VLFSVocabulary)
#include "tst_VLFSVocabulary.moc"
