// The identification of a checked card (ReadDeviceIdentification on a real
// image, without the check) and the vehicle brand: the files and folders
// that decide the result, what is stored and under which key, the bounded
// reads, the unmount on every way out; the brand file and the brand match as
// tables.
#include "DeviceNavInDashV3.h"
#include "HostileXml.h"
#include "ManagerHarness.h"
#include "RemovableStorageInfo.h"
#include "UnitCard.h"

#include <QtTest>

using CardChange = std::function<void(QMap<QString, QByteArray>&)>;
// Lets a QVariant hold the function, which QTest::addColumn and QFETCH need. A row can then carry
// an edit of the standard file set instead of a whole set of its own.
Q_DECLARE_METATYPE(CardChange)

class tst_CardIdentification : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void identification_data();
    void identification();
    void alreadyIdentifiedCardIsNotRead();
    void interruptionBeforeTheMount();
    void brandFile_data();
    void brandFile();
    void hostileBrandFiles_data();
    void hostileBrandFiles();
    void brandMatch_data();
    void brandMatch();
    void vehicleFragment_data();
    void vehicleFragment();
    void cleanup();

private:
    std::unique_ptr<ManagerHarness> iHarness;
    // One folder serves every test of the class, so each card, file or root placed in it needs a
    // name of its own.
    CardImageFixture iFixture;
    // Counts up across tests and data rows and is never set back; the number goes into names such
    // as "ident3" or "brand12.xml", so no row meets files left by an earlier one.
    int iRound = 0;
};

void tst_CardIdentification::initTestCase()
{
    iHarness.reset(new ManagerHarness);
}

// QtTest calls this after each data row, not just after each test function, so the mount count is
// checked for every way out of ReadDeviceIdentification that the rows take.
void tst_CardIdentification::cleanup()
{
    QCOMPARE(ManagerHarness::MountedVolumes(), 0);
    // The store is a singleton and the rows share the MUID UNIT42AB. Without the clearing, a row
    // that expects nothing stored would find the values of the row before.
    DeviceStatusInlineServer::GetInstance()->Clear();
    // brandMatch replaces the supported brands with its own list; the other tests count on
    // "Kestrin" being supported.
    DeviceStatusInlineServer::GetInstance()->SetSupportedBrands(QStringLiteral("CK"), {QStringLiteral("Kestrin")});
}

