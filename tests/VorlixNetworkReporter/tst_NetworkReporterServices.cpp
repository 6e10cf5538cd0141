// The network-settings helper's look-ups of one service and its changes of
// one service (removal, in or out of use, refresh): on a fake store, what
// they read, write and commit and what they refuse; on NetworkManager's side,
// the nmcli commands each change becomes.
#include "FakeNetworkPreferences.h"
#include "MacPreferences.h"
#include "NmcliNetworkPreferences.h"
#include "PreferencesWriter.h"
#include "SCSchema.h"

#include <QtTest>

namespace {

// The fake store that also records refreshes.
class RefreshingStore : public FakeNetworkPreferences
{
public:
    // Succeeds every time and only notes the name, so whatever refreshConfiguration() refuses in
    // these tests was refused before the store was reached.
    bool RefreshInterface(const QString& aBSDName) override
    {
        refreshed << aBSDName;
        return true;
    }
    // Names in call order, one entry per call, so a refused refresh shows as a list that did not
    // grow.
    QStringList refreshed;
};

// One test's world: the fake store, the collected log lines and the two values a context asks for.
// Its lambdas capture "this", so a Setup must not be copied or moved and has to outlive each layer
// built from its Context().
struct Setup
{
    RefreshingStore store;
    QStringList lines;
    LogInformation log{[this](const QString& aLine) { lines << aLine; }};
    // 0 stands for the super-user. A test may change it after a writer was built, since the
    // context asks for it through a lambda.
    unsigned euid = 0;
    // Same notation as in the globalEntities rows, where 0x1040 is a system before 10.5 and 0x1050
    // is 10.5.
    int version = 0x1090;

    // Each service is given as id, interface and IPv4 method. A on en0 and B on en5 are both
    // listed in set "0", in that order, and each has its id as its visible name too.
    Setup()
    {
        store.stored = FakeNetworkPreferences::Stored({{QStringLiteral("A"), QStringLiteral("en0"), QStringLiteral("DHCP")},
                                                       {QStringLiteral("B"), QStringLiteral("en5"), QStringLiteral("DHCP")}});
    }
    // The lambdas read euid and version at the moment they are called, not when the context is
    // made, so later changes to the fields reach layers that already exist.
    PreferenceLayer::Context Context()
    {
        return PreferenceLayer::Context{store, log, [this] { return euid; }, [this] { return version; }};
    }
    // Drops the result of PathGetValue, so a missing path and an empty dictionary look alike to
    // the caller. A test that has to tell them apart asks store.stored itself.
    QVariantMap Stored(const QString& aPath)
    {
        QVariantMap value;
        store.stored.PathGetValue(aPath, value);
        return value;
    }
};

// nmcli played from a table of answers, recording every command.
struct ScriptedNmcli
{
    // Holds the reading commands too. Tests that check several steps clear it between them, so
    // that Changes() covers one step only.
    QList<QStringList> commands;
    // Answer to the listing command, one "uuid:type" per line. The wireless entry is there to be
    // left out by the store.
    QByteArray list = "u-a:802-3-ethernet\nu-b:802-3-ethernet\nu-w:802-11-wireless\n";
    // Answer to the other reading command: both connections in one text, each beginning at its
    // connection.id. u-a is on en0, automatic and in use; u-b is on en5, with fixed addresses and
    // out of use. No command changes this text, so a connection that was "modified" still reads as
    // before until a test edits it.
    QByteArray details = "connection.id:Wired\nconnection.uuid:u-a\nconnection.interface-name:en0\nipv4.method:auto\n"
                         "connection.autoconnect:yes\nipv4.addresses:\nipv4.gateway:\n"
                         "connection.id:Device link\nconnection.uuid:u-b\nconnection.interface-name:en5\n"
                         "ipv4.method:manual\nconnection.autoconnect:no\n"
                         "ipv4.addresses:169.254.255.2/16, 10.1.2.3/8\nipv4.gateway:169.254.255.1\n";

