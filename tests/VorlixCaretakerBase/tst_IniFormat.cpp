// The INI format of the settings files: what the system writes reads back
// unchanged and byte for byte as Qt's own INI writer would have written it;
// damaged files (the user's prefs.ini after a hand edit or disk damage) are
// read without decoding any serialized value, their bad lines are logged and
// skipped, and the readable keys survive a write.
#include "IniFile.h"
#include "IniFormat.h"
#include "IniTestSupport.h"
#include "LogCapture.h"
#include "SettingsIniFile.h"

#include <QPoint>
#include <QRect>
#include <QSettings>
#include <QSize>
#include <QTemporaryDir>
#include <QTime>
#include <QtTest>

#include <functional>

namespace {

// The trailing slash matters: fixture names are appended straight to this path.
const QString kFixtures = QStringLiteral(RD_SOURCE_DIR "/tests/fixtures/damaged-prefs/");

// "key=text" for every key, the text as the settings readers see it.
QStringList Texts(const QSettings::SettingsMap& aMap)
{
    QStringList texts;
    // SettingsMap is a QMap, so the texts come out sorted by key, capitals before small letters.
    // Expected lists must be in that order too, as in "A B/sub/k=3", "General/k=2", "top=1".
    for (auto it = aMap.cbegin(); it != aMap.cend(); ++it)
        texts << it.key() + QLatin1Char('=') + IniFile::SettingValue(it.value());
    return texts;
}

} // namespace

class tst_IniFormat : public QObject
{
    Q_OBJECT

    QTemporaryDir iDir;
    // Counts up across all tests and data rows of the run, because they share one test object and
    // one folder. Resetting it would hand out names QSettings has already parsed.
    int iFiles = 0;

    // A new file name in the test folder. Every read of a file another
    // writer made goes through a fresh name: QSettings keeps what it parsed
    // per file name.
    QString NewPath()
    {
        return iDir.filePath(QStringLiteral("f%1.ini").arg(++iFiles));
    }
    // Copies the bytes as they are, damage included. A failed write gives a null path.
    QString CopyOf(const QString& aPath)
    {
        const QString copy = NewPath();
        return WriteFile(copy, ReadFile(aPath)) ? copy : QString();
    }

private slots:
    void systemValuesReadBackAsWritten_data();
    void systemValuesReadBackAsWritten();
    void valueKindsSurviveEveryWriter_data();
    void valueKindsSurviveEveryWriter();
    void damagedLines_data();
    void damagedLines();
    void damagedFilesSurvive_data();
    void damagedFilesSurvive();
};

void tst_IniFormat::systemValuesReadBackAsWritten_data()
{
    // The value column is both what is written and what must be read back, so a row needs no
    // expected column.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    const QString k = QStringLiteral("Key");
    QTest::newRow("plain") << k << "value";
    QTest::newRow("empty") << k << "";
    QTest::newRow("comma") << k << "a,b";
    QTest::newRow("comma and blank") << k << "a, b";
    QTest::newRow("semicolon, equals") << k << "x;y=z";
    QTest::newRow("blanks around") << k << "  padded  ";
    QTest::newRow("at sign") << k << "@text";
    // The doubled backslashes make this plain text with backslashes in it, not NUL bytes. Qt puts
    // a second @ in front of such text so that its reader does not take it for a serialized value.
    QTest::newRow("looks serialized") << k << "@Variant(\\0\\0\\0\\x7f)";
    QTest::newRow("two at signs") << k << "@@x";
    // The value ends in a backslash, which would escape the closing quote if it were written bare.
    QTest::newRow("quotes, backslashes") << k << "say \"hi\" C:\\dir\\";
    QTest::newRow("control characters") << k << "tab\there\nnew line\r";
    QTest::newRow("escape look-alike") << k << "\\x41\\n";
    QTest::newRow("beyond ASCII") << k << QString::fromUtf8("Grüße € 12");
    // The digit after the NUL is deliberate. Written as \0 followed by a bare 0, the two would
    // read back as one octal escape and the 0 would be lost.
    QTest::newRow("NUL") << k << QString(QChar(0)) + QStringLiteral("0x");
    QTest::newRow("url") << k << "https://127.0.0.1:8443/a?b=c&d=e#f";
    QTest::newRow("key with blanks and symbols") << "my key %1 [x]" << "v";
    // The two letters need different key escapes: ü is U+00FC and fits the two-digit %XX form,
    // while € is U+20AC and takes the four-digit %U form.
    QTest::newRow("key beyond ASCII") << QString::fromUtf8("Schlüssel€") << "v";
}