// A row edits the files of an identifiable unit and names what follows. Result 1 means identified,
// 2 means the card was read but the unit is not identified. "stored" is a column apart from the
// result because a card without a usable status id is kept in the store and still gives 2.
void tst_CardIdentification::identification_data()
{
    QTest::addColumn<CardChange>("change");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("statusId");
    QTest::addColumn<bool>("personal");
    QTest::addColumn<QStringList>("lines");

    const QString unit = QStringLiteral("device/unit42ab/");
    const QString ident = QStringLiteral("NavDashManager::ReadDeviceIdentification|");
    // The three bytes "abc" are stored in Base64 as "YWJj", so the size in the log is 4, the
    // length of the encoded text and not of the file.
    QTest::newRow("all present")
        << CardChange([](QMap<QString, QByteArray>&) {}) << 1 << true << "YWJj" << true
        << QStringList{ident + "the rsid is AB12CD", ident + "MUID found: UNIT42AB", "Status.id size: 4"};
    // The MUID line is still expected: a missing version file does not stop the reading at once,
    // but it keeps everything out of the store.
    QTest::newRow("version.dat missing")
        << CardChange([](QMap<QString, QByteArray>& f) { f.remove(QStringLiteral("version.dat")); }) << 2 << false
        << "" << false << QStringList{"Unable to find version file 'ext", ident + "MUID found: UNIT42AB"};
    QTest::newRow("unit folder missing")
        << CardChange([unit](QMap<QString, QByteArray>& f) {
               // keys() returns a list of its own, so removing entries from the map inside the
               // loop does not disturb the iteration. "device/device.dat" does not begin with the
               // unit's prefix and stays, which leaves a MUID that points to a folder not on the
               // card.
               for (const QString& key : f.keys())
                   if (key.startsWith(unit))
                       f.remove(key);
           })
        << 2 << false << "" << false
        << QStringList{ident + "Not identified because the following folder is not found"};
    QTest::newRow("brand not supported")
        << CardChange([unit](QMap<QString, QByteArray>& f) {
               f[unit + "brand.xml"] = "<c><brand><vehicle brand=\"Norvan\"/></brand></c>";
           })
        << 2 << false << "" << false << QStringList{ident + "brand is Norvan"};
    // The rsid, the image name and the personal content are stored although the result is 2; only
    // the status id stays empty. The next row gives the same outcome for a file that is present
    // but has no bytes.
    QTest::newRow("statusid.enc missing")
        << CardChange([unit](QMap<QString, QByteArray>& f) { f.remove(unit + "statusid.enc"); }) << 2 << true << ""
        << true << QStringList{"File not found: ext", "Empty status.id file"};
    QTest::newRow("statusid.enc empty")
        << CardChange([unit](QMap<QString, QByteArray>& f) { f[unit + "statusid.enc"] = QByteArray(); }) << 2
        << true << "" << true << QStringList{"Empty status.id file"};
    // What remains is "personal/.hidden/", and a hidden folder does not count as personal content.
    // This switches off the personal content only; the unit is still identified. A missing
    // index.html in the next row does the same.
    QTest::newRow("personal folder with only a hidden folder")
        << CardChange([](QMap<QString, QByteArray>& f) { f.remove(QStringLiteral("personal/maps/")); }) << 1 << true
        << "YWJj" << false << QStringList{};
    QTest::newRow("no index.html")
        << CardChange([unit](QMap<QString, QByteArray>& f) { f.remove(unit + "personal/index.html"); }) << 1
        << true << "YWJj" << false << QStringList{};
    QTest::newRow("zero byte ends the MUID")
        << CardChange([](QMap<QString, QByteArray>& f) {
               // The length must be given: 8 characters, the zero byte and 4 more make 13. Built
               // from the literal alone, the array would end at the zero byte and "junk" would
               // never reach the card.
               f[QStringLiteral("device/device.dat")] = QByteArray("unit42ab\0junk", 13);
           })
        << 1 << true << "YWJj" << true << QStringList{ident + "MUID found: UNIT42AB"};
    QTest::newRow("brand.xml longer than 64 KiB is unreadable")
        << CardChange([unit](QMap<QString, QByteArray>& f) {
               // The supported brand stands at the very start and the 70000 filler bytes follow
               // it. A reader that took just the first 65536 bytes could still find "Kestrin"; the
               // expected result 2 shows that a file over the limit is refused whole.
               f[unit + "brand.xml"] = "<c><brand><vehicle brand=\"Kestrin\"/></brand><!--" + QByteArray(70000, 'x')
                                       + "--></c>";
           })
        << 2 << false << "" << false << QStringList{"is longer than 65536 bytes; not read."};
}

// Builds a real image for the row, reads it once through the manager, and then compares three
// things: the log, the manager's own device record and the store.
void tst_CardIdentification::identification()
{
    QFETCH(CardChange, change);
    QFETCH(int, result);
    QFETCH(bool, stored);
    QFETCH(QString, statusId);
    QFETCH(bool, personal);
    QFETCH(QStringList, lines);

    QMap<QString, QByteArray> files = UnitCard::Files();
    change(files);
    const QString card = UnitCard::Make(iFixture, files, QStringLiteral("ident%1").arg(++iRound));
    QVERIFY(!card.isEmpty());
    NavDashManager manager(UnitCard::Record(card), nullptr);
    RemovableStorageInfo info;
    // Text() hands over what was logged since the last call, so this call drops the lines of the
    // set-up and the next one returns those of the reading alone.
    iHarness->Log().Text();
    QCOMPARE(manager.ReadDeviceIdentification(info), result);
    const QString log = iHarness->Log().Text();
    for (const QString& line : lines)
        QVERIFY2(log.contains(line), qPrintable(line + QStringLiteral(" in\n") + log.right(4000)));

    const auto& record = static_cast<const DeviceNavInDashV3&>(manager.Device());
    DeviceStatusInlineServer* store = DeviceStatusInlineServer::GetInstance();
    // The card holds "unit42ab"; the record and the store use the upper-case form, and the store
    // is asked for that key below.
    QCOMPARE(QString::fromStdWString(record.MUID()), stored ? QStringLiteral("UNIT42AB") : QString());
    // Follows the result and not "stored": with statusid.enc missing the record has its MUID and
    // is still not identified.
    QCOMPARE(record.IsIdentified(), result == 1);
    QCOMPARE(store->GetRSID(QStringLiteral("UNIT42AB")), stored ? QStringLiteral("AB12CD") : QString());
    QCOMPARE(store->GetEXT3ImageName(QStringLiteral("UNIT42AB")), stored ? QStringLiteral("VORLIX.000") : QString());
    QCOMPARE(store->GetStatusId(QStringLiteral("UNIT42AB")), statusId);
    QCOMPARE(store->IsPersonalContentEnabled(record), personal);
    // Nothing under the MUID as the card writes it.
    QVERIFY(store->GetRSID(QStringLiteral("unit42ab")).isEmpty());
    if (!stored)
        QVERIFY(info.muid.isNull() || result == 2);
}