    // The returned function captures "this", so the script must outlive the store that holds it.
    // Both texts are looked up at each call, which lets a test change them between two steps.
    NmcliNetworkPreferences::Runner Runner()
    {
        return [this](const QStringList& aArguments) {
            commands << aArguments;
            NmcliNetworkPreferences::Output output;
            output.started = true;
            output.exitCode = 0;
            // This case has to come first: the listing command carries "show" as well, and would
            // otherwise be answered with the details.
            if (aArguments.contains(QStringLiteral("UUID,TYPE")))
                output.standardOutput = list;
            else if (aArguments.contains(QStringLiteral("show")))
                output.standardOutput = details;
            // Commands that change something end here with exit code 0 and no output, so a failing
            // nmcli is not played.
            return output;
        };
    }
    // The commands that change something (not the two reading ones).
    QList<QStringList> Changes() const
    {
        // Sorts by the whole argument "show", which both reading commands contain; what remains
        // keeps its order, and the tests compare that order.
        QList<QStringList> changes;
        for (const QStringList& command : commands) {
            if (!command.contains(QStringLiteral("show")))
                changes << command;
        }
        return changes;
    }
};

} // namespace

// Each test builds its own store, so the tests do not depend on one another's order. Qt Test finds
// them through the slots, and a slot ending in "_data" supplies the rows for the slot named before
// that ending.
class tst_NetworkReporterServices : public QObject
{
    Q_OBJECT

private slots:
    void lookups();
    void setEntitiesTogetherOrNot();
    void paths();
    void removalTakesEntryOrderAndService();
    void changesOnlyTheWritersOwnService_data();
    void changesOnlyTheWritersOwnService();
    void inAndOutOfUse();
    void refreshNeedsTheInterfacesService();
    void networkManagerReadsAddressesAndUse();
    void networkManagerCommands();
    void globalEntities_data();
    void globalEntities();
    void networkManagerKeepsGlobalAndAppleTalkEntities();
};

void tst_NetworkReporterServices::lookups()
{
    Setup setup;
    PreferencesWriter layer(setup.Context(), QStringLiteral("en5"));

    // An empty set id means the current set, here "0", so this line and the next look in the same
    // set.
    QVERIFY(layer.CheckServicePathExists(QString(), QStringLiteral("B")));
    QVERIFY(layer.CheckServicePathExists(QStringLiteral("0"), QStringLiteral("A")));
    QVERIFY(!layer.CheckServicePathExists(QString(), QStringLiteral("X")));
    // An id is taken as one name and not as a piece of a path: this one ends in the id of a real
    // service and is still not found.
    QVERIFY(!layer.CheckServicePathExists(QString(), QStringLiteral("../../NetworkServices/B")));

    QString name;
    QCOMPARE(layer.GetSCCopyUserVisibleNameOfService(QString(), QStringLiteral("B"), name), 0);
    QCOMPARE(name, QStringLiteral("B"));
    QCOMPARE(layer.GetSCCopyUserVisibleNameOfService(QString(), QStringLiteral("X"), name), PreferenceLayer::kStatusMissing);
    // The name held "B" from the call before, so this shows that a failed look-up empties its
    // result instead of leaving the old value.
    QVERIFY(name.isEmpty());

    QVariantMap entity;
    QCOMPARE(layer.GetSCCopyIPv4ofService(QString(), QStringLiteral("A"), entity), 0);
    QCOMPARE(entity.value(SCSchema::kSCPropNetIPv4ConfigMethod).toString(), QStringLiteral("DHCP"));
    QCOMPARE(layer.GetSCCopyEntityDictofService(QString(), QStringLiteral("B"), SCSchema::kSCEntNetInterface, entity), 0);
    QCOMPARE(entity.value(SCSchema::kSCPropNetInterfaceDeviceName).toString(), QStringLiteral("en5"));
    // An entity the service lacks, and a property that is no entity.
    QCOMPARE(layer.GetSCCopyEntityDictofService(QString(), QStringLiteral("B"), SCSchema::kSCEntNetDNS, entity),
             PreferenceLayer::kStatusMissing);
    // The service does have this key, but its value is a string. Asking for it as an entity counts
    // as missing, not as malformed.
    QCOMPARE(layer.GetSCCopyEntityDictofService(QString(), QStringLiteral("B"), SCSchema::kSCPropUserDefinedName, entity),
             PreferenceLayer::kStatusMissing);
    // It was last filled by the interface look-up above, so the failed ones must have cleared it.
    QVERIFY(entity.isEmpty());

    QVariantMap services;
    QStringList order;
    // Starts as false so that the true checked below can only come from the call.
    bool orderFound = false;
    QCOMPARE(layer.FindSCCopyNetInfoDict(QString(), services, order, orderFound), 0);
    QVERIFY(orderFound);
    QCOMPARE(order, QStringList({QStringLiteral("A"), QStringLiteral("B")}));
    // A QVariantMap returns its keys sorted, so this proves only which services are present; their
    // order is proved by the list above.
    QCOMPARE(services.keys(), QStringList({QStringLiteral("A"), QStringLiteral("B")}));

    // Reading never writes.
    QCOMPARE(setup.store.commits, 0);
    QCOMPARE(setup.store.writes, 0);
}