void tst_IniFormat::systemValuesReadBackAsWritten()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    const QString group = QStringLiteral("Group");

    const QString ours = NewPath();
    // The temporary IniFile is destroyed at the end of this statement, so the value has to be on
    // disk by the next line.
    IniFile(ours).SetKeyValue(group, key, value);
    QCOMPARE(Value(IniFile(CopyOf(ours)), group, key), value);

    // The bytes Qt's own INI writer makes of the same value.
    const QString qt = NewPath();
    {
        // QSettings writes pending changes at the latest in its destructor. Without the inner
        // block the comparison below could read a file that is not there yet.
        QSettings settings(qt, QSettings::IniFormat);
        settings.beginGroup(group);
        settings.setValue(key, value);
    }
    // Equal bytes are a stricter demand than equal values: a different but valid way to quote or
    // escape fails here.
    QCOMPARE(ReadFile(ours), ReadFile(qt));
    QSettings reader(CopyOf(ours), QSettings::IniFormat);
    QCOMPARE(reader.value(group + QLatin1Char('/') + key).toString(), value);
}

// A window geometry as the window writes it (saveGeometry): a magic number
// whose second byte is followed by NUL bytes, rectangles, bytes above 0x7F.
QByteArray GeometryBlob()
{
    static const char kBytes[] = "\x01\xd9\xd0\xcb\x00\x03\x00\x00\x00\x00\x01\x2c\x00\x00\x00\xa0\x00\x00\x05\x8b"
                                 "\x00\x00\x03\xff\x00\x00\x01\x2c\x00\x00\x00\xbc\x00\x00\x05\x8b\x00\x00\x03\xff"
                                 "\x00\x00\x00\x00\x00\x00\x00\x00\x07\x80\x00\x00\x01\x2c\x00\x00\x00\xbc\x00\x00"
                                 "\x05\x8b\x00\x00\x03\xff";
    // The length is given because the data holds NUL bytes: taken as a C string it would end after
    // four bytes. The -1 leaves out the literal's own terminator.
    return QByteArray(kBytes, sizeof kBytes - 1);
}

// Every kind of value the program stores, through every path that writes
// prefs.ini: written, then read back by a fresh reader of our format and by
// Qt's own INI reader. "expected" is what a reader gets: text for numbers,
// booleans and times, the bytes of a byte array, a list as a list.
void tst_IniFormat::valueKindsSurviveEveryWriter_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("expected");
    const auto same = [](const QVariant& aValue) { return aValue; };
    const auto text = [](const QString& aText) { return QVariant(aText); };
    QTest::newRow("text") << QVariant(QStringLiteral("plain text")) << text(QStringLiteral("plain text"));
    // A null text goes in and an empty one is expected. QString compares the two as equal, so the
    // row does not tell them apart.
    QTest::newRow("empty text") << QVariant(QString()) << text(QString(""));
    QTest::newRow("number") << QVariant(42) << text(QStringLiteral("42"));
    // Lies below the 32-bit minimum of -2147483648, so a detour through int would change it.
    QTest::newRow("negative 64-bit number") << QVariant(qint64(-9000000000LL)) << text(QStringLiteral("-9000000000"));
    // The largest 64-bit value; passed through a signed type it would come back as -1.
    QTest::newRow("unsigned 64-bit number") << QVariant(quint64(18446744073709551615ULL))
                                            << text(QStringLiteral("18446744073709551615"));
    QTest::newRow("fraction") << QVariant(2.5) << text(QStringLiteral("2.5"));
    QTest::newRow("boolean") << QVariant(true) << text(QStringLiteral("true"));
    QTest::newRow("time as the program writes it") << QVariant(QStringLiteral("16:30")) << text(QStringLiteral("16:30"));
    // QTime becomes text with seconds and milliseconds, unlike the "16:30" of the row for times
    // the program writes itself.
    QTest::newRow("time") << QVariant(QTime(7, 5)) << text(QStringLiteral("07:05:00.000"));
    QTest::newRow("time stamp") << QVariant(QStringLiteral("1765670400")) << text(QStringLiteral("1765670400"));
    // "d,e" must not fall apart into two entries, and the empty last entry must not vanish.
    QTest::newRow("list") << QVariant(QStringList{"a", "b c", "d,e", ""}) << same(QStringList{"a", "b c", "d,e", ""});
    // Qt's INI writer stores an empty list as @Invalid(), so the key stays in the file but its
    // value reads back as an invalid QVariant.
    QTest::newRow("empty list") << QVariant(QStringList()) << QVariant();
    // Sizes, rectangles and points keep their type on the way through the file, unlike numbers and
    // booleans, which come back as text.
    QTest::newRow("size") << QVariant(QSize(1280, 800)) << same(QSize(1280, 800));
    QTest::newRow("rectangle") << QVariant(QRect(-5, 10, 300, 200)) << same(QRect(-5, 10, 300, 200));
    QTest::newRow("point") << QVariant(QPoint(-1, 2)) << same(QPoint(-1, 2));
    // The literal is split after \x01 because a hex escape takes every hex digit that follows:
    // "\x011a" would be a single escape. The length of 18 counts both the leading and the final
    // NUL.
    const QByteArray bytes("\x00\x01" "1a\xff\x80\x7f)(@\\\"\n\r;=,\x00", 18);
    QTest::newRow("bytes with NUL and high bytes") << QVariant(bytes) << same(bytes);
    QTest::newRow("bytes starting with NUL") << QVariant(QByteArray(3, '\0')) << same(QByteArray(3, '\0'));
    QTest::newRow("empty bytes") << QVariant(QByteArray()) << same(QByteArray());
    QTest::newRow("window geometry") << QVariant(GeometryBlob()) << same(GeometryBlob());
    // The four escaped bytes are one UTF-8 character outside the first plane, which QString holds
    // as two units that must stay together.
    const QString unicode = QString::fromUtf8("Grüße € \xf0\x9f\x9a\x97 Ωmega");
    QTest::newRow("unicode") << QVariant(unicode) << text(unicode);
    const QString special = QStringLiteral("a=b; c \"quoted\" C:\\dir\\ line\nbreak\r\nend\t");
    QTest::newRow("= ; \" \\ and line breaks") << QVariant(special) << text(special);
    const QString nul = QString(QChar(0)) + QStringLiteral("1@");
    QTest::newRow("text with NUL") << QVariant(nul) << text(nul);
    // Must come back as this text and not as a byte array holding "x".
    QTest::newRow("text like a serialized value") << QVariant(QStringLiteral("@ByteArray(x)"))
                                                  << text(QStringLiteral("@ByteArray(x)"));
}

