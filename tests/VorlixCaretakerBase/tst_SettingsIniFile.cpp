/*
 * Exercises SettingsIniFile as a set of group and key values in memory that is read from an INI
 * file and merged into one on writing. Every test function starts from a freshly written three-key
 * file in a temporary directory the class shares, changes values through the object, then compares
 * both the memory and the text on disk. A write keeps keys in the target that the object never
 * held and takes out those whose removal it has recorded. The last test also drives IniFile
 * directly and checks in the captured log which values are masked.
 */
#include "IniFile.h"
#include "IniTestSupport.h"
#include "LogCapture.h"
#include "SettingsIniFile.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kEnv = QStringLiteral("Environment");

} // namespace

class tst_SettingsIniFile : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and again before each data row; if a check in it
    // fails, that test is not run.
    void init();

    void editsIgnoreCaseAndKeepStoredCase();
    void removalsReachTheFile();
    void settingARemovedKeyAgainKeepsTheNewValue();
    void readingIntoAFilledObjectAddsAndReplaces();
    void missingOrUnwritableFiles();
    void valuesReadBackAsText_data();
    void valuesReadBackAsText();
    void copiesAndAssignment();
    void emptyNamesAreNotStored();
    void secretValuesStayOutOfTheLog_data();
    void secretValuesStayOutOfTheLog();

private:
    QTemporaryDir iDir;
    QString iPath;
};

void tst_SettingsIniFile::init()
{
    QVERIFY(iDir.isValid());
    // Named after the running test, so no test sees another's file. Data rows of one function
    // share the name, and the write below resets the content for each.
    iPath = iDir.filePath(QStringLiteral("%1.ini").arg(QString::fromLatin1(QTest::currentTestFunction())));
    QVERIFY(WriteFile(iPath, "[Environment]\nLocale=en_GB\nRegion=GB\n[Cache]\nSize=10\n"));
}

void tst_SettingsIniFile::editsIgnoreCaseAndKeepStoredCase()
{
    SettingsIniFile prefs;
    QVERIFY(prefs.ReadFile(iPath));
    prefs.SetKeyValue(QStringLiteral("environment"), QStringLiteral("locale"), QStringLiteral("de_DE"));
    QCOMPARE(Value(prefs, kEnv, QStringLiteral("LOCALE")), QStringLiteral("de_DE"));
    QCOMPARE(Value(prefs, QStringLiteral("CACHE"), QStringLiteral("size")), QStringLiteral("10"));
    // The marker is what Value() gives for a key that is not found, which keeps it apart from a
    // key with empty text.
    QCOMPARE(Value(prefs, QStringLiteral("Nowhere"), QStringLiteral("Size")), QStringLiteral("<absent>"));

    QVERIFY(prefs.WriteFile(iPath));
    const QByteArray written = ReadFile(iPath);
    QVERIFY2(written.contains("[Environment]\nLocale=de_DE\n"), written.constData());
    // The search is case-sensitive, so these two fail if the write used the caller's spelling or
    // added a second key beside the stored one.
    QVERIFY(!written.contains("locale"));
    QVERIFY(!written.contains("environment"));
}

void tst_SettingsIniFile::removalsReachTheFile()
{
    SettingsIniFile prefs;
    QVERIFY(prefs.ReadFile(iPath));
    // Someone else adds a key to the file after it was read.
    QVERIFY(WriteFile(iPath, ReadFile(iPath) + "[Other]\nLater=1\n"));

    prefs.RemoveKey(QStringLiteral("ENVIRONMENT"), QStringLiteral("region"));
    prefs.RemoveKey(QStringLiteral("Other"), QStringLiteral("Later")); // never loaded: not recorded
    prefs.RemoveKey(QStringLiteral("Missing"), QStringLiteral("Key"));
    QCOMPARE(Value(prefs, kEnv, QStringLiteral("Region")), QStringLiteral("<absent>"));

    // The write works on the file as it is now, not as it was read: [Other] stays because the
    // object neither held it nor recorded its removal.
    QVERIFY(prefs.WriteFile(iPath));
    const QByteArray written = ReadFile(iPath);
    QVERIFY2(!written.contains("Region"), written.constData());
    QVERIFY(written.contains("Locale=en_GB"));
    QVERIFY(written.contains("[Other]\nLater=1\n"));
    QVERIFY(written.contains("Size=10"));

    // The removal is remembered: a later write removes the key again.
    QVERIFY(WriteFile(iPath, written + "[Environment]\nRegion=XX\n"));
    // Region is no longer in memory, so only the recorded removal can take out Region=XX. The
    // appended text opens a second [Environment] group, so the removal has to reach a repeated
    // group too.
    QVERIFY(prefs.WriteFile(iPath));
    QVERIFY(!ReadFile(iPath).contains("Region"));
}