void tst_NetworkReporterServices::setEntitiesTogetherOrNot()
{
    Setup setup;
    PreferencesWriter layer(setup.Context(), QStringLiteral("en5"));
    const QVariantMap dns{{SCSchema::kSCPropNetDNSServerAddresses, QStringList{QStringLiteral("169.254.255.1")}}};
    const QVariantMap proxies{{SCSchema::kSCPropNetProxiesFTPPassive, 1}};
    QCOMPARE(layer.SCSetEntities(QString(), QStringLiteral("B"),
                                 {{SCSchema::kSCEntNetDNS, dns}, {SCSchema::kSCEntNetProxies, proxies}}),
             0);
    // Two entities, yet one commit and one apply: they reach the store as a single change.
    QCOMPARE(setup.store.commits, 1);
    QCOMPARE(setup.store.applies, 1);
    const QVariantMap service = setup.Stored(QStringLiteral("/NetworkServices/B"));
    QCOMPARE(service.value(SCSchema::kSCEntNetDNS).toMap(), dns);
    QCOMPARE(service.value(SCSchema::kSCEntNetProxies).toMap(), proxies);
    // An entity that was not passed keeps its value; the call merges into the service and does not
    // replace it.
    QCOMPARE(service.value(SCSchema::kSCEntNetIPv4).toMap().value(SCSchema::kSCPropNetIPv4ConfigMethod).toString(),
             QStringLiteral("DHCP"));

    // One entity that is no dictionary: none is written, nothing committed.
    const QVariantMap before = setup.store.stored.Root();
    // The DNS part is acceptable by itself. If entities were written before all of them had been
    // checked, DNS would be emptied and the comparison with the snapshot below would fail.
    QCOMPARE(layer.SCSetEntities(QString(), QStringLiteral("B"),
                                 {{SCSchema::kSCEntNetDNS, QVariantMap()}, {SCSchema::kSCEntNetIPv4, QStringLiteral("DHCP")}}),
             PreferenceLayer::kStatusMalformed);
    QCOMPARE(layer.SCSetEntities(QString(), QStringLiteral("X"), {{SCSchema::kSCEntNetDNS, dns}}),
             PreferenceLayer::kStatusMissing);
    // Still the one commit from the successful call at the top, so neither refused call added
    // another.
    QCOMPARE(setup.store.commits, 1);
    QCOMPARE(setup.store.stored.Root(), before);
}