void tst_IniFormat::valueKindsSurviveEveryWriter()
{
    QFETCH(QVariant, value);
    QFETCH(QVariant, expected);
    const QString group = QStringLiteral("WindowMetrics");
    const QString key = QStringLiteral("WebviewRestoreGeometry");
    const QString full = group + QLatin1Char('/') + key;
    // A file that already holds the value, written as the settings layer
    // writes it (the window, before any other writer).
    auto holding = [&] {
        // Each call makes a file of its own, so no writer sees what another one did.
        const QString path = NewPath();
        QSettings settings(path, IniFormat::Format());
        settings.setValue(full, value);
        // The settings object is destroyed as the lambda returns, which writes the file before the
        // caller gets its path.
        return path;
    };
    // Each entry pairs the name shown on failure with a function that makes a file and returns its
    // path. The lambdas capture the test's locals by reference, so they may only run inside this
    // function.
    const QList<QPair<const char*, std::function<QString()>>> writers = {
        {"settings layer", holding},
        {"IniFile::SetKeyValue",
         [&] {
             const QString path = NewPath();
             IniFile(path).SetKeyValue(group, key, value);
             return path;
         }},
        {"another key written through IniFile (the core manager at exit)",
         [&] {
             const QString path = holding();
             // Touches another group on purpose: the value under test is only carried along by
             // this write and must not change on the way.
             IniFile(path).SetKeyValue(QStringLiteral("Environment"), QStringLiteral("LastActivityTimeStamp"),
                                       QStringLiteral("1"));
             return path;
         }},
        {"SettingsIniFile::WriteFile",
         [&] {
             const QString path = NewPath();
             SettingsIniFile file;
             file.SetKeyValue(group, key, value);
             // A failed write is passed on as an empty path, which the loop below reports under
             // the writer's name.
             return file.WriteFile(path) ? path : QString();
         }},
        {"SettingsIniFile read, another key changed, written",
         [&] {
             const QString path = holding();
             SettingsIniFile file;
             file.ReadFile(path);
             file.SetKeyValue(group, QStringLiteral("Other"), QStringLiteral("x"));
             return file.WriteFile(path) ? path : QString();
         }},
        {"IniFile::Merge, overwriting group",
         [&] {
             const QString path = NewPath();
             // The group named here is the one that holds the value.
             IniFile(path).Merge(holding(), group);
             return path;
         }},
        {"IniFile::Merge, added key",
         [&] {
             const QString path = NewPath();
             // Here the named group is not the value's own, so the value has to arrive as a key
             // the target did not have.
             IniFile(path).Merge(holding(), QStringLiteral("App"));
             return path;
         }},
    };
    for (const auto& writer : writers) {
        const QString path = writer.second();
        QVERIFY2(!path.isEmpty(), writer.first);
        const QString copy = CopyOf(path);
        QSettings ours(copy, IniFormat::Format());
        // Must come before the comparison: value() also gives an invalid QVariant for an absent
        // key, so in the empty list row a lost key would otherwise pass.
        QVERIFY2(ours.contains(full), writer.first);
        QVERIFY2(ours.value(full) == expected, qPrintable(QStringLiteral("%1: %2").arg(
                                                   QLatin1String(writer.first), QString::fromLatin1(ReadFile(path)))));
        // A second copy under another name makes Qt's reader parse the bytes itself instead of
        // sharing what was parsed for the first copy.
        QSettings qt(CopyOf(path), QSettings::IniFormat);
        QVERIFY2(qt.value(full) == expected, writer.first);
    }
}

