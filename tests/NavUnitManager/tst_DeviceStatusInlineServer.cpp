/*
 * Qt Test cases for DeviceStatusInlineServer, a single shared store that keeps a set of
 * DeviceProperty nodes and a time of last change for each key. The store is held by a
 * SingletonHook, installed before the cases run and deleted at their end, and it is cleared before
 * each case because they all share it. Cases write through the typed accessors or SetProperty,
 * then read back through the getters, the raw nodes or the change time. Others cover which keys
 * are refused and how texts are read as flags, version parts and vehicle XML.
 */
#include "DeviceNav.h"
#include "DeviceStatusInlineServer.h"
#include "HookedSingleton.h"
#include "HostileXml.h"
#include "LogCapture.h"
#include "SingletonHook.h"

#include <QtTest>

#include <functional>

// Lets QTest::addColumn and QFETCH carry a DeviceProperty in a data row. It has to stand outside
// any namespace and before the first such use.
Q_DECLARE_METATYPE(DeviceProperty)
#include <memory>

namespace
{
// The record holds its id in lower case, while the store files it under kUpper. Cases that write
// with kLower and read with kUpper therefore rely on the conversion in GetMUID.
const DeviceNav kLower(L"abc123", L"//7E2D//564C//abc123", 0x7E2D, 0x564C);
const QString kUpper = QStringLiteral("ABC123");

DeviceStatusInlineServer* Store()
{
    return DeviceStatusInlineServer::GetInstance();
}

// Reads the raw node under a key, past the typed getters, so that its name, kind and value type
// can be checked. If nothing is stored, the returned node has an empty name.
DeviceProperty Stored(const QString& aKey, const QString& aName)
{
    return Store()->GetProperty(aKey, QString(), aName);
}

// Waits until the clock has moved past the time.
void PassTime(const QDateTime& aTime)
{
    // Two writes within one clock tick would get equal times, and a change could not be told from
    // no change. QTRY_VERIFY polls until the clock has moved on; if it times out, only this helper
    // returns and the case goes on.
    QTRY_VERIFY(QDateTime::currentDateTime() > aTime);
}
} // namespace

class tst_DeviceStatusInlineServer : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls initTestCase once at the start, init before every case and every data row, and
    // cleanupTestCase once at the end. A slot ending in _data supplies the rows for the slot it is
    // named after.
    void initTestCase();
    void init();
    void cleanupTestCase();
    void singleInstanceInHook();
    void changeRuleKeepsTimeForSameValue();
    void kindOrTypeChangeCountsAsChange_data();
    void kindOrTypeChangeCountsAsChange();
    void keysFromRecordsAndTexts();
    void malformedKeysAreRefused_data();
    void malformedKeysAreRefused();
    void clearEmptiesEverything();
    void storeThroughMissingPath();
    void typedAccessorsUseTheirNamesAndKinds();
    void boolTextReading_data();
    void boolTextReading();
    void versionParts_data();
    void versionParts();
    void vehicleAttributes_data();
    void vehicleAttributes();
    void vehicleLogLines();
    void hostileVehicles_data();
    void hostileVehicles();

private:
    // Owns the hook, and through it the store's lifetime, so Store() may be used only while this
    // is set.
    std::unique_ptr<SingletonHook> iHook;
    std::unique_ptr<LogCapture> iLog;
};

void tst_DeviceStatusInlineServer::initTestCase()
{
    iHook.reset(new SingletonHook);
    // InstallHook gets a bare pointer and iHook stays the owner. This must come before the first
    // call to Store(), since the hook is what later deletes the store.
    HookedSingleton::InstallHook(iHook.get());
    iLog.reset(new LogCapture);
}

// Also runs between the rows of a data-driven case, so each row starts without entries or change
// times from the row before.
void tst_DeviceStatusInlineServer::init()
{
    Store()->Clear();
}

// The log capture is left in place, so it still exists while the store is being deleted.
void tst_DeviceStatusInlineServer::cleanupTestCase()
{
    // The hook's end deletes the store.
    iHook.reset();
}

void tst_DeviceStatusInlineServer::singleInstanceInHook()
{
    DeviceStatusInlineServer* store = Store();
    QCOMPARE(Store(), store);
    // The hook finds the store under this name. The cast makes both sides the same base pointer
    // type, so the comparison is of one address.
    QCOMPARE(iHook->GetInstance(QStringLiteral("CaretakerApplication")), static_cast<ICaretakerInstance*>(store));
}