void tst_NetworkReporterServices::paths()
{
    Setup setup;
    PreferencesWriter layer(setup.Context(), QStringLiteral("en5"));
    // The paths built name what the store holds.
    QVariantMap value;
    // Looks the built path up in the store instead of comparing text, so the path builder and the
    // store's layout cannot drift apart unnoticed.
    QVERIFY(setup.store.stored.PathGetValue(PreferenceLayer::CreateServicePathWithServiceID(QStringLiteral("B")), value));
    QCOMPARE(value.value(SCSchema::kSCPropUserDefinedName).toString(), QStringLiteral("B"));
    QCOMPARE(PreferenceLayer::CreateSetPathWithSetID(QStringLiteral("0")), QStringLiteral("/Sets/0"));
    // With an explicit id, the layer's own look-up and the static builder have to agree.
    QCOMPARE(layer.SetPath(QStringLiteral("0")), PreferenceLayer::CreateSetPathWithSetID(QStringLiteral("0")));
}

void tst_NetworkReporterServices::removalTakesEntryOrderAndService()
{
    Setup setup;
    // The store spells the interface "en5": a writer finds its services whatever the case of the
    // name it was given.
    PreferencesWriter writer(setup.Context(), QStringLiteral("EN5"));
    // A service is known in three places: the set's list, the set's service order and
    // /NetworkServices. All three must go in one commit, or the order or the list would name a
    // service that no longer exists.
    QCOMPARE(writer.removeNetworkService(QString(), QStringLiteral("B")), 0);
    QCOMPARE(setup.store.commits, 1);
    QCOMPARE(setup.store.applies, 1);
    QCOMPARE(setup.Stored(QStringLiteral("/Sets/0/Network/Service")).keys(), QStringList({QStringLiteral("A")}));
    QCOMPARE(setup.Stored(QStringLiteral("/Sets/0/Network/Global/IPv4")).value(SCSchema::kSCPropNetServiceOrder).toStringList(),
             QStringList({QStringLiteral("A")}));
    QVariantMap gone;
    // Asks the tree directly, because Stored() would give an empty map for a service left behind
    // empty as well.
    QVERIFY(!setup.store.stored.PathGetValue(QStringLiteral("/NetworkServices/B"), gone));
    QVERIFY(!setup.Stored(QStringLiteral("/NetworkServices/A")).isEmpty());
    // Removed once: a second removal finds nothing.
    QCOMPARE(writer.removeNetworkService(QString(), QStringLiteral("B")), PreferenceLayer::kStatusMissing);
    QCOMPARE(setup.store.commits, 1);
}

void tst_NetworkReporterServices::changesOnlyTheWritersOwnService_data()
{
    // Qt Test checks the streamed types against the columns, hence 0u for the unsigned column and
    // int(...) around the status constants in the rows.
    QTest::addColumn<QString>("service");
    QTest::addColumn<unsigned>("euid");
    QTest::addColumn<int>("status");
    // A exists but sits on en0, while the writer is for en5. It gets the same answer as a service
    // that does not exist at all.
    QTest::newRow("another interface's service") << "A" << 0u << int(PreferenceLayer::kStatusMissing);
    QTest::newRow("a service the set does not list") << "X" << 0u << int(PreferenceLayer::kStatusMissing);
    // B is the writer's own service, so the missing rights are the only ground for this refusal.
    QTest::newRow("without super-user rights") << "B" << 1000u << int(PreferenceLayer::kStatusNotRoot);
}

void tst_NetworkReporterServices::changesOnlyTheWritersOwnService()
{
    QFETCH(QString, service);
    QFETCH(unsigned, euid);
    QFETCH(int, status);
    Setup setup;
    setup.euid = euid;
    // Taken before both attempts: with the counters at 0 it shows that a refusal leaves neither a
    // commit nor an uncommitted edit in the tree.
    const QVariantMap before = setup.store.stored.Root();
    PreferencesWriter writer(setup.Context(), QStringLiteral("en5"));
    QCOMPARE(writer.removeNetworkService(QString(), service), status);
    QCOMPARE(writer.enableNetworkServiceSet(QString(), service, false), status);
    QCOMPARE(setup.store.commits, 0);
    QCOMPARE(setup.store.applies, 0);
    QCOMPARE(setup.store.stored.Root(), before);
}