void tst_IniFormat::damagedLines_data()
{
    // Each row gives the raw file bytes, the "key=text" entries expected from Texts() in sorted
    // order, and the exact problem messages in file order. Line numbers in messages start at 1.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("problems");

    QTest::newRow("no equals sign") << QByteArray("[G]\nk=v\nno equals sign\nl=w\n")
                                    << QStringList{"G/k=v", "G/l=w"}
                                    << QStringList{"line 3: neither a section, a key nor a comment; skipped"};
    // A comment may also follow a value: "v ; trailing" reads as "v", without the blank before the
    // semicolon.
    QTest::newRow("comments and blank lines") << QByteArray("; c\n\n[G]\n  ; c2\nk=v ; trailing\n")
                                              << QStringList{"G/k=v"} << QStringList();
    QTest::newRow("section without a name") << QByteArray("[]\nk=v\n[G]\nk=w\n") << QStringList{"G/k=w"}
                                            << QStringList{"line 1: section without a name; its keys are skipped"};
    QTest::newRow("key without a name") << QByteArray("[G]\n=v\n  k  =  w  \n") << QStringList{"G/k=w"}
                                        << QStringList{"line 2: key without a name; skipped"};
    // The section still opens with the rest of the line as its name, so k lands in G and only a
    // message is left of the damage.
    QTest::newRow("section without bracket")
        << QByteArray("[G\nk=v\n") << QStringList{"G/k=v"} << QStringList{"line 1: section header without \"]\""};
    // The open quote ends with its line. If it ran on, b=2 would be swallowed into the value of a.
    QTest::newRow("unbalanced quote costs one line")
        << QByteArray("[G]\na=\"open\nb=2\n") << QStringList{"G/a=open", "G/b=2"} << QStringList();
    // One serialized entry costs the whole list: for l=a, @Variant(x) the harmless "a" goes too.
    QTest::newRow("serialized values")
        << QByteArray("[G]\nv=@Variant(\\0\\0\\0\\xb\\x7f\\xff\\xff\\xff)\nd=@DateTime(\\0\\0)\nl=a, @Variant(x)\nx=1\n")
        << QStringList{"G/x=1"}
        << QStringList{"line 2: the value of key \"G/v\" is a serialized object, which is not read; key skipped",
                       "line 3: the value of key \"G/d\" is a serialized object, which is not read; key skipped",
                       "line 4: the value of key \"G/l\" is a serialized object, which is not read; key skipped"};
    // A doubled @ stands for one. The quotes decide between text and list: "x, y" in quotes stays
    // one text with its comma, while the bare x, y is a list, shown as "x y".
    QTest::newRow("plain forms") << QByteArray("[G]\na=@@b\ns=@Size(3 4)\nn=@Invalid()\nq=\"x, y\"\nl=x, y\n")
                                 << QStringList{"G/a=@b", "G/l=x y", "G/n=", "G/q=x, y", "G/s=@Size(3 4)"}
                                 << QStringList();
    // Keys of [General] get no group prefix, and a group really called General is written
    // [%General]. In names %20 is a blank and a backslash separates groups, so sub\k under [A%20B]
    // becomes "A B/sub/k".
    QTest::newRow("general groups") << QByteArray("[General]\ntop=1\n[%General]\nk=2\n[A%20B]\nsub\\k=3\n")
                                    << QStringList{"A B/sub/k=3", "General/k=2", "top=1"} << QStringList();
    QTest::newRow("continued line") << QByteArray("[G]\nk=a\\\nb\n") << QStringList{"G/k=ab"} << QStringList();
}