void tst_DeviceStatusInlineServer::changeRuleKeepsTimeForSameValue()
{
    // A key without an entry has an invalid time, which is how the cases here test whether an
    // entry exists.
    QVERIFY(!Store()->GetLastModified(kUpper).isValid());
    Store()->SetIPAddress(kLower, QStringLiteral("169.254.255.1"));
    const QDateTime first = Store()->GetLastModified(kUpper);
    QVERIFY(first.isValid());
    QCOMPARE(first.timeSpec(), Qt::LocalTime);

    PassTime(first);
    Store()->SetIPAddress(kLower, QStringLiteral("169.254.255.1"));
    // The getter would already answer false, but nothing was stored yet. A first write of false is
    // therefore a change and moves the time, which the repeated address just above does not.
    Store()->SetRescueMode(kLower, false);
    const QDateTime second = Store()->GetLastModified(kUpper);
    QVERIFY(second > first);

    // Setting every value to what it holds keeps the time.
    PassTime(second);
    Store()->SetIPAddress(kLower, QStringLiteral("169.254.255.1"));
    Store()->SetRescueMode(kLower, false);
    // Both values are written again unchanged, so the time must be exactly the earlier one, not
    // merely close to it.
    QCOMPARE(Store()->GetLastModified(kUpper), second);

    Store()->SetIPAddress(kLower, QStringLiteral("169.254.255.5"));
    QVERIFY(Store()->GetLastModified(kUpper) > second);
}

// Two properties count as the same only if the kind, the type inside the QVariant and the value
// all agree. The rows pair values that read alike as text but differ in one of the first two.
void tst_DeviceStatusInlineServer::kindOrTypeChangeCountsAsChange_data()
{
    QTest::addColumn<DeviceProperty>("before");
    QTest::addColumn<DeviceProperty>("after");
    QTest::addColumn<bool>("changed");

    const QString name = QStringLiteral("flag");
    QTest::newRow("same text") << DeviceProperty(name, QStringLiteral("true"))
                               << DeviceProperty(name, QStringLiteral("true")) << false;
    QTest::newRow("same bool") << DeviceProperty(name, QVariant(true)) << DeviceProperty(name, QVariant(true)) << false;
    QTest::newRow("text true, bool true") << DeviceProperty(name, QStringLiteral("true"))
                                          << DeviceProperty(name, QVariant(true)) << true;
    // Both are of the variant kind and both read as "true"; only the type inside differs, text
    // against bool. A comparison that converts one side to the other's type would miss this
    // change.
    QTest::newRow("text as variant, bool true")
        << DeviceProperty(name, QVariant(QStringLiteral("true"))) << DeviceProperty(name, QVariant(true)) << true;
    QTest::newRow("number as text, number") << DeviceProperty(name, QVariant(QStringLiteral("1")))
                                            << DeviceProperty(name, QVariant(1)) << true;
    QTest::newRow("same list") << DeviceProperty(name, QVariant(QStringList{"Kestrin"}))
                               << DeviceProperty(name, QVariant(QStringList{"Kestrin"})) << false;
}

void tst_DeviceStatusInlineServer::kindOrTypeChangeCountsAsChange()
{
    QFETCH(DeviceProperty, before);
    QFETCH(DeviceProperty, after);
    QFETCH(bool, changed);

    // The store is empty at this point, so this write always makes the entry and sets the time
    // that the second write is measured against.
    Store()->SetProperty(kUpper, QString(), before);
    const QDateTime first = Store()->GetLastModified(kUpper);
    PassTime(first);
    Store()->SetProperty(kUpper, QString(), after);
    QCOMPARE(Store()->GetLastModified(kUpper) != first, changed);
    const DeviceProperty now = Stored(kUpper, QStringLiteral("flag"));
    QCOMPARE(now.GetType(), changed ? after.GetType() : before.GetType());
    // Shows that the changed node really replaced the old one: in the row "number as text, number"
    // the stored type must end as int, although "1" and 1 look the same in print.
    QCOMPARE(now.GetValue().userType(), changed ? after.GetValue().userType() : before.GetValue().userType());
}