void tst_NetworkReporterServices::inAndOutOfUse()
{
    Setup setup;
    PreferencesWriter writer(setup.Context(), QStringLiteral("en5"));
    QCOMPARE(writer.enableNetworkServiceSet(QString(), QStringLiteral("B"), false), 0);
    QCOMPARE(setup.Stored(QStringLiteral("/NetworkServices/B")).value(SCSchema::kSCResvInactive).toInt(), 1);
    QCOMPARE(writer.enableNetworkServiceSet(QString(), QStringLiteral("B"), true), 0);
    // Back in use means that the key is gone, not that it is 0.
    QVERIFY(!setup.Stored(QStringLiteral("/NetworkServices/B")).contains(SCSchema::kSCResvInactive));
    QCOMPARE(setup.store.commits, 2);
    QCOMPARE(setup.store.applies, 2);
}

void tst_NetworkReporterServices::refreshNeedsTheInterfacesService()
{
    Setup setup;
    PreferencesWriter writer(setup.Context(), QStringLiteral("en5"));
    QCOMPARE(writer.refreshConfiguration(), 0);
    QCOMPARE(setup.store.refreshed, QStringList({QStringLiteral("en5")}));

    // No service in the store is on en9, so there is nothing to refresh, although the rights are
    // sufficient.
    PreferencesWriter stranger(setup.Context(), QStringLiteral("en9"));
    QCOMPARE(stranger.refreshConfiguration(), PreferenceLayer::kStatusMissing);
    // Changed after the writer was made, and the next call is refused: rights are checked at each
    // change, not once at construction.
    setup.euid = 1000;
    QCOMPARE(writer.refreshConfiguration(), PreferenceLayer::kStatusNotRoot);
    // Still the single entry from the first call; neither refusal got as far as the store.
    QCOMPARE(setup.store.refreshed, QStringList({QStringLiteral("en5")}));
}

void tst_NetworkReporterServices::networkManagerReadsAddressesAndUse()
{
    ScriptedNmcli nmcli;
    NmcliNetworkPreferences store(QStringLiteral("nmcli"), QStringLiteral("/nonexistent"), nmcli.Runner());
    QStringList lines;
    LogInformation log([&lines](const QString& aLine) { lines << aLine; });
    PreferencesWriter writer(PreferenceLayer::Context{store, log, [] { return 0u; }, [] { return 0; }}, QStringLiteral("en5"));

    QVariantMap ipv4;
    QCOMPARE(writer.GetSCCopyIPv4ofService(QString(), QStringLiteral("u-b"), ipv4), 0);
    QCOMPARE(ipv4.value(SCSchema::kSCPropNetIPv4ConfigMethod).toString(), QStringLiteral("Manual"));
    QCOMPARE(ipv4.value(SCSchema::kSCPropNetIPv4Addresses).toStringList(),
             QStringList({QStringLiteral("169.254.255.2"), QStringLiteral("10.1.2.3")}));
    QCOMPARE(ipv4.value(SCSchema::kSCPropNetIPv4SubnetMasks).toStringList(),
             QStringList({QStringLiteral("255.255.0.0"), QStringLiteral("255.0.0.0")}));
    QCOMPARE(ipv4.value(SCSchema::kSCPropNetIPv4Router).toString(), QStringLiteral("169.254.255.1"));
    // A connection without fixed addresses has only its method.
    QCOMPARE(writer.GetSCCopyIPv4ofService(QString(), QStringLiteral("u-a"), ipv4), 0);
    // The map still held u-b's addresses before this call, so this also shows that old keys are
    // dropped and that empty fields such as "ipv4.addresses:" add no key.
    QCOMPARE(ipv4.keys(), QStringList({SCSchema::kSCPropNetIPv4ConfigMethod}));

    QString name;
    QCOMPARE(writer.GetSCCopyUserVisibleNameOfService(QString(), QStringLiteral("u-b"), name), 0);
    QCOMPARE(name, QStringLiteral("Device link"));
    // The wireless connection is no service here.
    QVERIFY(!writer.CheckServicePathExists(QString(), QStringLiteral("u-w")));
    // Autoconnect "no": out of use.
    QVariantMap service;
    // Reading the store directly needs this Create() and the Release() below; the writer's
    // look-ups above did not leave that to the test.
    QVERIFY(store.Create(QString()));
    QVERIFY(store.PathGetValue(QStringLiteral("/NetworkServices/u-b"), service));
    QCOMPARE(service.value(SCSchema::kSCResvInactive).toInt(), 1);
    QVERIFY(store.PathGetValue(QStringLiteral("/NetworkServices/u-a"), service));
    // Autoconnect "yes" is shown by the absence of the key, the same form that enabling a service
    // leaves in the fake store.
    QVERIFY(!service.contains(SCSchema::kSCResvInactive));
    store.Release();
    QVERIFY(nmcli.Changes().isEmpty());
}