void tst_IniFormat::damagedLines()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, problems);
    QStringList found;
    // Has to run before the next line, since Parse is what fills the list of problems.
    QCOMPARE(Texts(IniFormat::Parse(text, &found)), keys);
    QCOMPARE(found, problems);
}

void tst_IniFormat::damagedFilesSurvive_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("damagedKey"); // "Group/Key"
    // The line of the damaged key within the fixture, as the log message must give it. A new
    // fixture also needs AutoDownloadsStart=16:30 in its Cache group, which the test reads as the
    // undamaged key.
    QTest::addColumn<int>("line");
    QTest::newRow("date and time in an unknown zone") << "datetime-unknown-zone.ini" << "Window/When" << 4;
    QTest::newRow("list of 2^31 entries") << "huge-list.ini" << "Cache/List" << 3;
}

void tst_IniFormat::damagedFilesSurvive()
{
    QFETCH(QString, fixture);
    QFETCH(QString, damagedKey);
    QFETCH(int, line);
    const QString cache = QStringLiteral("Cache");
    const QString start = QStringLiteral("AutoDownloadsStart");
    // Splits at the first slash: "Window/When" gives the group "Window" here and the name "When"
    // below.
    const QString damagedGroup = damagedKey.section(QLatin1Char('/'), 0, 0);
    const QString damagedName = damagedKey.section(QLatin1Char('/'), 1);
    LogCapture log;
    log.Text();

    // Written through: the readable key reads, the damaged one is absent,
    // the file can be written and keeps what was readable.
    const QString prefs = CopyOf(kFixtures + fixture);
    {
        IniFile file(prefs);
        QCOMPARE(Value(file, cache, start), QStringLiteral("16:30"));
        // An empty text would not do here: the skipped key must not exist at all.
        QCOMPARE(Value(file, damagedGroup, damagedName), QStringLiteral("<absent>"));
        file.SetKeyValue(cache, QStringLiteral("New"), QStringLiteral("n"));
    }
    const QString written = CopyOf(prefs);
    QCOMPARE(Value(IniFile(written), cache, start), QStringLiteral("16:30"));
    QCOMPARE(Value(IniFile(written), cache, QStringLiteral("New")), QStringLiteral("n"));
    // The damaged value is not carried over into the written file, so the next read has nothing
    // left to complain about.
    QVERIFY(!ReadFile(written).contains("@Variant") && !ReadFile(written).contains("@DateTime"));
    const QString text = log.Text();
    // The message must name the file that was damaged, its line and the full key, so that the
    // user's file can be found from the log alone.
    QVERIFY2(text.contains(QStringLiteral("|30|Warning|IniFormat::Read|%1, line %2: the value of key \"%3\" is a "
                                          "serialized object, which is not read; key skipped")
                               .arg(prefs)
                               .arg(line)
                               .arg(damagedKey)),
             qPrintable(text));

    // Held in memory and written back in one step.
    const QString edited = CopyOf(kFixtures + fixture);
    SettingsIniFile memory;
    // A skipped line does not make the read fail.
    QVERIFY(memory.ReadFile(edited));
    QCOMPARE(Value(memory, cache, start), QStringLiteral("16:30"));
    memory.SetKeyValue(cache, start, QStringLiteral("17:00"));
    // Written over the file it was read from, then checked through a copy.
    QVERIFY(memory.WriteFile(edited));
    QCOMPARE(Value(IniFile(CopyOf(edited)), cache, start), QStringLiteral("17:00"));

    // Folded into another file, and another file folded into it.
    const QString target = NewPath();
    QVERIFY(WriteFile(target, "[App]\nVersion=1\n"));
    {
        IniFile file(target);
        // The named group is App, yet the fixture's Cache key must arrive in the target as well.
        QVERIFY(file.Merge(CopyOf(kFixtures + fixture), QStringLiteral("App")));
    }
    QCOMPARE(Value(IniFile(CopyOf(target)), cache, start), QStringLiteral("16:30"));
    const QString into = CopyOf(kFixtures + fixture);
    {
        IniFile file(into);
        // Now the damaged file is the one merged into. The source already holds the result of the
        // merge above, so App/Version has been through both.
        QVERIFY(file.Merge(target, QStringLiteral("App")));
    }
    QCOMPARE(Value(IniFile(CopyOf(into)), QStringLiteral("App"), QStringLiteral("Version")), QStringLiteral("1"));
}

QTEST_GUILESS_MAIN(tst_IniFormat)
#include "tst_IniFormat.moc"