void tst_CardIdentification::alreadyIdentifiedCardIsNotRead()
{
    // The folder does not exist, so a result of 1 can come only from the flag set on the record
    // and not from reading a card.
    DeviceNavInDashV3 record = UnitCard::Record(iFixture.FilePath(QStringLiteral("nowhere")));
    record.SetIsIdentified(true);
    NavDashManager manager(record, nullptr);
    RemovableStorageInfo info;
    iHarness->Log().Text();
    QCOMPARE(manager.ReadDeviceIdentification(info), 1);
    QVERIFY(!iHarness->Log().Text().contains(QStringLiteral("Reading memory card")));
}

// The card is complete and would give 1 if it were read. The request comes before the call, so the
// expected 0, which differs from both 1 and 2, together with the absent mount line shows that the
// request is noticed before any volume is mounted.
void tst_CardIdentification::interruptionBeforeTheMount()
{
    const QString card = UnitCard::Make(iFixture, UnitCard::Files(), QStringLiteral("interrupted"));
    NavDashManager manager(UnitCard::Record(card), nullptr);
    QVERIFY(!manager.SetInterrupted());
    RemovableStorageInfo info;
    iHarness->Log().Text();
    QCOMPARE(manager.ReadDeviceIdentification(info), 0);
    const QString log = iHarness->Log().Text();
    QVERIFY(log.contains(QStringLiteral("|Warning|NavDashManager::ReadDeviceIdentification|ext3 thread exception "
                                        "Interrupted thrown")));
    QVERIFY(!log.contains(QStringLiteral("Mount '")));
}

// In the model and oem columns "-" means that the argument was left as the caller set it, because
// no vehicle was taken. An empty text means that a vehicle was taken but had no such attribute.
void tst_CardIdentification::brandFile_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("brand");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("oem");
    QTest::addColumn<bool>("invalid");

    QTest::newRow("vehicle in a brand section")
        << QByteArray("<r><brand><vehicle brand=\"Kestrin\" model=\"K5\" oem=\"KM\"/></brand></r>") << "Kestrin"
        << "K5" << "KM" << false;
    QTest::newRow("vehicle outside any brand section")
        << QByteArray("<r><vehicle brand=\"Kestrin\" model=\"K5\" oem=\"KM\"/></r>") << "" << "-" << "-" << false;
    // The first section has a wrong element name around a right one, the second a right one around
    // a wrong one; neither pair gives a brand.
    QTest::newRow("names differing in letter case")
        << QByteArray("<r><Brand><vehicle brand=\"Kestrin\"/></Brand><brand><Vehicle brand=\"K\"/></brand></r>")
        << "" << "-" << "-" << false;
    QTest::newRow("two sections: the last vehicle wins")
        << QByteArray("<r><brand><vehicle brand=\"A\" model=\"1\" oem=\"x\"/></brand>"
                      "<brand><vehicle brand=\"B\" model=\"2\" oem=\"y\"/></brand></r>")
        << "B" << "2" << "y" << false;
    QTest::newRow("no model attribute") << QByteArray("<r><brand><vehicle brand=\"A\" oem=\"x\"/></brand></r>") << "A"
                                        << "" << "x" << false;
    // The end of the inner empty element counts as the end of the section, so the vehicle after it
    // is taken as standing outside.
    QTest::newRow("nested brand closes the section")
        << QByteArray("<r><brand><brand/><vehicle brand=\"A\"/></brand></r>") << "" << "-" << "-" << false;
    // Elements are matched by their local name, whatever the prefix. For attributes the plain
    // "brand" counts, hence "B" and not "A".
    QTest::newRow("prefixed element counts, prefixed attribute does not")
        << QByteArray("<r xmlns:p=\"urn:x\"><p:brand><p:vehicle p:brand=\"A\" brand=\"B\"/></p:brand></r>") << "B"
        << "" << "" << false;
    // The values read before the break are kept and the file is still reported as invalid. Hostile
    // files differ here: they give no values at all.
    QTest::newRow("cut short: what was read stays")
        << QByteArray("<r><brand><vehicle brand=\"A\" model=\"1\" oem=\"x\"/></brand><broken") << "A" << "1" << "x"
        << true;
    QTest::newRow("empty file") << QByteArray() << "" << "-" << "-" << true;
    // Any well-formed document, a document type without an internal subset
    // included.
    QTest::newRow("with a document type")
        << QByteArray("<?xml version=\"1.0\"?>\n<!DOCTYPE r SYSTEM \"brand.dtd\">\n"
                      "<r><brand><vehicle brand=\"Kestrin\" model=\"K5\" oem=\"KM\"/></brand></r>")
        << "Kestrin" << "K5" << "KM" << false;
}