// A device record is upper-cased to get its key, while a key given as text is used exactly as it
// stands. "abc123" as text and the record kLower thus name two different entries.
void tst_DeviceStatusInlineServer::keysFromRecordsAndTexts()
{
    QCOMPARE(DeviceStatusInlineServer::GetMUID(kLower), kUpper);
    Store()->SetStatusId(kLower, QStringLiteral("status-7"));
    QCOMPARE(Store()->GetStatusId(kUpper), QStringLiteral("status-7"));
    // The status was stored through the record, so it sits under "ABC123", and the lower-case text
    // finds nothing.
    QVERIFY(Store()->GetStatusId(QStringLiteral("abc123")).isEmpty());
    QCOMPARE(Store()->GetProperty(kLower, QString(), QStringLiteral("statusid")).GetString(),
             QStringLiteral("status-7"));

    // A lower-case text is a valid key of its own.
    Store()->SetRSID(QStringLiteral("abc123"), QStringLiteral("r1"));
    QCOMPARE(Store()->GetRSID(QStringLiteral("abc123")), QStringLiteral("r1"));
    QVERIFY(Store()->GetRSID(kUpper).isEmpty());
}

// Each row is sent in by one of the two routes: as the id of a device record, which is
// upper-cased, or as a key text, which is not.
void tst_DeviceStatusInlineServer::malformedKeysAreRefused_data()
{
    QTest::addColumn<QString>("muid");
    QTest::addColumn<bool>("asRecord");
    QTest::newRow("empty record") << "" << true;
    QTest::newRow("empty text") << "" << false;
    QTest::newRow("hyphen") << "AB-12" << false;
    QTest::newRow("path") << "../../etc" << true;
    // Guards against a pattern check whose end anchor also matches just before a final line break;
    // such a check would let this key through.
    QTest::newRow("line feed") << "ABC\n" << false;
    // Upper-casing turns this one character into "SS", which would pass as a key of plain letters.
    // The row holds only if the refusal does not rest on the upper-cased text alone.
    QTest::newRow("sharp s upper-cases to SS") << QStringLiteral("\u00DF") << true;
    // The accented character is a letter in Unicode terms, so a test for letters in general would
    // accept it; keys must be refused here all the same.
    QTest::newRow("accented") << QStringLiteral("\u00E9T1") << true;
}

void tst_DeviceStatusInlineServer::malformedKeysAreRefused()
{
    QFETCH(QString, muid);
    QFETCH(bool, asRecord);
    const DeviceNav device(muid.toStdWString(), L"//7E2D//564C//X", 0x7E2D, 0x564C);
    // Reads off what earlier rows logged, so that the warning looked for at the end belongs to
    // this row.
    iLog->Text();
    if (asRecord)
        Store()->SetIPAddress(device, QStringLiteral("169.254.255.1"));
    else
        Store()->SetRSID(muid, QStringLiteral("r"));
    // A refused write must leave no entry behind, neither under the text as given nor, on the next
    // line, under the key made from the record.
    QVERIFY(!Store()->GetLastModified(muid).isValid());
    QVERIFY(!Store()->GetLastModified(DeviceStatusInlineServer::GetMUID(device)).isValid());
    QVERIFY(Store()->GetIPAddress(device).isEmpty());
    QVERIFY(Store()->GetRSID(muid).isEmpty());
    // The refusal is reported only through the log; the setters return nothing to the caller here.
    QVERIFY(iLog->Text().contains("|Warning|DeviceStatusInlineServer::SetProperty|Refusing key"));
}

// Fills both sorts of entry first: one for a device and the one under "CK", where settings such as
// DisableDevicePing are kept that take no device.
void tst_DeviceStatusInlineServer::clearEmptiesEverything()
{
    Store()->SetVehicleInfo(kLower, QStringLiteral("<vehicle brand=\"Kestrin\"/>"));
    Store()->SetDisableDevicePing(true);
    Store()->Clear();
    QVERIFY(Store()->GetVehicleInfo(kLower).isEmpty());
    // With the "CK" entry gone, the flag falls back to false, its value when nothing is stored.
    QVERIFY(!Store()->DisableDevicePing());
    QVERIFY(!Store()->GetLastModified(kUpper).isValid());
    QVERIFY(!Store()->GetLastModified(QStringLiteral("CK")).isValid());
}

