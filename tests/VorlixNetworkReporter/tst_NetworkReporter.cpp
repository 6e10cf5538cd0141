// The network-settings helper on a fake preferences store: the creation of
// a service, the renewal, what a failure leaves behind, the command line;
// and the program itself with arguments it must refuse.
#include "FakeNetworkPreferences.h"
#include "MacPreferences.h"
#include "NetworkConfiguration.h"
#include "NmcliNetworkPreferences.h"
#include "PreferencesWriter.h"
#include "ReporterProgram.h"
#include "SCSchema.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Lets a whole tree be a column of a data table, for addColumn() and QFETCH.
Q_DECLARE_METATYPE(PreferencesTree)

namespace {
// The address mixes upper and lower case on purpose: createsServiceLastInOrder expects it in lower
// case in the stored service.
const NetworkPreferences::Interface kAdapter{QStringLiteral("Ethernet"), QStringLiteral("en5"),
                                             QStringLiteral("USB Ethernet"), QStringLiteral("0A:1b:2C:3d:4E:05"), true};
// No value is given for the last member here or in kLoopback, and refusesInterfacesNotOnUsb counts
// on both being turned down.
const NetworkPreferences::Interface kOther{QStringLiteral("Ethernet"), QStringLiteral("en0"), QStringLiteral("Ethernet"),
                                           QStringLiteral("00:11:22:33:44:55")};
const NetworkPreferences::Interface kLoopback{QStringLiteral("Loopback"), QStringLiteral("lo"), QStringLiteral("lo"),
                                              QString()};

// A folder laid out like the kernel's: class/net/<name> links to the
// interface's folder under devices/, whose "device" links to its parent
// device, whose "subsystem" links to the bus (bus/usb, bus/pci).
class FakeSysfs
{
public:
    QString NetFolder() const { return iDir.filePath(QStringLiteral("class/net")); }

    // aBus empty: a virtual interface without a device.
    bool Add(const QString& aName, const QString& aType, const QString& aBus, const QString& aDevicePath,
             const QByteArray& aAddress = "0a:1b:2c:3d:4e:05")
    {
        // With a bus, "en5" on "devices/x" goes to "devices/x/net/en5"; without one, to
        // "devices/virtual/net/en5", and the "device" link is left out below.
        const QString interface = aBus.isEmpty() ? QStringLiteral("devices/virtual/net/") + aName
                                                 : aDevicePath + QStringLiteral("/net/") + aName;
        QDir root(iDir.path());
        // The chain stops at the first step that fails. The link sits in class/net, two folders
        // below the root, hence its "../../". QFile::link does not replace an existing entry, so
        // adding the same name twice returns false.
        bool ok = root.mkpath(interface) && root.mkpath(QStringLiteral("class/net"))
            && Write(interface + QStringLiteral("/type"), aType.toLatin1() + '\n')
            && Write(interface + QStringLiteral("/address"), aAddress + '\n')
            && QFile::link(QStringLiteral("../../") + interface, root.filePath(QStringLiteral("class/net/") + aName));
        if (ok && !aBus.isEmpty()) {
            // Counts the folders in aDevicePath, since the "subsystem" link lies in the last of
            // them and has to climb back to the root. For "devices/pci0000:00/0000:00:19.0" there
            // are two slashes, so depth is 3 and the link reads "../../../bus/pci".
            const int depth = aDevicePath.count(QLatin1Char('/')) + 1;
            ok = root.mkpath(QStringLiteral("bus/") + aBus)
                && QFile::link(QStringLiteral("../.."), root.filePath(interface + QStringLiteral("/device")))
                && QFile::link(QStringLiteral("../").repeated(depth) + QStringLiteral("bus/") + aBus,
                               root.filePath(aDevicePath + QStringLiteral("/subsystem")));
        }
        return ok;
    }

    // What the kernel does when it renames an interface: its folder below
    // the device and its entry in class/net take the new name.
    bool Rename(const QString& aFrom, const QString& aTo)
    {
        const QString entry = iDir.filePath(QStringLiteral("class/net/") + aFrom);
        // The target must be read before the entry is removed below, as the entry is the one place
        // that tells where the folder lies. It is empty when aFrom is not a link, and the rename
        // then returns false without touching anything.
        const QString folder = QFileInfo(entry).symLinkTarget();
        const QString renamed = QFileInfo(folder).path() + QLatin1Char('/') + aTo;
        // The folder stays under the same parent, so its relative "device" link still leads to the
        // same device. The new name must be free in class/net: to pass a name from one interface
        // to another, its holder has to be renamed first.
        return !folder.isEmpty() && QFile::remove(entry) && QDir().rename(folder, renamed)
            && QFile::link(QDir(NetFolder()).relativeFilePath(renamed), iDir.filePath(QStringLiteral("class/net/") + aTo));
    }

private:
    // The folder must exist already, as open() does not create it. An empty address still arrives
    // here as a lone line break, so the file exists but holds no address.
    bool Write(const QString& aPath, const QByteArray& aContent)
    {
        QFile file(iDir.filePath(aPath));
        return file.open(QIODevice::WriteOnly) && file.write(aContent) == aContent.size();
    }

    // The folder is deleted along with this object, so a FakeSysfs has to outlive the store that
    // reads from it.
    QTemporaryDir iDir;
};

// One run of the program's command line against a store, with the lines it
// logs.
struct Run
{
    FakeNetworkPreferences store;
    QStringList lines;
    // The lambda holds this, so it writes to the lines of the Run it was built in; a copied Run
    // would carry the old pointer along. Tests build a Run in place and keep it there.
    LogInformation log{[this](const QString& aLine) { lines << aLine; }};
    // Zero stands for root, so runs have the right to write unless a test sets another id.
    unsigned euid = 0;
    int version = 0x1090;

    PreferenceLayer::Context Context()
    {
        // The lambdas read euid and version when they are called, so a test can set either after
        // building the Run, as withoutRootWritesNothing does.
        return PreferenceLayer::Context{store, log, [this] { return euid; }, [this] { return version; }};
    }
    int Program(const QStringList& aArguments) { return ReporterProgram::Run(aArguments, Context()); }