// ReadVehicleInfo takes a path, so the XML lies as a plain file in the fixture's folder and no
// image is made or mounted.
void tst_CardIdentification::brandFile()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, brand);
    QFETCH(QString, model);
    QFETCH(QString, oem);
    QFETCH(bool, invalid);

    const QString name = QStringLiteral("brand%1.xml").arg(++iRound);
    QVERIFY(CardImageFixture::Populate(iFixture.Path(), {{name, xml}}));
    NavDashManager manager(UnitCard::Record(iFixture.Path()), nullptr);
    // Preset to a mark that no row uses as a real value, so that "not touched" can be told from
    // "set to empty".
    QString readModel = QStringLiteral("-");
    QString readOem = QStringLiteral("-");
    iHarness->Log().Text();
    QCOMPARE(manager.ReadVehicleInfo(iFixture.FilePath(name), readModel, readOem), brand);
    QCOMPARE(readModel, model);
    QCOMPARE(readOem, oem);
    // Compares the presence of the warning with the column, so a well-formed file must also be
    // free of it.
    QCOMPARE(iHarness->Log().Text().contains(QStringLiteral("|Warning|NavDashManager::ReadVehicleInfo|Invalid XML file")),
             invalid);
}

// A hostile brand file (entities, an internal subset, nesting hidden by the
// encoding; sizes a card file may have) holding a vehicle before its hostile
// part is an invalid file: no brand is read.
void tst_CardIdentification::hostileBrandFiles_data()
{
    // The first text holds a complete vehicle and ends inside the start tag "<x"; the second
    // closes that element and the root. The brand could therefore be read before the hostile part
    // is reached.
    HostileXml::AddRows({"<r><brand><vehicle brand=\"Kestrin\" model=\"K5\" oem=\"KM\"/></brand><x", "</x></r>"}, 100);
}

void tst_CardIdentification::hostileBrandFiles()
{
    QFETCH(QByteArray, document);
    // Keeps the rows within the size limit for card files, so a refusal is due to the content and
    // not to the length.
    QVERIFY(document.size() <= NavDashManager::kMaxCardFileBytes);
    const QString name = QStringLiteral("brand%1.xml").arg(++iRound);
    QVERIFY(CardImageFixture::Populate(iFixture.Path(), {{name, document}}));
    NavDashManager manager(UnitCard::Record(iFixture.Path()), nullptr);
    QString model = QStringLiteral("-");
    QString oem = QStringLiteral("-");
    iHarness->Log().Text();
    QCOMPARE(manager.ReadVehicleInfo(iFixture.FilePath(name), model, oem), QString());
    // Both arguments still hold their "-": the vehicle that was complete before the hostile part
    // must not leak out through them.
    QCOMPARE(model + oem, QStringLiteral("--"));
    QVERIFY(
        iHarness->Log().Text().contains(QStringLiteral("|Warning|NavDashManager::ReadVehicleInfo|Invalid XML file")));
}