void tst_NetworkReporterServices::networkManagerCommands()
{
    ScriptedNmcli nmcli;
    NmcliNetworkPreferences store(QStringLiteral("nmcli"), QStringLiteral("/nonexistent"), nmcli.Runner());
    LogInformation log([](const QString&) {});
    PreferencesWriter writer(PreferenceLayer::Context{store, log, [] { return 0u; }, [] { return 0; }}, QStringLiteral("en5"));
    // Builds the common part of the expected commands; calls below append the further arguments of
    // "modify" with <<.
    const auto uuid = [](const char* aVerb, const char* aUuid) {
        return QStringList{QStringLiteral("connection"), QLatin1String(aVerb), QStringLiteral("uuid"), QLatin1String(aUuid)};
    };

    // Into use: autoconnect on, then brought up (waiting for its address).
    QCOMPARE(writer.enableNetworkServiceSet(QString(), QStringLiteral("u-b"), true), 0);
    // The whole list is compared, so order counts and no further command may appear. The option
    // --wait has to stand before "connection", as it belongs to nmcli and not to the subcommand.
    QCOMPARE(nmcli.Changes(),
             QList<QStringList>({uuid("modify", "u-b") << QStringLiteral("connection.autoconnect") << QStringLiteral("yes"),
                                 QStringList{QStringLiteral("--wait"), QString::number(NmcliNetworkPreferences::kActivationWaitSeconds)}
                                     + uuid("up", "u-b")}));
    nmcli.commands.clear();

    // Out of use when it already is: nothing to do.
    QCOMPARE(writer.enableNetworkServiceSet(QString(), QStringLiteral("u-b"), false), 0);
    // The table still says "no" for u-b, although the step before switched it on, which is why
    // this counts as already out of use.
    QVERIFY(nmcli.Changes().isEmpty());
    // Out of use when it is in use: autoconnect off, then taken down.
    nmcli.details.replace("connection.autoconnect:no", "connection.autoconnect:yes");
    // The edited table now shows u-b as in use. The same call as before yields two commands this
    // time, so the state is read afresh for each change.
    QCOMPARE(writer.enableNetworkServiceSet(QString(), QStringLiteral("u-b"), false), 0);
    QCOMPARE(nmcli.Changes(),
             QList<QStringList>({uuid("modify", "u-b") << QStringLiteral("connection.autoconnect") << QStringLiteral("no"),
                                 uuid("down", "u-b")}));
    nmcli.commands.clear();

    // Refresh: the interface's connection applied again.
    QCOMPARE(writer.refreshConfiguration(), 0);
    QCOMPARE(nmcli.Changes(), QList<QStringList>({{QStringLiteral("device"), QStringLiteral("reapply"), QStringLiteral("en5")}}));
    nmcli.commands.clear();

    // Removal: the connection is deleted; the other stays.
    QCOMPARE(writer.removeNetworkService(QString(), QStringLiteral("u-b")), 0);
    // Taking the service out of the set's list and order leads to no command of its own; one
    // "delete" stands for the whole removal.
    QCOMPARE(nmcli.Changes(), QList<QStringList>({uuid("delete", "u-b")}));
    nmcli.commands.clear();

    // The other interface's connection is refused before nmcli is asked.
    QCOMPARE(writer.removeNetworkService(QString(), QStringLiteral("u-a")), PreferenceLayer::kStatusMissing);
    QVERIFY(nmcli.Changes().isEmpty());
}