void tst_DeviceStatusInlineServer::storeThroughMissingPath()
{
    iLog->Text();
    // A valid time shows only that a key has been written to, not that a property is there. A
    // caller must look for the property itself.
    Store()->SetProperty(kUpper, QStringLiteral("nowhere"), DeviceProperty(QStringLiteral("x"), QStringLiteral("y")));
    // The entry is made and stamped; the property is not stored.
    QVERIFY(Store()->GetLastModified(kUpper).isValid());
    QVERIFY(Stored(kUpper, QStringLiteral("x")).GetName().isEmpty());
    QVERIFY(iLog->Text().contains(
        "|Information|DeviceStatus::SetProperty|property not found at \"nowhere\" with name \"x\""));
}

// Each fact is written with its setter and then read twice, once raw under its stored name and
// once with its getter. This catches a setter and getter that agree with each other but use
// another name or kind than the table says.
void tst_DeviceStatusInlineServer::typedAccessorsUseTheirNamesAndKinds()
{
    // One row per fact: its name, the kind it is stored with, how it is set
    // to a value and read back, the value written and what the store holds.
    struct Fact
    {
        const char* name;
        QString key;
        // Flags can be stored either way: "rescue" is the text "true" under the string kind, while
        // "Identified" is a real bool under the variant kind.
        DevicePropertyType kind;
        std::function<void()> set;
        // In the "Identified" row this returns an invalid QVariant, as do expected and fresh, so
        // that row tests only what is stored.
        std::function<QVariant()> get;
        QVariant expected;  // what the getter returns after set
        QVariant fresh;     // what the getter returns before
        // Kept apart from expected because the two can differ in type: for "rescue" the getter
        // gives bool true while the store holds the text "true".
        QVariant stored;    // the stored value
    };
    DeviceStatusInlineServer* s = Store();
    const DeviceNav& d = kLower;
    const QString m = kUpper;
    const QString ck = QStringLiteral("CK");
    const QString t = QStringLiteral("text");
    // The length is given because these are raw bytes, not text that ends at a zero.
    const QByteArray b("\x01\x02", 2);
    const QVariant no(false);
    // A null QString compares equal to an empty one, so this matches a getter that returns either.
    const QVariant empty(QString{});
    const QVariant noBytes(QByteArray{});
    const QVariant yes(true);
    const QVariant yesText(QStringLiteral("true"));
    const auto P = PropertyTypeString;
    const auto V = PropertyTypeVariant;

    // The lambdas capture the locals above by reference, which holds because they run only in the
    // loop below, within this call. Names must be spelled exactly as stored, since lookups are
    // case-sensitive: "DeviceType" but "rescue".
    const QList<Fact> facts = {
        {"ipaddress", m, P, [&] { s->SetIPAddress(d, t); }, [&] { return QVariant(s->GetIPAddress(d)); }, t, empty, t},
        {"rescue", m, P, [&] { s->SetRescueMode(d, true); }, [&] { return QVariant(s->IsInRescueMode(d)); }, yes, no, yesText},
        {"pcmi", m, P, [&] { s->SetPersonalContentEnabled(d, true); }, [&] { return QVariant(s->IsPersonalContentEnabled(d)); }, yes, no, yesText},
        {"findupdates", m, P, [&] { s->SetFindUpdatesEnabled(d, true); }, [&] { return QVariant(s->IsFindUpdatesEnabled(d)); }, yes, no, yesText},
        {"TestTOKR500", m, P, [&] { s->SetReport500Error(d, true); }, [&] { return QVariant(s->Report500Error(d)); }, yes, no, yesText},
        {"vehicle", m, P, [&] { s->SetVehicleInfo(d, t); }, [&] { return QVariant(s->GetVehicleInfo(d)); }, t, empty, t},
        {"devicestatuschanged", m, P, [&] { s->SetDeviceStatusChanged(d, t); }, [&] { return QVariant(s->GetDeviceStatusChanged(d)); }, t, empty, t},
        {"devicestatusuploaddate", m, P, [&] { s->SetDeviceStatusUploadDate(m, t); }, [&] { return QVariant(s->GetDeviceStatusUploadDate(m)); }, t, empty, t},
        {"statusid", m, P, [&] { s->SetStatusId(d, t); }, [&] { return QVariant(s->GetStatusId(m)); }, t, empty, t},
        {"rsid", m, P, [&] { s->SetRSID(m, t); }, [&] { return QVariant(s->GetRSID(m)); }, t, empty, t},
        {"freespacememorycard", m, P, [&] { s->SetFreeSpaceMemoryCard(m, t); }, [&] { return QVariant(s->GetFreeSpaceMemoryCard(m)); }, t, empty, t},
        {"pndsoftwareversion", m, P, [&] { s->PNDSoftwareVersion(m, t); }, [&] { return QVariant(s->PNDSoftwareVersion(m)); }, t, empty, t},
        {"encryptedjobschanged", m, P, [&] { s->SetEncryptedJobsChanged(m, true); }, [&] { return QVariant(s->HasEncryptedJobsChanged(m)); }, yes, no, yesText},
        {"ext3imagename", m, P, [&] { s->SetEXT3ImageName(m, t); }, [&] { return QVariant(s->GetEXT3ImageName(m)); }, t, empty, t},
        {"devicecertificate", m, V, [&] { s->SetDeviceCertificate(m, b); }, [&] { return QVariant(s->GetDeviceCertificate(m)); }, b, noBytes, b},
        {"deviceprivatekey", m, V, [&] { s->SetDevicePrivateKey(m, b); }, [&] { return QVariant(s->GetDevicePrivateKey(m)); }, b, noBytes, b},
        {"authorizationtoken", m, V, [&] { s->SetAuthorizationToken(m, b); }, [&] { return QVariant(s->GetAuthorizationToken(m)); }, b, noBytes, b},
        {"name", m, P, [&] { s->SetDeviceModelName(m, t); }, [&] { return QVariant(s->GetDeviceModelName(m)); }, t, empty, t},
        {"DeviceType", m, P, [&] { s->SetDeviceType(m, t); }, [&] { return QVariant(s->GetDeviceType(m)); }, t, empty, t},
        {"SerialPrefix", m, P, [&] { s->SetSerialPrefix(m, t); }, [&] { return QVariant(s->GetSerialPrefix(m)); }, t, empty, t},
        {"ScreenHeight", m, P, [&] { s->SetScreenHeight(m, t); }, [&] { return QVariant(s->GetScreenHeight(m)); }, t, empty, t},
        {"ScreenWidth", m, P, [&] { s->SetScreenWidth(m, t); }, [&] { return QVariant(s->GetScreenWidth(m)); }, t, empty, t},
        {"MaxNumberInstallLocations", m, P, [&] { s->SetMaxNumberInstallLocations(m, t); }, [&] { return QVariant(s->GetMaxNumberInstallLocations(m)); }, t, empty, t},
        {"NavBasePlatformID", m, P, [&] { s->SetNavBasePlatformID(m, t); }, [&] { return QVariant(s->GetNavBasePlatformID(m)); }, t, empty, t},
        {"FamilyName", m, P, [&] { s->SetFamilyName(m, t); }, [&] { return QVariant(s->GetFamilyName(m)); }, t, empty, t},
        {"ImagesFileName", m, P, [&] { s->SetImagesFileName(m, t); }, [&] { return QVariant(s->GetImagesFileName(m)); }, t, empty, t},
        {"userid", m, P, [&] { s->SetUserId(m, t); }, [&] { return QVariant(s->GetUserId(m)); }, t, empty, t},
        {"deviceproductgroup", m, V, [&] { s->SetDeviceProductGroup(d, 0x564C); }, [&] { return QVariant(s->GetDeviceProductGroup(d)); }, 0x564C, 0, 0x564C},
        {"canignorefailures", m, P, [&] { s->SetCanIgnoreFailures(m, true); }, [&] { return QVariant(s->CanIgnoreFailures(m)); }, yes, no, yesText},
        {"canceldownloads", m, P, [&] { s->SetCancelDownloadsSupported(d, true); }, [&] { return QVariant(s->IsCancelDownloadsSupported(m)); }, yes, no, yesText},
        {"deviceenvironment", m, P, [&] { s->SetDeviceEnvironment(d, t); }, [&] { return QVariant(s->GetDeviceEnvironment(d)); }, t, empty, t},
        // Holds NOT-production, whatever its name says.
        {"isproductionenvironment", m, P, [&] { s->SetIsNotProductionEnvironment(m, true); }, [&] { return QVariant(s->IsNotProductionEnvironment(m)); }, yes, no, yesText},
        {"ReportPNDUnresponsiveToStats", m, V, [&] { s->SetReportPNDUnresponsiveToStats(d, true); }, [&] { return QVariant(s->ReportPNDUnresponsiveToStats(d)); }, yes, no, yes},
        {"Identified", m, V, [&] { s->SetIdentified(m, true); }, [&] { return QVariant(); }, QVariant(), QVariant(), yes},
        {"DisableDevicePing", ck, P, [&] { s->SetDisableDevicePing(true); }, [&] { return QVariant(s->DisableDevicePing()); }, yes, no, yesText},
        {"supportedbrands", ck, V, [&] { s->SetSupportedBrands(ck, {"Kestrin"}); }, [&] { return QVariant(s->GetSupportedBrands(ck)); }, QStringList{"Kestrin"}, QStringList{}, QStringList{"Kestrin"}},
    };

    for (const Fact& fact : facts) {
        // Without this, the previous fact's entry would still be there, and both the check for the
        // fresh value and the last check of the loop would be disturbed.
        s->Clear();
        // Named in each failure message, as the loop gives no other sign of which fact failed. It
        // is a local because constData points into it.
        const QByteArray what = QByteArray("fact ") + fact.name;
        QVERIFY2(fact.get() == fact.fresh, what.constData());
        fact.set();
        // Read under the raw name from the table, so a setter that stores under any other name
        // gives a node with an empty name and fails next.
        const DeviceProperty stored = Stored(fact.key, QString::fromLatin1(fact.name));
        QVERIFY2(stored.GetName() == QLatin1String(fact.name), what.constData());
        QVERIFY2(stored.GetType() == fact.kind, what.constData());
        // The type is compared along with the value because a QVariant comparison may convert:
        // bool true could pass for the text "true".
        QVERIFY2(stored.GetValue() == fact.stored && stored.GetValue().userType() == fact.stored.userType(),
                 what.constData());
        QVERIFY2(fact.get() == fact.expected, what.constData());
        // Exactly one fact was stored, in the entry of its key.
        QCOMPARE(s->GetLastModified(fact.key == ck ? m : ck).isValid(), false);
    }
}