void tst_SettingsIniFile::settingARemovedKeyAgainKeepsTheNewValue()
{
    SettingsIniFile prefs;
    QVERIFY(prefs.ReadFile(iPath));
    prefs.RemoveKey(kEnv, QStringLiteral("Locale"));
    // Setting the key has to cancel the removal recorded just before; otherwise the write would
    // drop Locale instead of storing fr_FR.
    prefs.SetKeyValue(QStringLiteral("environment"), QStringLiteral("LOCALE"), QStringLiteral("fr_FR"));
    QVERIFY(prefs.WriteFile(iPath));
    const QByteArray written = ReadFile(iPath);
    // One key, under the name the file had.
    QVERIFY2(written.contains("[Environment]\nLocale=fr_FR\nRegion=GB\n"), written.constData());
    QVERIFY(!written.contains("LOCALE"));
    SettingsIniFile reread;
    QVERIFY(reread.ReadFile(iPath));
    QCOMPARE(Value(reread, kEnv, QStringLiteral("Locale")), QStringLiteral("fr_FR"));
}

void tst_SettingsIniFile::readingIntoAFilledObjectAddsAndReplaces()
{
    SettingsIniFile prefs;
    prefs.SetKeyValue(QStringLiteral("ENVIRONMENT"), QStringLiteral("LOCALE"), QStringLiteral("it_IT"));
    prefs.SetKeyValue(QStringLiteral("Mine"), QStringLiteral("Kept"), QStringLiteral("yes"));
    // The file's values win over those already in memory: it_IT becomes en_GB although the names
    // differ in case, and Mine/Kept, which the file lacks, stays.
    QVERIFY(prefs.ReadFile(iPath));
    QCOMPARE(Value(prefs, kEnv, QStringLiteral("Locale")), QStringLiteral("en_GB"));
    QCOMPARE(Value(prefs, QStringLiteral("Mine"), QStringLiteral("Kept")), QStringLiteral("yes"));

    // Written under the case first stored.
    const QString copy = iDir.filePath(QStringLiteral("copy.ini"));
    // The copy does not exist yet, so there are no names in the file to keep and the spelling held
    // in memory is used.
    QVERIFY(prefs.WriteFile(copy));
    QVERIFY(ReadFile(copy).contains("[ENVIRONMENT]\nLOCALE=en_GB\n"));
}

void tst_SettingsIniFile::missingOrUnwritableFiles()
{
    SettingsIniFile prefs;
    // A missing file counts as read successfully and adds no values.
    QVERIFY(prefs.ReadFile(iDir.filePath(QStringLiteral("missing.ini"))));
    QCOMPARE(Value(prefs, kEnv, QStringLiteral("Locale")), QStringLiteral("<absent>"));

    // Below a plain file no file can be written, whoever runs the test.
    prefs.SetKeyValue(kEnv, QStringLiteral("Locale"), QStringLiteral("de_DE"));
    const QString unwritable = iPath + QStringLiteral("/prefs.ini");
    const QByteArray before = ReadFile(iPath);
    QVERIFY(!prefs.WriteFile(unwritable));
    QCOMPARE(ReadFile(iPath), before);
    QVERIFY(QFileInfo(iPath).isFile());
}

void tst_SettingsIniFile::valuesReadBackAsText_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("int") << QVariant(42) << "42";
    QTest::newRow("bool") << QVariant(false) << "false";
    // List items are joined with one space, so the text alone does not tell two items from one
    // item that contains a space.
    QTest::newRow("list") << QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")}) << "a b";
    // A double is stored without a text form: the key is found, and its value is empty.
    QTest::newRow("double") << QVariant(2.5) << "";
    QTest::newRow("empty text") << QVariant(QString()) << "";
}

void tst_SettingsIniFile::valuesReadBackAsText()
{
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    SettingsIniFile prefs;
    prefs.SetKeyValue(QStringLiteral("App"), QStringLiteral("Key"), value);
    // Starts as a marker so that the rows expecting empty text pass only if GetKeyValue really
    // assigned the string.
    QString got = QStringLiteral("<absent>");
    QVERIFY(prefs.GetKeyValue(QStringLiteral("App"), QStringLiteral("Key"), got));
    QCOMPARE(got, text);
}

