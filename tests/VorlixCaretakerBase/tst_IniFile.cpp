/*
 * Checks how IniFile reads, writes and merges ini files, and how it turns variants, booleans and
 * times of day into text or back. The set-up points SystemConfig at a temporary folder, and each
 * test function then works on a file named after itself. A typical test writes raw bytes, acts
 * through an IniFile, and judges the result from outside that object: through a second IniFile,
 * the bytes on disk, or the inode, which shows whether the file was replaced. The tests share one
 * process, and the last one stops its logging, so it has to stay last.
 */
#include "HookedSingleton.h"
#include "IniFile.h"
#include "IniTestSupport.h"
#include "Logger.h"
#include "SettingsIniFile.h"
#include "SingletonHook.h"
#include "SystemConfig.h"

#include <QSize>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// The value of a key as a fresh IniFile reads it; "<absent>" when missing.
QString Stored(const QString& aPath, const QString& aGroup, const QString& aKey)
{
    // A new object for each lookup means that a value held only in the memory of the object under
    // test would not be found.
    return Value(IniFile(aPath), aGroup, aKey);
}

// The file's identity on disk: a write replaces the whole file (a new inode).
ino_t Inode(const QString& aPath)
{
    // A file that cannot be examined gives 0, so a test that compares inodes should first know
    // that the file exists.
    struct stat status = {};
    return ::stat(QFile::encodeName(aPath).constData(), &status) == 0 ? status.st_ino : 0;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, and a slot ending in _data
// supplies the rows for the slot of the same name without that ending.
class tst_IniFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void unopenedOrUnreadableFile();
    void emptyValueAndAbsentKey();
    void writesThroughAtOnce_data();
    void writesThroughAtOnce();
    void unchangedValueIsNotWrittenAgain_data();
    void unchangedValueIsNotWrittenAgain();
    void settingValueText_data();
    void settingValueText();
    void toBool_data();
    void toBool();
    void timeFromPrefs_data();
    void timeFromPrefs();
    void merge();
    void mergeWritesOnlyWhatChanged();
    void mergeOfEmptyOrMissingFile_data();
    void mergeOfEmptyOrMissingFile();
    void mergeIntoUnopenedFileOpensPrefs();
    void copiesWorkOnTheSameFile();
    void malformedLinesKeepStoredValues();
    void emptyNames();
    void failuresAreLogged();

private:
    QTemporaryDir iDir;
    // Set anew by init(), so a test must not expect content from an earlier one here.
    QString iPath;
};

void tst_IniFile::initTestCase()
{
    QVERIFY(iDir.isValid());
    HookedSingleton::InstallHook(new SingletonHook);
    // The test path has to be set before the user data path is asked for, or the folder created
    // here would not be the one meant for the tests.
    SystemConfig::SetTestPath(iDir.filePath(QStringLiteral("user")));
    QVERIFY(QDir().mkpath(SystemConfig::GetUserDataPath()));
}

// The rows of one test function share a file name, for example toBool.ini for every row of
// toBool(), so what the previous row left is removed. That the removal fails when there is no file
// does not matter.
void tst_IniFile::init()
{
    iPath = iDir.filePath(QStringLiteral("%1.ini").arg(QString::fromLatin1(QTest::currentTestFunction())));
    QFile::remove(iPath);
}