// The rule the rows pin down: a brand matches if it contains one of the supported entries, letter
// case aside. "New Kestrin Motors" contains "Kestrin", but "Kest" does not, as the test does not
// run the other way round.
void tst_CardIdentification::brandMatch_data()
{
    QTest::addColumn<QString>("cardBrand");
    QTest::addColumn<QStringList>("supported");
    QTest::addColumn<bool>("fileOnCard");
    QTest::addColumn<bool>("matches");

    const QStringList kestrin{QStringLiteral("Kestrin")};
    QTest::newRow("equal") << "Kestrin" << kestrin << true << true;
    QTest::newRow("other letter case") << "KESTRIN" << kestrin << true << true;
    QTest::newRow("held in a longer name") << "New Kestrin Motors" << kestrin << true << true;
    QTest::newRow("a shorter piece of it") << "Kest" << kestrin << true << false;
    QTest::newRow("second entry of the list") << "Norvan" << QStringList{"Kestrin", "norvan"} << true << true;
    // An empty text is contained in every text, so one empty entry in the list admits all brands,
    // while an empty list admits none.
    QTest::newRow("empty entry matches any brand") << "Norvan" << QStringList{""} << true << true;
    QTest::newRow("no supported brands") << "Kestrin" << QStringList{} << true << false;
    QTest::newRow("no brand file on the card") << "Kestrin" << kestrin << false << false;
}

void tst_CardIdentification::brandMatch()
{
    QFETCH(QString, cardBrand);
    QFETCH(QStringList, supported);
    QFETCH(bool, fileOnCard);
    QFETCH(bool, matches);

    const QString root = iFixture.FilePath(QStringLiteral("match%1").arg(++iRound));
    // The unit's folder is made in every row, so in the row without a brand file nothing but the
    // file itself is missing.
    QVERIFY(QDir().mkpath(root + QStringLiteral("/device/unit42ab")));
    if (fileOnCard) {
        QVERIFY(CardImageFixture::Populate(root, {{QStringLiteral("device/unit42ab/brand.xml"),
                                                    "<r><brand><vehicle brand=\"" + cardBrand.toUtf8()
                                                        + "\"/></brand></r>"}}));
    }
    DeviceStatusInlineServer::GetInstance()->SetSupportedBrands(QStringLiteral("CK"), supported);
    NavDashManager manager(UnitCard::Record(root), nullptr);
    // The brand read from the card, and the brand handed in.
    QCOMPARE(manager.IsDeviceBrandMatching(QStringLiteral("unit42ab"), root, QString()), matches);
    // The same answer is expected with the brand handed in. In the row without a brand file that
    // is still false, so a brand from the caller does not replace the file on the card.
    QCOMPARE(manager.IsDeviceBrandMatching(QStringLiteral("unit42ab"), root, cardBrand), matches);
}

// The fragment starts with a line break, and attributes with empty values are written out, not
// left away.
void tst_CardIdentification::vehicleFragment_data()
{
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("fragment");
    QTest::newRow("empty values") << QStringList{"", "", ""} << "\n<vehicle brand=\"\" model=\"\" oem=\"\"/>";
    QTest::newRow("quote and ampersand") << QStringList{"A\"B", "C&D", "<E>"}
                                         << "\n<vehicle brand=\"A&quot;B\" model=\"C&amp;D\" oem=\"&lt;E&gt;\"/>";
}

void tst_CardIdentification::vehicleFragment()
{
    QFETCH(QStringList, values);
    QFETCH(QString, fragment);
    NavDashManager manager(UnitCard::Record(iFixture.Path()), nullptr);
    const QString text = manager.CreateXMLData(values.at(0), values.at(1), values.at(2));
    QCOMPARE(text, fragment);
    // Reads the model back out of the fragment: "C&amp;D" must come back as "C&D", so writer and
    // reader have to agree on the escaping.
    QCOMPARE(DeviceStatusInlineServer::GetInstance()->GetVehicleModel(text), values.at(1));
}

// The tests need no GUI, just a core application. The moc include after it is required because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_CardIdentification)
#include "tst_CardIdentification.moc"