// Only the word "true" counts, in any mix of capitals. Nothing is trimmed, and other usual
// spellings such as "1" or "yes" read as false.
void tst_DeviceStatusInlineServer::boolTextReading_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("value");
    QTest::newRow("true") << "true" << true;
    QTest::newRow("capitals") << "TRUE" << true;
    QTest::newRow("mixed") << "True" << true;
    QTest::newRow("one") << "1" << false;
    QTest::newRow("yes") << "yes" << false;
    QTest::newRow("leading blank") << " true" << false;
}

void tst_DeviceStatusInlineServer::boolTextReading()
{
    QFETCH(QString, text);
    QFETCH(bool, value);
    // Stores the text directly, since SetRescueMode takes a bool and could not put in spellings
    // like "TRUE" or " true".
    Store()->SetProperty(kLower, QString(), DeviceProperty(QStringLiteral("rescue"), text));
    QCOMPARE(Store()->IsInRescueMode(kLower), value);
}

// The parts are read only when the second character is a point; otherwise the answer is 1 and 0.
// "5.3" gives 5 and 3, but in "12.3" the second character is 2, so it gives 1 and 0.
void tst_DeviceStatusInlineServer::versionParts_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::newRow("digit point digit") << "5.3" << 5 << 3;
    QTest::newRow("empty") << "" << 1 << 0;
    QTest::newRow("two digits") << "12.3" << 1 << 0;
    // A part that is not a digit gives -1 for itself alone; the other part is still read, here as
    // 3.
    QTest::newRow("letter before point") << "a.3" << -1 << 3;
    QTest::newRow("letter after point") << "4.b" << 4 << -1;
    QTest::newRow("point elsewhere") << "45." << 1 << 0;
    // There is a point, but the second character is 4, so the defaults apply.
    QTest::newRow("point first") << ".45" << 1 << 0;
}