// With an empty file name every call is harmless: writing and removing do nothing, reading returns
// false, and the output argument keeps its old value, which "untouched" makes visible.
void tst_IniFile::unopenedOrUnreadableFile()
{
    IniFile unopened{QString()};
    QString value = QStringLiteral("untouched");
    QVERIFY(!unopened.GetKeyValue(QStringLiteral("App"), QStringLiteral("Key"), value));
    QCOMPARE(value, QStringLiteral("untouched"));
    unopened.SetKeyValue(QStringLiteral("App"), QStringLiteral("Key"), 1);
    unopened.RemoveKey(QStringLiteral("App"), QStringLiteral("Key"));
    QVERIFY(!unopened.GetKeyValue(QStringLiteral("App"), QStringLiteral("Key"), value));
    QCOMPARE(unopened.GetFileName(), QString());

    // A folder where the file should be reads as an empty file.
    IniFile folder(iDir.path());
    QVERIFY(!folder.GetKeyValue(QStringLiteral("App"), QStringLiteral("Key"), value));
    folder.SetKeyValue(QStringLiteral("App"), QStringLiteral("Key"), 1);
    // The write must not have replaced the folder with a file.
    QVERIFY(QFileInfo(iDir.path()).isDir());
    QCOMPARE(value, QStringLiteral("untouched"));
}

// The return value is what tells an absent key from an empty one: "Missing" gives false and leaves
// the argument alone, "Empty" gives true and clears it.
void tst_IniFile::emptyValueAndAbsentKey()
{
    QVERIFY(WriteFile(iPath, "[App]\nEmpty=\n"));
    IniFile file(iPath);
    QString value = QStringLiteral("untouched");
    QVERIFY(!file.GetKeyValue(QStringLiteral("App"), QStringLiteral("Missing"), value));
    QCOMPARE(value, QStringLiteral("untouched"));
    QVERIFY(file.GetKeyValue(QStringLiteral("App"), QStringLiteral("Empty"), value));
    QCOMPARE(value, QString());
}

// The text in the file and the text read back can differ. A string with a comma is quoted in the
// file, since an unquoted comma separates list items in this format, and comes back without
// quotes. A list is stored as "a, b" but read as "a b", joined by a blank. A size comes back in
// its stored form, @Size(3 4).
void tst_IniFile::writesThroughAtOnce_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("line");   // as it stands in the file
    QTest::addColumn<QString>("readBack"); // by another IniFile on the file

    QTest::newRow("bool") << QVariant(true) << QByteArray("Key=true") << "true";
    QTest::newRow("int") << QVariant(-5) << QByteArray("Key=-5") << "-5";
    QTest::newRow("text with comma") << QVariant(QStringLiteral("a,b")) << QByteArray("Key=\"a,b\"") << "a,b";
    QTest::newRow("list") << QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")})
                          << QByteArray("Key=a, b") << "a b";
    QTest::newRow("size") << QVariant(QSize(3, 4)) << QByteArray("Key=@Size(3 4)") << "@Size(3 4)";
}

void tst_IniFile::writesThroughAtOnce()
{
    QFETCH(QVariant, value);
    QFETCH(QByteArray, line);
    QFETCH(QString, readBack);
    IniFile file(iPath);
    file.SetKeyValue(QStringLiteral("Group"), QStringLiteral("Key"), value);
    // On disk while the object is still open.
    QVERIFY2(ReadFile(iPath).contains("[Group]\n" + line + "\n"), ReadFile(iPath).constData());
    QCOMPARE(Stored(iPath, QStringLiteral("Group"), QStringLiteral("Key")), readBack);

    // Removal has to reach the disk at once too, again while the object is open.
    file.RemoveKey(QStringLiteral("Group"), QStringLiteral("Key"));
    QVERIFY(!ReadFile(iPath).contains("Key="));
}

// Whether to write is decided by what the file holds now, not by what this object wrote last.
// After the object stored "old" and another writer put "theirs", setting "old" again must write;
// if the other writer already put "ours", setting "ours" must not. An empty otherWriter means
// nobody else touched the file.
void tst_IniFile::unchangedValueIsNotWrittenAgain_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("otherWriter"); // the file as another writer left it before the call
    QTest::addColumn<bool>("rewritten");

    QTest::newRow("same text") << QVariant(QStringLiteral("old")) << QByteArray() << false;
    QTest::newRow("other text") << QVariant(QStringLiteral("newer")) << QByteArray() << true;
    QTest::newRow("same text, changed meanwhile elsewhere")
        << QVariant(QStringLiteral("old")) << QByteArray("[Group]\nKey=theirs\n") << true;
    QTest::newRow("same text, set meanwhile elsewhere")
        << QVariant(QStringLiteral("ours")) << QByteArray("[Group]\nKey=ours\nOther=1\n") << false;
    QTest::newRow("same number") << QVariant(7) << QByteArray() << false;
}