void tst_SettingsIniFile::copiesAndAssignment()
{
    SettingsIniFile original;
    QVERIFY(original.ReadFile(iPath));
    original.RemoveKey(kEnv, QStringLiteral("Region"));

    auto& self = original;
    // An assignment that emptied its own values before copying would lose Locale here.
    original = self;
    QCOMPARE(Value(original, kEnv, QStringLiteral("Locale")), QStringLiteral("en_GB"));

    // A copy takes the values, not the pending removals.
    SettingsIniFile copy(original);
    QCOMPARE(Value(copy, QStringLiteral("Cache"), QStringLiteral("Size")), QStringLiteral("10"));
    // The removal of Region has not been written yet, so the file still has the key. The copy has
    // no Region in memory, and its write leaves the line alone.
    QVERIFY(copy.WriteFile(iPath));
    QVERIFY(ReadFile(iPath).contains("Region=GB"));

    // Assignment replaces the values and keeps this object's removals.
    SettingsIniFile assigned;
    assigned.SetKeyValue(QStringLiteral("Gone"), QStringLiteral("Key"), QStringLiteral("x"));
    assigned.RemoveKey(kEnv, QStringLiteral("Region")); // not in memory: nothing recorded
    assigned = original;
    QCOMPARE(Value(assigned, QStringLiteral("Gone"), QStringLiteral("Key")), QStringLiteral("<absent>"));
    QCOMPARE(Value(assigned, kEnv, QStringLiteral("Locale")), QStringLiteral("en_GB"));

    original.Clear();
    QCOMPARE(Value(original, kEnv, QStringLiteral("Locale")), QStringLiteral("<absent>"));
    // With nothing in memory, this write only applies the removal recorded at the start. Clear
    // itself records none, which is why Locale stays in the file.
    QVERIFY(original.WriteFile(iPath));
    QVERIFY(!ReadFile(iPath).contains("Region")); // the removal outlives Clear
    QVERIFY(ReadFile(iPath).contains("Locale=en_GB"));
}

// A group or key without a name could not be written so that ReadFile finds
// it again: it is not stored at all.
void tst_SettingsIniFile::emptyNamesAreNotStored()
{
    SettingsIniFile prefs;
    QVERIFY(prefs.ReadFile(iPath));
    prefs.SetKeyValue(QString(), QStringLiteral("Key"), QStringLiteral("x"));
    prefs.SetKeyValue(kEnv, QString(), QStringLiteral("y"));
    QCOMPARE(Value(prefs, QString(), QStringLiteral("Key")), QStringLiteral("<absent>"));
    QCOMPARE(Value(prefs, kEnv, QString()), QStringLiteral("<absent>"));
    QVERIFY(prefs.WriteFile(iPath));
    SettingsIniFile reread;
    QVERIFY(reread.ReadFile(iPath));
    QCOMPARE(Value(reread, kEnv, QStringLiteral("Locale")), QStringLiteral("en_GB"));
    // Looks for the values rather than the names, so it also catches one written under an
    // unexpected group or key.
    QVERIFY2(!ReadFile(iPath).contains("=x") && !ReadFile(iPath).contains("=y"), ReadFile(iPath).constData());
}

QTEST_GUILESS_MAIN(tst_SettingsIniFile)
void tst_SettingsIniFile::secretValuesStayOutOfTheLog_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("secret");
    QTest::newRow("storage account key") << "StorageAccountKey" << true;
    QTest::newRow("password") << "ProxyPassword" << true;
    QTest::newRow("token") << "refresh_token" << true;
    // Proves that the capture does see values; without this row the secret ones would also pass if
    // nothing were logged.
    QTest::newRow("plain value") << "Hostname" << false;
}

void tst_SettingsIniFile::secretValuesStayOutOfTheLog()
{
    QFETCH(QString, key);
    QFETCH(bool, secret);
    // Twenty ASCII characters, the count the redaction marker below repeats as 20 bytes; change
    // both together.
    const QString value = QStringLiteral("s3cr3tValueOfTheTest");
    QVERIFY(WriteFile(iPath, "[Upload]\n" + key.toUtf8() + "=" + value.toUtf8() + "\n"));
    const QString other = iDir.filePath(QStringLiteral("merged.ini"));
    QVERIFY(WriteFile(other, "[Other]\nLocale=en_GB\n"));
    LogCapture log;
    log.Text();

    // Read through, held in memory, and merged into another file.
    QCOMPARE(Value(IniFile(iPath), QStringLiteral("Upload"), key), value);
    SettingsIniFile prefs;
    QVERIFY(prefs.ReadFile(iPath));
    QCOMPARE(Value(prefs, QStringLiteral("Upload"), key), value);
    IniFile merged(other);
    QVERIFY(merged.Merge(iPath, QStringLiteral("Upload")));
    QCOMPARE(Value(merged, QStringLiteral("Upload"), key), value);

    const QString text = log.Text();
    // One check covers all three routes: a secret leaked by the read, the lookup or the merge
    // fails it, while the plain value needs to appear only once.
    QCOMPARE(text.contains(value), !secret);
    if (secret)
        QVERIFY(text.contains(QStringLiteral("<redacted, 20 bytes>")));
}

#include "tst_SettingsIniFile.moc"