    QVariantMap Service(const QString& aId)
    {
        // Reads the committed tree, not the working view: a change that was written but never
        // committed does not show up here, nor in Order().
        QVariantMap service;
        store.stored.PathGetValue(QStringLiteral("/NetworkServices/") + aId, service);
        return service;
    }
    QStringList Order()
    {
        QVariantMap global;
        store.stored.PathGetValue(QStringLiteral("/Sets/0/Network/Global/IPv4"), global);
        // A missing order comes out as an empty list, the same as an order without entries.
        return global.value(SCSchema::kSCPropNetServiceOrder).toStringList();
    }
};
} // namespace

class tst_NetworkReporter : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs the slots in the order of their declaration. A slot with a twin ending in _data
    // runs once for each row of the table that twin fills, and the twin itself is not run as a
    // test.
    void existingServiceWritesNothing_data();
    void existingServiceWritesNothing();
    void createsServiceLastInOrder();
    void brokenEntriesDoNotBlockCreation_data();
    void brokenEntriesDoNotBlockCreation();
    void noServiceOrderWritesNothing_data();
    void noServiceOrderWritesNothing();
    void failedStepCommitsNothing_data();
    void failedStepCommitsNothing();
    void withoutRootWritesNothing();
    void refusesInterfacesNotOnUsb_data();
    void refusesInterfacesNotOnUsb();
    void usbInterfacesFromSysfs();
    void withoutNetworkManager();
    void renamedAdapterKeepsItsProfile_data();
    void renamedAdapterKeepsItsProfile();
    void renewalCommitsAndAppliesTwice();
    void renewalOfServiceWithoutIPv4();
    void commandLine_data();
    void commandLine();
    void refusesNonInterfaceNames_data();
    void refusesNonInterfaceNames();
    void hardwareAddressParsing_data();
    void hardwareAddressParsing();
    void treeLinks();
    void nmcliTerseFields_data();
    void nmcliTerseFields();
    void programRefusesBadNames_data();
    void programRefusesBadNames();
};

void tst_NetworkReporter::existingServiceWritesNothing_data()
{
    // The rows vary the case on one side at a time, so a comparison that folds only the stored
    // name or only the argument would fail one of them.
    QTest::addColumn<QString>("deviceName");
    QTest::addColumn<QString>("argument");
    QTest::newRow("same name") << "en5" << "en5";
    QTest::newRow("service in other case") << "EN5" << "en5";
    QTest::newRow("argument in other case") << "en5" << "En5";
}

void tst_NetworkReporter::existingServiceWritesNothing()
{
    QFETCH(QString, deviceName);
    QFETCH(QString, argument);
    Run run;
    run.store.interfaces = {kOther, kAdapter};
    run.store.stored = FakeNetworkPreferences::Stored({{QStringLiteral("A"), QStringLiteral("en0"), QStringLiteral("DHCP")},
                                                      {QStringLiteral("B"), deviceName, QStringLiteral("DHCP")}});
    // Taken before the run, so the comparison at the end also catches a change that got into the
    // stored tree by a way the counters do not see.
    const QVariantMap before = run.store.stored.Root();
    // Finding a service already there counts as success: the exit code is the same as after a
    // creation.
    QCOMPARE(run.Program({QStringLiteral("--bsdname"), argument}), int(ReporterProgram::kExitDone));
    QCOMPARE(run.store.writes, 0);
    QCOMPARE(run.store.commits, 0);
    QCOMPARE(run.store.applies, 0);
    QCOMPARE(run.store.stored.Root(), before);
    QVERIFY(!run.lines.contains(QStringLiteral("Creating new SC Set")));
    // Each opened handle has to be given back. Comparing the two counters checks that balance
    // without fixing how often the program opens the store.
    QCOMPARE(run.store.releases, run.store.creates);
}