void tst_IniFile::unchangedValueIsNotWrittenAgain()
{
    QFETCH(QVariant, value);
    QFETCH(QByteArray, otherWriter);
    QFETCH(bool, rewritten);
    const QString group = QStringLiteral("Group"), key = QStringLiteral("Key");
    IniFile file(iPath);
    // The starting value is 7 for the integer row and "old" for the others, so the "same number"
    // row begins with the value it is about to set.
    file.SetKeyValue(group, key, value.userType() == QMetaType::Int ? QVariant(7) : QVariant(QStringLiteral("old")));
    if (!otherWriter.isEmpty())
        QVERIFY(WriteFile(iPath, otherWriter));
    // Taken after the other writer is done, so that only the call under test can account for a new
    // inode.
    const ino_t before = Inode(iPath);
    QVERIFY(before != 0);

    file.SetKeyValue(group, key, value);
    QCOMPARE(Inode(iPath) != before, rewritten);
    QCOMPARE(Stored(iPath, group, key), IniFile::SettingText(value));
    // When nothing had to be written, the other writer's file stays as it was byte for byte, its
    // extra key Other=1 included.
    if (!otherWriter.isEmpty() && !rewritten)
        QCOMPARE(ReadFile(iPath), otherWriter);
}

// Types without a text form here give an empty string, not an error: bytes, longlong, double and
// url. A signed 64-bit 5 is thus lost while an unsigned 64-bit number is kept. The two large
// numbers lie beyond a signed 32-bit int (4000000000) and beyond 32 bits altogether
// (1099511627776), so a conversion through a narrower type would show.
void tst_IniFile::settingValueText_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("null") << QVariant() << "";
    QTest::newRow("true") << QVariant(true) << "true";
    QTest::newRow("false") << QVariant(false) << "false";
    QTest::newRow("negative int") << QVariant(-12) << "-12";
    QTest::newRow("uint") << QVariant(4000000000u) << "4000000000";
    QTest::newRow("ulonglong") << QVariant(Q_UINT64_C(1099511627776)) << "1099511627776";
    QTest::newRow("text") << QVariant(QStringLiteral("x y")) << "x y";
    QTest::newRow("list") << QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")}) << "a b";
    const QDateTime when(QDate(2026, 5, 4), QTime(9, 41, 7));
    // The expected text comes from Qt itself, so the row does not depend on how Qt spells this
    // format.
    QTest::newRow("date and time") << QVariant(when) << when.toString(Qt::TextDate);
    QTest::newRow("size") << QVariant(QSize(640, 480)) << "@Size(640 480)";
    QTest::newRow("bytes") << QVariant(QByteArray("abc")) << "";
    QTest::newRow("longlong") << QVariant(Q_INT64_C(5)) << "";
    QTest::newRow("double") << QVariant(2.5) << "";
    QTest::newRow("url") << QVariant(QUrl(QStringLiteral("http://x/"))) << "";
}

void tst_IniFile::settingValueText()
{
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    QCOMPARE(IniFile::SettingValue(value), text);
    // The second argument makes no difference to the result for these types.
    QCOMPARE(IniFile::SettingValue(value, true), text);
}

// Only the word "true" counts, in upper, lower or mixed case. Nothing is trimmed, and "1" or "yes"
// is false, so a preference edited by hand has to use that very word.
void tst_IniFile::toBool_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("result");
    QTest::newRow("true") << "true" << true;
    QTest::newRow("TRUE") << "TRUE" << true;
    QTest::newRow("True") << "True" << true;
    QTest::newRow("1") << "1" << false;
    QTest::newRow("yes") << "yes" << false;
    QTest::newRow("leading blank") << " true" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_IniFile::toBool()
{
    QFETCH(QString, text);
    QFETCH(bool, result);
    QCOMPARE(IniFile::ToBool(text), result);
    // Writing always uses lower case: "TRUE" is read as true and would be written as "true".
    QCOMPARE(IniFile::ToString(result), result ? QStringLiteral("true") : QStringLiteral("false"));
}