using EntityKind = SCDigest::EntityKind;
// Makes the enum known to Qt's meta-type system, which the "kind" data column goes through.
Q_DECLARE_METATYPE(EntityKind)

// A set's global settings get an entity of the kind only when they have
// none; the rest of the preferences stays as it was.
void tst_NetworkReporterServices::globalEntities_data()
{
    QTest::addColumn<QString>("setId");
    QTest::addColumn<EntityKind>("kind");
    QTest::addColumn<bool>("active");
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("withGlobalIPv4");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("entity"); // its key in the global settings; empty: nothing written
    QTest::addColumn<QVariantMap>("value");
    // Deliberately long numbers, the type the stored values are expected to have.
    const QVariant zero = QVariant::fromValue<qlonglong>(0);
    const QVariant one = QVariant::fromValue<qlonglong>(1);
    const QString ipv4 = SCSchema::kSCEntNetIPv4;
    const QString appleTalk = SCSchema::kSCEntNetAppleTalk;
    // The two IPv4 rows mark the border: 0x1040 gets the PPP key with 0 beside an empty service
    // order, and 0x1050 already gets the order alone.
    QTest::newRow("IPv4 before 10.5") << "0" << EntityKind::IPv4 << false << 0x1040 << false << 0 << ipv4
                                      << QVariantMap{{SCSchema::kSCPropNetServiceOrder, QStringList()},
                                                     {SCSchema::kSCPropNetPPPOverridePrimary, zero}};
    // With an empty set id the entity is still expected under /Sets/0, the current set.
    QTest::newRow("IPv4 from 10.5") << "" << EntityKind::IPv4 << false << 0x1050 << false << 0 << ipv4
                                    << QVariantMap{{SCSchema::kSCPropNetServiceOrder, QStringList()}};
    // Finding the entity in place is a success, status 0, with nothing written, and not an error.
    QTest::newRow("IPv4 already there") << "0" << EntityKind::IPv4 << false << 0x1040 << true << 0 << QString()
                                        << QVariantMap();
    QTest::newRow("AppleTalk not active") << "0" << EntityKind::AppleTalk << false << 0x1090 << true << 0 << appleTalk
                                          << QVariantMap{{SCSchema::kSCResvInactive, one}};
    // An active AppleTalk is an empty dictionary that must nevertheless be there; only the
    // inactive one carries a key.
    QTest::newRow("AppleTalk active") << "" << EntityKind::AppleTalk << true << 0x1090 << true << 0 << appleTalk
                                      << QVariantMap();
    QTest::newRow("kind without a global entity") << "0" << EntityKind::Interface << false << 0x1090 << false
                                                  << int(PreferenceLayer::kStatusMalformed) << QString() << QVariantMap();
    QTest::newRow("set that does not exist") << "7" << EntityKind::AppleTalk << false << 0x1090 << true
                                             << int(PreferenceLayer::kStatusMissing) << QString() << QVariantMap();
    // /Sets/0/Network does exist in the store, so an id simply joined to "/Sets/" would reach it;
    // it has to be refused as an id.
    QTest::newRow("set id that is a path") << "0/Network" << EntityKind::AppleTalk << false << 0x1090 << true
                                           << int(PreferenceLayer::kStatusMissing) << QString() << QVariantMap();
}