void tst_NetworkReporter::createsServiceLastInOrder()
{
    Run run;
    // The wanted adapter comes second, so the search has to pass over an interface that does not
    // match.
    run.store.interfaces = {kOther, kAdapter};
    run.store.stored = FakeNetworkPreferences::Stored({{QStringLiteral("A"), QStringLiteral("en0"), QStringLiteral("DHCP")}});
    // The option is in capitals here and in small letters in the other tests; both spellings have
    // to work.
    QCOMPARE(run.Program({QStringLiteral("--BSDNAME"), QStringLiteral("en5")}), int(ReporterProgram::kExitDone));

    // One commit and one apply, at the outermost close, of everything.
    QCOMPARE(run.store.commits, 1);
    QCOMPARE(run.store.applies, 1);
    QCOMPARE(run.store.clientName, QStringLiteral("VorlixPreferencesReporter"));
    QCOMPARE(run.Order(), QStringList({QStringLiteral("A"), QStringLiteral("NEW-SERVICE")}));
    // The entry in the set is checked in two ways: PathGetValue follows it and so proves that the
    // target exists, while PathGetLink returns the target's path as it was written.
    QVariantMap link;
    QVERIFY(run.store.stored.PathGetValue(QStringLiteral("/Sets/0/Network/Service/NEW-SERVICE"), link));
    QCOMPARE(run.store.stored.PathGetLink(QStringLiteral("/Sets/0/Network/Service/NEW-SERVICE")),
             QStringLiteral("/NetworkServices/NEW-SERVICE"));

    const QVariantMap service = run.Service(QStringLiteral("NEW-SERVICE"));
    QCOMPARE(service.value(QStringLiteral("UserDefinedName")).toString(), QStringLiteral("USB Ethernet"));
    const QVariantMap interface = service.value(QStringLiteral("Interface")).toMap();
    QCOMPARE(interface.value(QStringLiteral("DeviceName")).toString(), QStringLiteral("en5"));
    QCOMPARE(interface.value(QStringLiteral("Type")).toString(), QStringLiteral("Ethernet"));
    QCOMPARE(interface.value(QStringLiteral("Hardware")).toString(), QStringLiteral("Ethernet"));
    QCOMPARE(interface.value(QStringLiteral("UserDefinedName")).toString(), QStringLiteral("USB Ethernet"));
    QCOMPARE(service.value(QStringLiteral("IPv4")).toMap().value(QStringLiteral("ConfigMethod")).toString(), QStringLiteral("DHCP"));
    // The adapter reports "0A:1b:2C:3d:4E:05"; the stored form has each letter in lower case.
    QCOMPARE(service.value(QStringLiteral("Ethernet")).toMap().value(QStringLiteral("MACAddress")).toString(),
             QStringLiteral("0a:1b:2c:3d:4e:05"));
    QVERIFY(service.contains(QStringLiteral("DNS")));
    const QVariantMap proxies = service.value(QStringLiteral("Proxies")).toMap();
    QCOMPARE(proxies.value(QStringLiteral("FTPPassive")).toLongLong(), 0);
    QCOMPARE(proxies.value(QStringLiteral("ExcludeSimpleHostnames")).toLongLong(), 0);
    QCOMPARE(proxies.value(QStringLiteral("ProxyAutoDiscoveryEnable")).toLongLong(), 0);

    // Compares the whole log, in order and letter for letter, with the spelling and the line
    // breaks at the end of two of the messages. A changed, added or moved log line in the creation
    // has to be changed here as well.
    QCOMPARE(run.lines, QStringList({QStringLiteral("Started VorlixNetworkReporter"), QStringLiteral("bsdname argument found."),
                                     QStringLiteral("the passed value is en5"), QStringLiteral("Found matching bsdName"),
                                     QStringLiteral("Service key A"), QStringLiteral("Creating new SC Set"),
                                     QStringLiteral("Evalulated to root"),
                                     QStringLiteral("Set path is /Sets/0/Network/Service\n"), QStringLiteral("Set path is 0\n"),
                                     QStringLiteral("AddGlobalEntityToSet"), QStringLiteral("SCCreateServiceDictionary")}));

    // A second run finds the new service and writes nothing.
    run.store.nextKey = QStringLiteral("SECOND");
    // With nextKey changed, a service made by mistake would get an id of its own and appear as a
    // third entry in the order, instead of hiding behind NEW-SERVICE.
    QCOMPARE(run.Program({QStringLiteral("--bsdname"), QStringLiteral("en5")}), int(ReporterProgram::kExitDone));
    // The counters are not reset between runs on one store, so a total that is still 1 means this
    // second run committed nothing.
    QCOMPARE(run.store.commits, 1);
    QCOMPARE(run.Order().size(), 2);
}

void tst_NetworkReporter::brokenEntriesDoNotBlockCreation_data()
{
    QTest::addColumn<PreferencesTree>("stored");
    QTest::addColumn<QStringList>("order");
    // The empty device name makes Stored() leave out the Interface entity of A, so the search
    // meets a service it cannot match before it gets to B.
    PreferencesTree noInterface =
        FakeNetworkPreferences::Stored({{QStringLiteral("A"), QString(), QStringLiteral("DHCP")},
                                        {QStringLiteral("B"), QStringLiteral("en0"), QStringLiteral("DHCP")}});
    QTest::newRow("service without Interface entity")
        << noInterface << QStringList({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("NEW-SERVICE")});
    // A starts as a normal linked service; the next line then replaces its link in the set with a
    // plain map, while the entry under /NetworkServices stays.
    PreferencesTree noLink = FakeNetworkPreferences::Stored({{QStringLiteral("A"), QStringLiteral("en0"), QString()}});
    noLink.PathSetValue(QStringLiteral("/Sets/0/Network/Service/A"), QVariantMap{{QStringLiteral("x"), 1}});
    QTest::newRow("entry that is no link")
        << noLink << QStringList({QStringLiteral("A"), QStringLiteral("NEW-SERVICE")});
}

void tst_NetworkReporter::brokenEntriesDoNotBlockCreation()
{
    QFETCH(PreferencesTree, stored);
    QFETCH(QStringList, order);
    Run run;
    run.store.interfaces = {kAdapter};
    run.store.stored = stored;
    QCOMPARE(run.Program({QStringLiteral("--bsdname"), QStringLiteral("en5")}), int(ReporterProgram::kExitDone));
    QCOMPARE(run.store.commits, 1);
    // The broken entry keeps its place in the order, and the new service goes behind it: creation
    // neither repairs nor drops what it could not read.
    QCOMPARE(run.Order(), order);
    QCOMPARE(run.Service(QStringLiteral("NEW-SERVICE")).value(QStringLiteral("Interface")).toMap().value(QStringLiteral("DeviceName")).toString(),
             QStringLiteral("en5"));
}

// Without a service order in the current set the search fails with -4960:
// neither job writes anything, the creation makes no service.
void tst_NetworkReporter::noServiceOrderWritesNothing_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<PreferencesTree>("stored");
    // The global IPv4 entity exists here but is empty, while noGlobal below loses the whole Global
    // folder. Both trees hold a service for en5, so the failure comes from the missing order and
    // not from a missing service.
    const PreferencesTree noOrder
        = FakeNetworkPreferences::Stored({{QStringLiteral("A"), QStringLiteral("en5"), QStringLiteral("DHCP")}}, false);
    PreferencesTree noGlobal
        = FakeNetworkPreferences::Stored({{QStringLiteral("A"), QStringLiteral("en5"), QStringLiteral("DHCP")}});
    noGlobal.PathRemoveValue(QStringLiteral("/Sets/0/Network/Global"));
    QTest::newRow("creation, no service order") << "--bsdname" << noOrder;
    QTest::newRow("creation, no global IPv4 entity") << "--bsdname" << noGlobal;
    QTest::newRow("renewal, no service order") << "--reset" << noOrder;
}