// There are three outcomes. Two numbers that make a time of day give that time. Two numbers out of
// range, such as 24:00 or 12:75, give a null QTime. Text without two numbers, such as "ab", "x:30"
// or "16", falls back to the default, which is 16:00 for the start key and 20:00 for the others.
void tst_IniFile::timeFromPrefs_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value"); // null: no key
    QTest::addColumn<QTime>("time");    // null QTime: a null time

    const QString start = QString::fromLatin1(RVL_GLOBALS::gAutoDownloadsStartTime);
    const QString end = QString::fromLatin1(RVL_GLOBALS::gAutoDownloadsEndTime);
    QTest::newRow("no start") << start << QString() << QTime(16, 0);
    QTest::newRow("no end") << end << QString() << QTime(20, 0);
    // The start key is recognised by its exact case, so this spelling gets the other default,
    // 20:00.
    QTest::newRow("start in lower case") << "autodownloadsstart" << QString() << QTime(20, 0);
    // An empty value is treated like a missing key, although the key exists.
    QTest::newRow("empty value") << start << "" << QTime(16, 0);
    QTest::newRow("7:5") << end << "7:5" << QTime(7, 5);
    QTest::newRow("leading zeros") << end << "09:05" << QTime(9, 5);
    QTest::newRow("seconds ignored") << end << "9:30:15" << QTime(9, 30);
    QTest::newRow("24:00") << end << "24:00" << QTime();
    QTest::newRow("12:75") << end << "12:75" << QTime();
    QTest::newRow("12:60") << end << "12:60" << QTime();
    // Minus five is still a number, so this is a time out of range and gives a null QTime, not the
    // default.
    QTest::newRow("7:-5") << end << "7:-5" << QTime();
    QTest::newRow("letters") << start << "ab" << QTime(16, 0);
    QTest::newRow("12:xx") << start << "12:xx" << QTime(16, 0);
    QTest::newRow("x:30") << end << "x:30" << QTime(20, 0);
    QTest::newRow("bare hour") << end << "16" << QTime(20, 0);
}

void tst_IniFile::timeFromPrefs()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QTime, time);
    SettingsIniFile prefs;
    // Only a null string means that no key is stored; the empty string of the "empty value" row is
    // not null and does get written.
    if (!value.isNull())
        prefs.SetKeyValue(QStringLiteral("Cache"), key, value);
    const QTime result = IniFile::GetTimeFromPrefs(prefs, QStringLiteral("Cache"), key);
    QCOMPARE(result.isNull(), time.isNull());
    QCOMPARE(result, time);
}