void tst_NetworkReporterServices::globalEntities()
{
    QFETCH(QString, setId);
    QFETCH(EntityKind, kind);
    QFETCH(bool, active);
    QFETCH(int, version);
    QFETCH(bool, withGlobalIPv4);
    QFETCH(int, status);
    QFETCH(QString, entity);
    QFETCH(QVariantMap, value);
    Setup setup;
    setup.version = version;
    // The fake set comes with a global IPv4 entity that holds the service order. It is removed
    // before the snapshot, so its absence does not count as a change made by the call.
    if (!withGlobalIPv4)
        setup.store.stored.PathRemoveValue(QStringLiteral("/Sets/0/Network/Global/IPv4"));
    const QVariantMap before = setup.store.stored.Root();

    MacPreferences preferences(setup.Context());
    SCDigest::Digest digest;
    digest.appleTalk.active = active;
    QCOMPARE(preferences.AddGlobalEntityToSet(setId, kind, digest), status);
    // Covers the refusals and the entity that is already there; in both cases the tree must equal
    // the snapshot.
    if (entity.isEmpty()) {
        QCOMPARE(setup.store.stored.Root(), before);
        return;
    }
    QCOMPARE(setup.store.commits, 1);
    QCOMPARE(setup.store.applies, 1);
    const QVariantMap global = setup.Stored(QStringLiteral("/Sets/0/Network/Global"));
    QCOMPARE(global.value(entity).toMap(), value);
    // Numbers are stored as long numbers.
    for (const QVariant& property : global.value(entity).toMap()) {
        // Comparing variants by value can let an int pass for a long number, so the type is
        // checked separately. The service order is the one property here that is a list and no
        // number.
        if (property.userType() != QMetaType::QStringList)
            QCOMPARE(property.userType(), int(QMetaType::LongLong));
    }
    // Only that entity is new.
    PreferencesTree expected(before);
    // Rebuilds the result from the snapshot plus the one entity. This also catches a missing
    // entity in the "AppleTalk active" row, where the comparison of maps above would take nothing
    // for an empty dictionary.
    expected.PathSetValue(QStringLiteral("/Sets/0/Network/Global/") + entity, value);
    QCOMPARE(setup.store.stored.Root(), expected.Root());
}

// What is kept in the preferences tree alone never becomes a command:
// neither the set's global entities nor a service's AppleTalk entity, whose
// "__INACTIVE__" marks AppleTalk, not the service, as out of use.
void tst_NetworkReporterServices::networkManagerKeepsGlobalAndAppleTalkEntities()
{
    ScriptedNmcli nmcli;
    NmcliNetworkPreferences store(QStringLiteral("nmcli"), QStringLiteral("/nonexistent"), nmcli.Runner());
    LogInformation log([](const QString&) {});
    MacPreferences preferences(PreferenceLayer::Context{store, log, [] { return 0u; }, [] { return 0x1040; }});
    SCDigest::Digest digest;
    QCOMPARE(preferences.AddGlobalEntityToSet(QString(), EntityKind::AppleTalk, digest), 0);
    // u-a is in use in the table, so a store that took AppleTalk's mark for the service's own
    // would give itself away with a command taking the connection out of use.
    QCOMPARE(preferences.AddEntityToService(QString(), QStringLiteral("u-a"), EntityKind::AppleTalk,
                                            SCDigest::SCCreateAppleTalkEntity(digest.appleTalk)),
             0);
    // Both additions returned 0, so the empty list means accepted without a command, not refused.
    QVERIFY(nmcli.Changes().isEmpty());
}

// Starts a QCoreApplication, so the test needs no display. The .moc include after it is needed
// because the Q_OBJECT class is defined in a .cpp.
QTEST_GUILESS_MAIN(tst_NetworkReporterServices)
#include "tst_NetworkReporterServices.moc"