void tst_NetworkReporter::noServiceOrderWritesNothing()
{
    QFETCH(QString, option);
    QFETCH(PreferencesTree, stored);
    Run run;
    run.store.interfaces = {kAdapter};
    run.store.stored = stored;
    const QVariantMap before = run.store.stored.Root();
    QCOMPARE(run.Program({option, QStringLiteral("en5")}), int(ReporterProgram::kExitFailed));
    QCOMPARE(run.store.writes, 0);
    QCOMPARE(run.store.commits, 0);
    QCOMPARE(run.store.applies, 0);
    QCOMPARE(run.store.stored.Root(), before);
    QCOMPARE(run.store.releases, run.store.creates);
    QVERIFY(!run.lines.contains(QStringLiteral("Creating new SC Set")));
    // Only the start of the line is compared, as the text after the status may differ between the
    // rows.
    QVERIFY2(run.lines.last().startsWith(QStringLiteral("failed with status -4960")), qPrintable(run.lines.last()));
}

void tst_NetworkReporter::failedStepCommitsNothing_data()
{
    QTest::addColumn<QString>("refusedPath");
    QTest::addColumn<QString>("hardwareAddress");
    QTest::addColumn<bool>("commitFails");
    QTest::addColumn<int>("commits");
    QTest::addColumn<int>("applies");
    const QString mac = kAdapter.hardwareAddress;
    // The refused path is a prefix, so its length decides how far the creation gets.
    // "/NetworkServices" already stops the new child, while
    // "/NetworkServices/NEW-SERVICE/Ethernet" lets the other entities through and stops one of the
    // last writes, when the view is already changed.
    QTest::newRow("no new service path") << "/NetworkServices" << mac << false << 0 << 0;
    QTest::newRow("set refuses the link") << "/Sets/0/Network/Service" << mac << false << 0 << 0;
    QTest::newRow("order refused") << "/Sets/0/Network/Global/IPv4" << mac << false << 0 << 0;
    QTest::newRow("last entity refused") << "/NetworkServices/NEW-SERVICE/Ethernet" << mac << false << 0 << 0;
    // These two rows refuse no path; the creation fails on the address itself, once with three
    // fields and once with seven.
    QTest::newRow("malformed hardware address") << QString() << "0a:1b:2c" << false << 0 << 0;
    QTest::newRow("hardware address too long") << QString() << "0a:1b:2c:3d:4e:05:66" << false << 0 << 0;
    // The fake counts a commit before it refuses it, hence 1 commit and 0 applies: a failed commit
    // must not be followed by an apply.
    QTest::newRow("commit fails, nothing applied") << QString() << mac << true << 1 << 0;
}

void tst_NetworkReporter::failedStepCommitsNothing()
{
    QFETCH(QString, refusedPath);
    QFETCH(QString, hardwareAddress);
    QFETCH(bool, commitFails);
    QFETCH(int, commits);
    QFETCH(int, applies);
    Run run;
    // A copy, as kAdapter is shared by the other tests and only the address is to change.
    NetworkPreferences::Interface adapter = kAdapter;
    adapter.hardwareAddress = hardwareAddress;
    run.store.interfaces = {adapter};
    run.store.stored = FakeNetworkPreferences::Stored({{QStringLiteral("A"), QStringLiteral("en0"), QStringLiteral("DHCP")}});
    run.store.refusedPath = refusedPath;
    run.store.commitFails = commitFails;
    const QVariantMap before = run.store.stored.Root();
    QCOMPARE(run.Program({QStringLiteral("--bsdname"), QStringLiteral("en5")}), int(ReporterProgram::kExitFailed));
    QCOMPARE(run.store.commits, commits);
    QCOMPARE(run.store.applies, applies);
    // Earlier steps may have changed the working view by now. The stored tree must still be the
    // old one, so no half-made service is left behind.
    QCOMPARE(run.store.stored.Root(), before);
    QCOMPARE(run.store.releases, run.store.creates);
    QVERIFY2(run.lines.last().startsWith(QStringLiteral("failed with status")), qPrintable(run.lines.last()));
}

void tst_NetworkReporter::withoutRootWritesNothing()
{
    Run run;
    // Any id other than 0 would do; it holds for both runs below.
    run.euid = 1000;
    run.store.interfaces = {kAdapter};
    // The set has no services, so the creation has something to write and gets as far as asking
    // for root.
    run.store.stored = FakeNetworkPreferences::Stored({});
    QCOMPARE(run.Program({QStringLiteral("--bsdname"), QStringLiteral("en5")}), int(ReporterProgram::kExitFailed));
    QCOMPARE(run.store.writes, 0);
    QCOMPARE(run.store.commits, 0);
    QVERIFY(run.lines.contains(QStringLiteral("*** Did not run because the program requires root.")));

    // A renewal needs a service to work on, so en5 gets one now. The counters and the log run on
    // from the first part. The two messages differ in their prefix, and contains() compares whole
    // lines, so the first message cannot pass for the second.
    run.store.stored = FakeNetworkPreferences::Stored({{QStringLiteral("A"), QStringLiteral("en5"), QStringLiteral("DHCP")}});
    QCOMPARE(run.Program({QStringLiteral("--reset"), QStringLiteral("en5")}), int(ReporterProgram::kExitFailed));
    QCOMPARE(run.store.writes, 0);
    QCOMPARE(run.store.commits, 0);
    QVERIFY(run.lines.contains(QStringLiteral("RenewDHCPLease:*** Did not run because the program requires root.")));
}

// The program runs as root for the device's USB adapter only: any other
// interface, however valid its name, is refused before anything is read
// from the preferences or written to them.
void tst_NetworkReporter::refusesInterfacesNotOnUsb_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("name");
    QTest::newRow("creation for the loopback") << "--bsdname" << "lo";
    // "EN0" is the listed en0 in another case, so the name has to be matched before the adapter
    // can be refused for what it is.
    QTest::newRow("creation for a built-in adapter") << "--bsdname" << "EN0";
    QTest::newRow("renewal for the loopback") << "--reset" << "lo";
    QTest::newRow("renewal for a built-in adapter") << "--reset" << "en0";
}