// Two rules apply at once. In the group named in the call the shipped file wins, so App/Version
// goes from 1 to 2. In other groups it only fills gaps, so Cache/Size stays 10 while Cache/Added
// arrives. Keys found only in the user's file, such as App/Keep and Local/Only, survive both.
void tst_IniFile::merge()
{
    const QString shipped = iDir.filePath(QStringLiteral("application.ini"));
    QVERIFY(WriteFile(shipped, "Top=level\n"
                               "[App]\nVersion=2\nNew=n\n"
                               "[Cache]\nSize=99\nEmpty=filled\nAdded=a\nSub\\Deep=x\n"));
    QVERIFY(WriteFile(iPath, "[App]\nVersion=1\nKeep=mine\n"
                             "[Cache]\nSize=10\nEmpty=\n"
                             "[Local]\nOnly=here\n"));
    const QByteArray shippedBefore = ReadFile(shipped);
    {
        IniFile prefs(iPath);
        QVERIFY(prefs.Merge(shipped, QStringLiteral("App")));
    }
    const QString g = QStringLiteral("App"), c = QStringLiteral("Cache");
    QCOMPARE(Stored(iPath, g, QStringLiteral("Version")), QStringLiteral("2"));
    QCOMPARE(Stored(iPath, g, QStringLiteral("New")), QStringLiteral("n"));
    QCOMPARE(Stored(iPath, g, QStringLiteral("Keep")), QStringLiteral("mine"));
    QCOMPARE(Stored(iPath, c, QStringLiteral("Size")), QStringLiteral("10"));
    // A key with an empty value exists and so is no gap: the shipped "filled" does not replace it.
    QCOMPARE(Stored(iPath, c, QStringLiteral("Empty")), QString());
    QCOMPARE(Stored(iPath, c, QStringLiteral("Added")), QStringLiteral("a"));
    QCOMPARE(Stored(iPath, QStringLiteral("Local"), QStringLiteral("Only")), QStringLiteral("here"));
    // Keys outside any group and keys in nested groups are not merged. The backslash in Sub\Deep
    // separates groups, which is why the key is looked up in Cache/Sub.
    QCOMPARE(Stored(iPath, QStringLiteral("General"), QStringLiteral("Top")), QStringLiteral("<absent>"));
    QCOMPARE(Stored(iPath, QStringLiteral("Cache/Sub"), QStringLiteral("Deep")), QStringLiteral("<absent>"));
    // The shipped file is only read and has to stay the same to the last byte.
    QCOMPARE(ReadFile(shipped), shippedBefore);

    // The overwrite group is matched case-sensitively: "app" only fills gaps,
    // and with no gaps left nothing is written.
    QVERIFY(WriteFile(shipped, "[App]\nVersion=3\n"));
    {
        IniFile prefs(iPath);
        // False means there was nothing to take over: App/Version exists, and without the
        // overwrite rule the shipped 3 is ignored.
        QVERIFY(!prefs.Merge(shipped, QStringLiteral("app")));
    }
    QCOMPARE(Stored(iPath, g, QStringLiteral("Version")), QStringLiteral("2"));
}

void tst_IniFile::mergeWritesOnlyWhatChanged()
{
    // The overwrite group as the last start left it: the merge still counts
    // as written, but the file stays as it is until a value differs.
    const QString shipped = iDir.filePath(QStringLiteral("application.ini"));
    QVERIFY(WriteFile(shipped, "[App]\nVersion=2\nName=n\n[Cache]\nSize=99\n"));
    QVERIFY(WriteFile(iPath, "[App]\nVersion=2\nName=n\n[Cache]\nSize=10\n"));
    // Comparing inodes shows whether the file was replaced even where the new content would equal
    // the old.
    const ino_t before = Inode(iPath);
    {
        IniFile prefs(iPath);
        // True here does not mean that the file changed. Both App values match, and Cache/Size, 99
        // against 10, is not touched because the key exists.
        QVERIFY(prefs.Merge(shipped, QStringLiteral("App")));
        QCOMPARE(Value(prefs, QStringLiteral("App"), QStringLiteral("Version")), QStringLiteral("2"));
    }
    QCOMPARE(Inode(iPath), before);

    // One differing value, Version 3 against 2, is enough to replace the file, while Cache/Size
    // keeps the user's 10.
    QVERIFY(WriteFile(shipped, "[App]\nVersion=3\nName=n\n"));
    {
        IniFile prefs(iPath);
        QVERIFY(prefs.Merge(shipped, QStringLiteral("App")));
    }
    QVERIFY(Inode(iPath) != before);
    QCOMPARE(Stored(iPath, QStringLiteral("App"), QStringLiteral("Version")), QStringLiteral("3"));
    QCOMPARE(Stored(iPath, QStringLiteral("Cache"), QStringLiteral("Size")), QStringLiteral("10"));
}