void tst_DeviceStatusInlineServer::versionParts()
{
    QFETCH(QString, version);
    QFETCH(int, major);
    QFETCH(int, minor);
    QCOMPARE(DeviceStatusInlineServer::GetVersionMajor(version), major);
    QCOMPARE(DeviceStatusInlineServer::GetVersionMinor(version), minor);
}

void tst_DeviceStatusInlineServer::vehicleAttributes_data()
{
    QTest::addColumn<QString>("vehicle");
    QTest::addColumn<QString>("brand");
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("kestrin");

    // The brand comes back with its capitals as written, while the test for Kestrin ignores case.
    QTest::newRow("one vehicle") << "<vehicle brand=\"kESTRIN\" model=\"K5\" oem=\"X\"/>" << "kESTRIN" << "K5" << true;
    QTest::newRow("no brand") << "<vehicle model=\"K5\"/>" << "" << "K5" << false;
    QTest::newRow("last vehicle wins")
        << "<v><vehicle brand=\"Other\"/><vehicle brand=\"Kestrin\" model=\"K7\"/></v>" << "Kestrin" << "K7" << true;
    // The text breaks off inside the second element. What was read before the error stands, so the
    // brand is still that of the first vehicle, which has no model.
    QTest::newRow("broken after a vehicle") << "<v><vehicle brand=\"Kestrin\"/><vehicle brand=" << "Kestrin" << ""
                                            << true;
    QTest::newRow("element name is case-sensitive") << "<Vehicle brand=\"Kestrin\"/>" << "" << "" << false;
    QTest::newRow("not XML") << "Kestrin" << "" << "" << false;
    QTest::newRow("missing") << "" << "" << "" << false;
}