void tst_NetworkReporter::refusesInterfacesNotOnUsb()
{
    QFETCH(QString, option);
    QFETCH(QString, name);
    Run run;
    run.store.interfaces = {kLoopback, kOther, kAdapter};
    // Both refused interfaces have a service with DHCP, so a renewal that was let through would
    // find something to change and show up in the commits.
    run.store.stored = FakeNetworkPreferences::Stored({{QStringLiteral("A"), QStringLiteral("en0"), QStringLiteral("DHCP")},
                                                      {QStringLiteral("L"), QStringLiteral("lo"), QStringLiteral("DHCP")}});
    const QVariantMap before = run.store.stored.Root();
    QCOMPARE(run.Program({option, name}), int(ReporterProgram::kExitBadName));
    QCOMPARE(run.lines.last(), QStringLiteral("the passed value is not a USB network interface"));
    // The check uses the list of interfaces alone, which needs no open handle, so the store must
    // not have been opened at all.
    QCOMPARE(run.store.creates, 0);
    QCOMPARE(run.store.commits, 0);
    QCOMPARE(run.store.applies, 0);
    QCOMPARE(run.store.stored.Root(), before);
}

void tst_NetworkReporter::usbInterfacesFromSysfs()
{
    // Four interfaces have to be told from the one on USB. lo and veth0 have no "device" link, and
    // the "subsystem" link of eth0 ends in bus/pci. That of wwan0 becomes bus/../class/usb, where
    // the last name is right but the folder is not.
    FakeSysfs sysfs;
    QVERIFY(sysfs.Add(QStringLiteral("lo"), QStringLiteral("772"), QString(), QString()));
    QVERIFY(sysfs.Add(QStringLiteral("eth0"), QStringLiteral("1"), QStringLiteral("pci"),
                      QStringLiteral("devices/pci0000:00/0000:00:19.0")));
    QVERIFY(sysfs.Add(QStringLiteral("veth0"), QStringLiteral("1"), QString(), QString()));
    QVERIFY(sysfs.Add(QStringLiteral("enx0a1b2c3d4e05"), QStringLiteral("1"), QStringLiteral("usb"),
                      QStringLiteral("devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0")));
    // A "usb" that is a class, not the bus.
    QVERIFY(sysfs.Add(QStringLiteral("wwan0"), QStringLiteral("1"), QStringLiteral("../class/usb"),
                      QStringLiteral("devices/platform/modem")));
    // There is no nmcli at this path, so the test also shows that listing the interfaces works
    // from the folder alone.
    NmcliNetworkPreferences store(QStringLiteral("/nonexistent/nmcli"), sysfs.NetFolder());
    QStringList usb;
    for (const NetworkPreferences::Interface& interface : store.CopyAllInterfaces()) {
        if (interface.usb)
            usb << interface.bsdName;
    }
    QCOMPARE(usb, QStringList({QStringLiteral("enx0a1b2c3d4e05")}));
}

void tst_NetworkReporter::withoutNetworkManager()
{
    // No nmcli on this machine: the helper fails and says why.
    FakeSysfs sysfs;
    // A proper USB adapter, so the run passes the name check and fails only where it needs
    // NetworkManager.
    QVERIFY(sysfs.Add(QStringLiteral("en5"), QStringLiteral("1"), QStringLiteral("usb"),
                      QStringLiteral("devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0"), "0a:1b:2c:3d:4e:05"));
    NmcliNetworkPreferences store(QStringLiteral("/nonexistent/nmcli"), sysfs.NetFolder());
    QStringList lines;
    const LogInformation log([&lines](const QString& aLine) { lines << aLine; });
    // Reports id 0, so that the missing program is the cause of the failure and not a missing
    // right.
    const PreferenceLayer::Context context{store, log, [] { return 0u; }, [] { return 0x1090; }};
    QCOMPARE(ReporterProgram::Run({QStringLiteral("--bsdname"), QStringLiteral("en5")}, context),
             int(ReporterProgram::kExitFailed));
    // The lines are joined, as the test fixes the text of the message but not the line it appears
    // in or what surrounds it.
    QVERIFY2(lines.join(QLatin1Char('\n'))
                 .contains(QStringLiteral("NetworkManager is not installed (there is no /nonexistent/nmcli, package "
                                          "network-manager): the network link of a device on USB is not set up")),
             qPrintable(lines.join(QLatin1Char('\n'))));
}

// The device's USB adapter en5 is renamed away while the helper runs and a
// PCI adapter takes its name: the profile the helper writes is bound to the
// hardware address of the adapter it checked, so NetworkManager never puts
// it on the PCI link. An adapter without an address gets no profile.
enum class Rename { Never, AfterCheck, BeforeProfile };
// Lets the enum be a column of the data table below.
Q_DECLARE_METATYPE(Rename)

void tst_NetworkReporter::renamedAdapterKeepsItsProfile_data()
{
    QTest::addColumn<Rename>("rename");
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<int>("exitCode");
    // The first row gives the address with a capital letter and the second without; both expect
    // the same lower-case text in the profile. In the last row the address file holds just a line
    // break, and the run has to fail without any rename.
    QTest::newRow("renamed right after the check") << Rename::AfterCheck << QByteArray("0A:1b:2c:3d:4e:05") << 0;
    QTest::newRow("renamed before the profile is written") << Rename::BeforeProfile << QByteArray("0a:1b:2c:3d:4e:05") << 0;
    QTest::newRow("adapter without a hardware address") << Rename::Never << QByteArray() << 1;
}