void tst_IniFile::mergeOfEmptyOrMissingFile_data()
{
    QTest::addColumn<bool>("exists");
    QTest::newRow("missing") << false;
    QTest::newRow("zero length") << true;
}

// A missing file and one of zero length are handled alike: Merge() returns false and the target
// keeps its exact bytes.
void tst_IniFile::mergeOfEmptyOrMissingFile()
{
    QFETCH(bool, exists);
    const QString other = iDir.filePath(QStringLiteral("other.ini"));
    // The folder outlives the rows, so a file of this name from another row has to go before the
    // "missing" case can hold.
    QFile::remove(other);
    if (exists)
        QVERIFY(WriteFile(other, QByteArray()));
    QVERIFY(WriteFile(iPath, "[App]\nVersion=1\n"));
    {
        IniFile prefs(iPath);
        QVERIFY(!prefs.Merge(other, QStringLiteral("App")));
    }
    QCOMPARE(ReadFile(iPath), QByteArray("[App]\nVersion=1\n"));
}

// Merging into an object without a file first ties it to the prefs path. The object then reports
// that name, and the merged value is found there by a separate IniFile, so the merge did reach the
// disk.
void tst_IniFile::mergeIntoUnopenedFileOpensPrefs()
{
    const QString shipped = iDir.filePath(QStringLiteral("shipped.ini"));
    QVERIFY(WriteFile(shipped, "[App]\nService=https://127.0.0.1/\n"));
    {
        IniFile prefs{QString()};
        QVERIFY(prefs.Merge(shipped, QStringLiteral("App")));
        QCOMPARE(prefs.GetFileName(), SystemConfig::GetPrefsIniPath());
    }
    QCOMPARE(Stored(SystemConfig::GetPrefsIniPath(), QStringLiteral("App"), QStringLiteral("Service")),
             QStringLiteral("https://127.0.0.1/"));
}

// A copy refers to the same file and not to a snapshot of it: a key set through the copy is seen
// by the original, and one removed through the assigned object is gone for the original as well.
void tst_IniFile::copiesWorkOnTheSameFile()
{
    IniFile original(iPath);
    IniFile copy(original);
    QCOMPARE(copy.GetFileName(), original.GetFileName());
    copy.SetKeyValue(QStringLiteral("App"), QStringLiteral("A"), 1);
    QString value;
    QVERIFY(original.GetKeyValue(QStringLiteral("App"), QStringLiteral("A"), value));
    QCOMPARE(value, QStringLiteral("1"));

    IniFile assigned{QString()};
    assigned = original;
    auto& self = assigned;
    // Assigning an object to itself must not lose its file name.
    assigned = self;
    QCOMPARE(assigned.GetFileName(), original.GetFileName());
    assigned.RemoveKey(QStringLiteral("App"), QStringLiteral("A"));
    QVERIFY(!original.GetKeyValue(QStringLiteral("App"), QStringLiteral("A"), value));

    IniFile unopenedCopy{IniFile(QString())};
    QCOMPARE(unopenedCopy.GetFileName(), QString());
    // Assigning from an object without a file lets go of the current one, so the name becomes
    // empty again.
    assigned = unopenedCopy;
    QCOMPARE(assigned.GetFileName(), QString());
}

// The file has a line without an equals sign, a group header without its closing bracket and a key
// without a name. None of them may cost the values around them: Size is still found in group Cache
// despite the broken header.
void tst_IniFile::malformedLinesKeepStoredValues()
{
    QVERIFY(WriteFile(iPath, "[App]\nVersion=1\nthis line has no equals sign\n[Cache\nSize=10\n=novalue\n[Ports]\nReverseProxy=8080\n"));
    IniFile prefs(iPath);
    QString value;
    QVERIFY(prefs.GetKeyValue(QStringLiteral("App"), QStringLiteral("Version"), value));
    QCOMPARE(value, QStringLiteral("1"));
    // Setting a key rewrites the whole file, so the checks below show that the old values survive
    // the rewrite and not just the first read.
    prefs.SetKeyValue(QStringLiteral("App"), QStringLiteral("New"), QStringLiteral("n"));
    QCOMPARE(Stored(iPath, QStringLiteral("App"), QStringLiteral("Version")), QStringLiteral("1"));
    QCOMPARE(Stored(iPath, QStringLiteral("App"), QStringLiteral("New")), QStringLiteral("n"));
    QCOMPARE(Stored(iPath, QStringLiteral("Cache"), QStringLiteral("Size")), QStringLiteral("10"));
    QCOMPARE(Stored(iPath, QStringLiteral("Ports"), QStringLiteral("ReverseProxy")), QStringLiteral("8080"));
}