void tst_DeviceStatusInlineServer::vehicleAttributes()
{
    QFETCH(QString, vehicle);
    QFETCH(QString, brand);
    QFETCH(QString, model);
    QFETCH(bool, kestrin);
    // These two getters work on the text handed to them, while IsKestrinDevice further down reads
    // the text stored for the device.
    QCOMPARE(Store()->GetVehicleBrand(vehicle), brand);
    QCOMPARE(Store()->GetVehicleModel(vehicle), model);
    // The row "missing" stores nothing, so its last check covers a device that has no vehicle text
    // at all.
    if (!vehicle.isEmpty())
        Store()->SetVehicleInfo(kLower, vehicle);
    QCOMPARE(Store()->IsKestrinDevice(kLower), kestrin);
}

void tst_DeviceStatusInlineServer::vehicleLogLines()
{
    iLog->Text();
    // An empty text causes two log lines: the notice that the value is empty and then the result
    // line with nothing after "is".
    QVERIFY(Store()->GetVehicleBrand(QString()).isEmpty());
    QCOMPARE(Store()->GetVehicleOEM(QStringLiteral("<vehicle oem=\"Maker\"/>")), QStringLiteral("Maker"));
    const QString log = iLog->Text();
    // The tag is matched letter for letter, so its spelling has to stay the same as in the logged
    // text.
    const QString tag = QStringLiteral("|Information|DeviceStatusInlineSever::GetAttributeFromVehicleInfo|");
    QVERIFY2(log.contains(tag + "Vehicle info value is empty"), qPrintable(log));
    // The line break right after "is " pins the result to empty; without it, the line that ends in
    // "Maker" would match as well.
    QVERIFY(log.contains(tag + "GetAttributeFromVehicleInfo theretval is \n"));
    QVERIFY(log.contains(tag + "GetAttributeFromVehicleInfo theretval is Maker\n"));
}

// A hostile vehicle description (entities, an internal subset, nesting hidden
// by the encoding) gives no brand, model or maker.
void tst_DeviceStatusInlineServer::hostileVehicles_data()
{
    // The vehicle element with all three attributes comes ahead of the inner x element. A reader
    // that kept what it had met so far, as in the row "broken after a vehicle", would return them
    // and fail.
    HostileXml::AddRows({"<vehicle brand=\"Kestrin\" model=\"M\" oem=\"Maker\"><x", "</x></vehicle>"});
}

void tst_DeviceStatusInlineServer::hostileVehicles()
{
    // The rows and this column are set up by HostileXml::AddRows, so the name here has to match
    // the one used there.
    QFETCH(QString, text);
    QCOMPARE(Store()->GetVehicleBrand(text), QString());
    QCOMPARE(Store()->GetVehicleModel(text), QString());
    QCOMPARE(Store()->GetVehicleOEM(text), QString());
}

// Makes a QCoreApplication and no GUI. The moc include has to follow because the test class, with
// its Q_OBJECT, is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_DeviceStatusInlineServer)
#include "tst_DeviceStatusInlineServer.moc"