void tst_NetworkReporter::renamedAdapterKeepsItsProfile()
{
    QFETCH(Rename, rename);
    QFETCH(QByteArray, address);
    QFETCH(int, exitCode);
    FakeSysfs sysfs;
    QVERIFY(sysfs.Add(QStringLiteral("eth1"), QStringLiteral("1"), QStringLiteral("pci"),
                      QStringLiteral("devices/pci0000:00/0000:00:19.0"), "00:11:22:33:44:55"));
    QVERIFY(sysfs.Add(QStringLiteral("en5"), QStringLiteral("1"), QStringLiteral("usb"),
                      QStringLiteral("devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0"), address));
    // Makes the rename happen once. The nmcli lambda below calls renameNow for each command, and a
    // second round would move the wrong adapters around.
    bool renamed = false;
    // The order matters: en5 has to give up its name before eth1 can take it. A QVERIFY that fails
    // in here leaves only the lambda; the failure is recorded, but the test goes on.
    const auto renameNow = [&] {
        if (renamed)
            return;
        renamed = true;
        QVERIFY(sysfs.Rename(QStringLiteral("en5"), QStringLiteral("enx0a1b2c3d4e05")));
        QVERIFY(sysfs.Rename(QStringLiteral("eth1"), QStringLiteral("en5")));
    };

    // NetworkManager without connections; every command is recorded.
    QList<QStringList> commands;
    // Every command succeeds with empty output, which leaves the program with no existing
    // connection to find. In the BeforeProfile row the swap comes with the first command, before
    // it is recorded, and so no later than the one that adds the profile.
    const NmcliNetworkPreferences::Runner nmcli = [&](const QStringList& aArguments) {
        if (rename == Rename::BeforeProfile)
            renameNow();
        commands << aArguments;
        NmcliNetworkPreferences::Output output;
        output.started = true;
        output.exitCode = 0;
        return output;
    };
    // Runs a hook after the real listing is complete. The caller gets a list in which en5 is still
    // the USB adapter, while the folder already shows the PCI adapter under that name.
    struct Store : NmcliNetworkPreferences
    {
        using NmcliNetworkPreferences::NmcliNetworkPreferences;
        QVector<Interface> CopyAllInterfaces() override
        {
            const QVector<Interface> interfaces = NmcliNetworkPreferences::CopyAllInterfaces();
            // Calling an empty std::function throws, and the hook is set in the AfterCheck row
            // alone.
            if (afterListing)
                afterListing();
            return interfaces;
        }
        std::function<void()> afterListing;
    } store(QStringLiteral("nmcli"), sysfs.NetFolder(), nmcli);
    if (rename == Rename::AfterCheck)
        store.afterListing = renameNow;

    QStringList lines;
    const LogInformation log([&lines](const QString& aLine) { lines << aLine; });
    const PreferenceLayer::Context context{store, log, [] { return 0u; }, [] { return 0x1090; }};
    QCOMPARE(ReporterProgram::Run({QStringLiteral("--bsdname"), QStringLiteral("en5")}, context), exitCode);
    // Proves that the swap took place in the rows that ask for it; without it those rows would
    // pass without having tested anything.
    QCOMPARE(renamed, rename != Rename::Never);

    QStringList add;
    for (const QStringList& command : commands) {
        // Picks the command that adds a profile out of the recorded ones; if there were several,
        // the last one counts.
        if (command.mid(0, 2) == QStringList({QStringLiteral("connection"), QStringLiteral("add")}))
            add = command;
    }
    const QString profile = add.join(QLatin1Char(' '));
    // Without an address there is nothing to bind the profile to, so no add command may have been
    // sent at all.
    if (exitCode != 0) {
        QVERIFY2(add.isEmpty(), qPrintable(profile));
        return;
    }
    const int binding = add.indexOf(QStringLiteral("802-3-ethernet.mac-address"));
    // indexOf() gives -1 for a missing setting, and position 0 is taken by "connection", so a real
    // hit is above 0.
    QVERIFY2(binding > 0, qPrintable(profile));
    // This is the address of the USB adapter. Had the program looked it up again by name after the
    // swap, 00:11:22:33:44:55 would stand here. value() gives an empty text past the end of the
    // list, so a setting without a value fails the check cleanly.
    QCOMPARE(add.value(binding + 1), QStringLiteral("0a:1b:2c:3d:4e:05"));
    // The name stays as it was passed in, although the PCI adapter has it by now; the address
    // above is what keeps the profile off that link. Without "ifname" the index would be -1 + 1 =
    // 0, which is "connection", and the check would fail.
    QCOMPARE(add.value(add.indexOf(QStringLiteral("ifname")) + 1), QStringLiteral("en5"));
}

void tst_NetworkReporter::renewalCommitsAndAppliesTwice()
{
    Run run;
    run.store.interfaces = {kOther, kAdapter};
    run.store.stored = FakeNetworkPreferences::Stored({{QStringLiteral("A"), QStringLiteral("en0"), QStringLiteral("DHCP")},
                                                      {QStringLiteral("B"), QStringLiteral("en5"), QStringLiteral("DHCP")}});
    // The argument differs in case from the stored en5; the log line checked below shows both
    // spellings.
    QCOMPARE(run.Program({QStringLiteral("--reset"), QStringLiteral("EN5")}), int(ReporterProgram::kExitDone));
    QCOMPARE(run.store.commits, 2);
    QCOMPARE(run.store.applies, 2);
    // The renewal switches B to BOOTP, commits, switches it back to DHCP and commits again. The
    // first two entries are the first commit, the last two the second. A belongs to another
    // adapter and has to keep its method in both.
    QCOMPARE(run.store.committedMethods,
             QStringList({QStringLiteral("A=DHCP"), QStringLiteral("B=BOOTP"), QStringLiteral("A=DHCP"), QStringLiteral("B=DHCP")}));
    QVERIFY(run.lines.contains(QStringLiteral("RenewDHCPLease:Service count 2")));
    QVERIFY(run.lines.contains(QStringLiteral("RenewDHCPLease:interface name en5 searching for EN5")));
    QVERIFY(run.lines.contains(QStringLiteral("RenewDHCPLease:Renewing DHCP")));
    QVERIFY(run.lines.contains(QStringLiteral("SetSCCopyIPv4ConfigMethodOfService:config method BOOTP")));
    QVERIFY(run.lines.contains(QStringLiteral("FindSCCopyServiceIDs:name en5")));
}