// A key needs a name: one without is neither stored nor found, and removing
// it does not take the whole group along. The empty group is the keys
// outside any group ([General]).
void tst_IniFile::emptyNames()
{
    const QString g = QStringLiteral("Group");
    IniFile file(iPath);
    file.SetKeyValue(g, QStringLiteral("A"), 1);
    file.SetKeyValue(g, QString(), QStringLiteral("x"));
    QString value = QStringLiteral("untouched");
    // The earlier write without a name stored nothing, so "x" must not turn up here.
    QVERIFY(!file.GetKeyValue(g, QString(), value));
    QCOMPARE(value, QStringLiteral("untouched"));
    file.RemoveKey(g, QString());
    QCOMPARE(Stored(iPath, g, QStringLiteral("A")), QStringLiteral("1"));

    file.SetKeyValue(QString(), QStringLiteral("Top"), QStringLiteral("t"));
    QCOMPARE(Stored(iPath, QString(), QStringLiteral("Top")), QStringLiteral("t"));
    // Comparing the whole file also proves that no trace of the nameless key was written. The
    // empty group appears as [General], ahead of [Group].
    QCOMPARE(ReadFile(iPath), QByteArray("[General]\nTop=t\n\n[Group]\nA=1\n"));
}

// Runs last: it ends logging for this process.
void tst_IniFile::failuresAreLogged()
{
    const QString log = iDir.filePath(QStringLiteral("Logs/Log.txt"));
    // The log's folder is created before the logger is given the file name.
    QVERIFY(QDir().mkpath(QFileInfo(log).path()));
    // The two lines looked for below are a warning and a debug message, so both of these levels
    // have to be on.
    Logger::GetInstance()->SetLevel(LoggerDefs::Error | LoggerDefs::Exception | LoggerDefs::Warning
                                    | LoggerDefs::Debug);
    Logger::SetLoggerFileName(log, true);

    // This also makes iPath a regular file, which the failing write further down relies on.
    QVERIFY(WriteFile(iPath, "[App]\nVersion=1\n"));
    IniFile prefs(iPath);
    // A missing file is reported with the same message as an empty one.
    QVERIFY(!prefs.Merge(iDir.filePath(QStringLiteral("missing.ini")), QStringLiteral("App")));
    SettingsIniFile memory;
    memory.SetKeyValue(QStringLiteral("App"), QStringLiteral("A"), QStringLiteral("1"));
    // The parent of this path is a file and not a folder, so the write fails whatever permissions
    // the user running the tests has.
    QVERIFY(!memory.WriteFile(iPath + QStringLiteral("/below-a-file.ini")));
    // Logging ends before the log is read, so the lines are looked for in a finished file.
    Logger::StopLogging();

    const QByteArray lines = ReadFile(log);
    QVERIFY2(lines.contains("|30|Warning|IniFile::Merge|The file to merge is empty\n"), lines.constData());
    // The closing 0 is the failed check for writing. The line break is part of the expected text,
    // so nothing may follow it on that line.
    QVERIFY2(lines.contains("|20|Debug|SettingsIniFile::WriteFile|The file is " + iPath.toUtf8()
                            + "/below-a-file.ini and can be written 0\n"),
             lines.constData());
}

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_IniFile)
#include "tst_IniFile.moc"