void tst_NetworkReporter::renewalOfServiceWithoutIPv4()
{
    Run run;
    run.store.interfaces = {kAdapter};
    // The empty method makes Stored() leave out the IPv4 entity, so the service is found but has
    // no method to switch. The renewal has to fail before its first commit.
    run.store.stored = FakeNetworkPreferences::Stored({{QStringLiteral("B"), QStringLiteral("en5"), QString()}});
    const QVariantMap before = run.store.stored.Root();
    QCOMPARE(run.Program({QStringLiteral("--reset"), QStringLiteral("en5")}), int(ReporterProgram::kExitFailed));
    QCOMPARE(run.store.commits, 0);
    QCOMPARE(run.store.stored.Root(), before);
}

void tst_NetworkReporter::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("lines");
    // Builds a list with this one line, the whole log of a run that finds nothing to do.
    const QStringList started(QStringLiteral("Started VorlixNetworkReporter"));
    // The program acts on exactly two arguments with a known option first. Other counts and other
    // options end with success after the first log line, so a wrong call does not look like a
    // failure to the caller.
    QTest::newRow("no argument") << QStringList() << 0 << started;
    QTest::newRow("one argument") << QStringList({QStringLiteral("--bsdname")}) << 0 << started;
    QTest::newRow("three arguments") << QStringList({QStringLiteral("--bsdname"), QStringLiteral("en5"), QStringLiteral("x")}) << 0
                                     << started;
    QTest::newRow("other option") << QStringList({QStringLiteral("--renew"), QStringLiteral("en5")}) << 0 << started;
    // en9 is a well-formed name, so it is not refused as a bad one; the run fails later, because
    // no listed interface has it.
    QTest::newRow("no such interface")
        << QStringList({QStringLiteral("--bsdname"), QStringLiteral("en9")}) << 1
        << QStringList({started.first(), QStringLiteral("bsdname argument found."), QStringLiteral("the passed value is en9"),
                        QStringLiteral("failed with status -4960: ")});
}

void tst_NetworkReporter::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QStringList, lines);
    Run run;
    run.store.interfaces = {kAdapter};
    run.store.stored = FakeNetworkPreferences::Stored({});
    QCOMPARE(run.Program(arguments), exitCode);
    QCOMPARE(run.lines, lines);
    QCOMPARE(run.store.commits, 0);
}

void tst_NetworkReporter::refusesNonInterfaceNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::newRow("usb") << "usb0" << true;
    // This name has 15 characters, the longest that is accepted; "16 characters" below adds one
    // letter to it.
    QTest::newRow("long usb") << "enx0a1b2c3d4e05" << true;
    QTest::newRow("dots and dashes") << "br-lan.1_a" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("16 characters") << "enx0a1b2c3d4e05f" << false;
    QTest::newRow("shell text") << "en0;reboot" << false;
    QTest::newRow("blank") << "en 0" << false;
    QTest::newRow("path") << "../en0" << false;
    QTest::newRow("new line") << "en0\nStarted" << false;
    // The two bytes are one accented letter in UTF-8. It is a letter to Qt, so a check with
    // QChar::isLetter() alone would let it pass.
    QTest::newRow("not ASCII") << QString::fromUtf8("en\xc3\xa9") << false;
}

void tst_NetworkReporter::refusesNonInterfaceNames()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    // The same rule as the device detection's.
    QCOMPARE(ReporterProgram::IsValidInterfaceName(name), valid);
    QCOMPARE(Platform::NetworkConfiguration::IsValidInterfaceName(name), valid);
    if (valid)
        return;
    // Both options have to refuse the name, each on a fresh store and log, and before the store is
    // opened.
    for (const char* option : {"--bsdname", "--reset"}) {
        Run run;
        run.store.interfaces = {kAdapter};
        run.store.stored = FakeNetworkPreferences::Stored({});
        QCOMPARE(run.Program({QLatin1String(option), name}), int(ReporterProgram::kExitBadName));
        QCOMPARE(run.store.creates, 0);
        // A refused name must not be repeated in the log. The empty name is left out, since every
        // line contains the empty text.
        for (const QString& line : run.lines)
            QVERIFY(name.isEmpty() || !line.contains(name));
    }
}

void tst_NetworkReporter::hardwareAddressParsing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("entity");
    // Two kinds of failure are kept apart. Text that is too long or not ASCII gives -4960; text
    // that passes this but does not split into six hexadecimal fields gives -1.
    QTest::newRow("upper case") << "0A:1B:2C:3D:4E:5F" << 0 << "0a:1b:2c:3d:4e:5f";
    QTest::newRow("single digits") << "0:1:2:a:b:c" << 0 << "00:01:02:0a:0b:0c";
    QTest::newRow("five fields") << "0a:1b:2c:3d:4e" << -1 << "";
    QTest::newRow("not hexadecimal") << "zz:1b:2c:3d:4e:5f" << -1 << "";
    // Six fields of two digits and five colons make 17 characters; the colon at the end is the
    // 18th.
    QTest::newRow("18 characters") << "0a:1b:2c:3d:4e:5f:" << -4960 << "";
    // Only 16 characters long, so it is the accented letter that is refused and not the length.
    QTest::newRow("not ASCII") << QString::fromUtf8("0a:1b:2c:3d:4e:\xc3\xa9") << -4960 << "";
}

void tst_NetworkReporter::hardwareAddressParsing()
{
    QFETCH(QString, text);
    QFETCH(int, status);
    QFETCH(QString, entity);
    std::array<std::uint8_t, 6> bytes{};
    QCOMPARE(MacPreferences::SCFStringToMacAddress(text, bytes), status);
    // The bytes are looked at only after a success. They are turned back into text, which shows
    // the stored form: "0:1:2:a:b:c" comes back with two digits in each field, as
    // "00:01:02:0a:0b:0c".
    if (status == 0) {
        SCDigest::SCEthernetDigest digest;
        digest.hardwareAddress = bytes;
        QCOMPARE(SCDigest::EthernetEntity(digest).value(QStringLiteral("MACAddress")).toString(), entity);
    }
}

void tst_NetworkReporter::treeLinks()
{
    PreferencesTree tree;
    QVERIFY(tree.PathSetValue(QStringLiteral("/NetworkServices/S"), {{QStringLiteral("Name"), QStringLiteral("s")}}));
    QVERIFY(tree.PathSetValue(QStringLiteral("/Sets/0/Network/Service/S"), {{QStringLiteral("__LINK__"), QStringLiteral("/NetworkServices/S")}}));
    // Reading through the link, and writing below it, reach the target.
    QVERIFY(tree.PathSetValue(QStringLiteral("/Sets/0/Network/Service/S/IPv4"), {{QStringLiteral("ConfigMethod"), QStringLiteral("DHCP")}}));
    QVariantMap value;
    // The value was written through the set's path and is read here by the service's own path, so
    // it must have landed in the one shared entry.
    QVERIFY(tree.PathGetValue(QStringLiteral("/NetworkServices/S/IPv4"), value));
    QCOMPARE(value.value(QStringLiteral("ConfigMethod")).toString(), QStringLiteral("DHCP"));
    QVERIFY(tree.PathGetValue(QStringLiteral("/Sets/0/Network/Service/S"), value));
    QCOMPARE(value.value(QStringLiteral("Name")).toString(), QStringLiteral("s"));
    QCOMPARE(tree.PathGetLink(QStringLiteral("/Sets/0/Network/Service/S")), QStringLiteral("/NetworkServices/S"));
    // An entry that is there but is no link gives an empty path, so callers can tell the two
    // apart.
    QCOMPARE(tree.PathGetLink(QStringLiteral("/NetworkServices/S")), QString());
    // Links in a loop, and malformed paths, lead nowhere.
    QVERIFY(tree.PathSetValue(QStringLiteral("/Loop/A"), {{QStringLiteral("__LINK__"), QStringLiteral("/Loop/B")}}));
    // Closes the loop: A leads to B and B back to A. Writing such links is allowed; reading
    // through them has to end with false instead of going round for ever.
    QVERIFY(tree.PathSetValue(QStringLiteral("/Loop/B"), {{QStringLiteral("__LINK__"), QStringLiteral("/Loop/A")}}));
    QVERIFY(!tree.PathGetValue(QStringLiteral("/Loop/A"), value));
    QVERIFY(!tree.PathGetValue(QStringLiteral("/Loop/A/x"), value));
    // The first path lacks the slash at the start and has an empty part; the next one has only the
    // empty part. Each of the two faults has to be enough.
    QVERIFY(!tree.PathSetValue(QStringLiteral("Sets//x"), {}));
    QVERIFY(!tree.PathSetValue(QStringLiteral("/Sets//x"), {}));
    // S exists already, and an empty result says that no child was made, so an existing service is
    // not overwritten.
    QVERIFY(tree.PathCreateChild(QStringLiteral("/NetworkServices"), QStringLiteral("S")).isEmpty());
}

void tst_NetworkReporter::nmcliTerseFields_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("fields");
    // nmcli separates the fields of its terse output with colons and puts a backslash before a
    // colon or a backslash that belongs to a value.
    QTest::newRow("plain") << "0f6c9c2e-1111:802-3-ethernet" << QStringList({"0f6c9c2e-1111", "802-3-ethernet"});
    QTest::newRow("escaped colon") << "u:802-3-ethernet:a\\:b c" << QStringList({"u", "802-3-ethernet", "a:b c"});
    // In C++ the doubled backslashes stand for u:a\\:b. The first backslash escapes the second, so
    // the colon after them is a real separator and the fields are "u", "a\" and "b".
    QTest::newRow("escaped backslash") << "u:a\\\\:b" << QStringList({"u", "a\\", "b"});
    // Two separators make three fields; empty ones are kept, so that the fields behind them do not
    // change their position.
    QTest::newRow("empty fields") << "::" << QStringList({"", "", ""});
}

void tst_NetworkReporter::nmcliTerseFields()
{
    QFETCH(QString, line);
    QFETCH(QStringList, fields);
    QCOMPARE(NmcliNetworkPreferences::SplitTerse(line), fields);
}

void tst_NetworkReporter::programRefusesBadNames_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("shell text") << QStringList({QStringLiteral("--bsdname"), QStringLiteral("x;touch /tmp/rd-owned")}) << 2;
    QTest::newRow("too long") << QStringList({QStringLiteral("--reset"), QString(40, QLatin1Char('a'))}) << 2;
    // A dot is allowed inside a name, as in "br-lan.1_a", but "." and ".." mean folders in a path,
    // so they need a rule of their own.
    QTest::newRow("dot") << QStringList({QStringLiteral("--bsdname"), QStringLiteral(".")}) << 2;
    QTest::newRow("dot dot") << QStringList({QStringLiteral("--reset"), QStringLiteral("..")}) << 2;
    QTest::newRow("no arguments") << QStringList() << 0;
}

void tst_NetworkReporter::programRefusesBadNames()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QProcess program;
    // Starts the built program itself. RD_NETWORK_REPORTER has to be defined by the build as a
    // string literal with its path, as QStringLiteral takes nothing else.
    program.start(QStringLiteral(RD_NETWORK_REPORTER), arguments);
    // Waits up to 30 seconds. It also returns false when the program could not be started, so a
    // wrong path fails here.
    QVERIFY(program.waitForFinished(30000));
    // Checked first, because the exit code means something only after a normal exit and not after
    // a crash.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), exitCode);
    // The program must write nothing to its standard output, neither for a refused name nor
    // without arguments.
    QCOMPARE(program.readAll(), QByteArray());
}

// Runs the tests with a QCoreApplication, so they need no display.
QTEST_GUILESS_MAIN(tst_NetworkReporter)
#include "tst_NetworkReporter.moc"
