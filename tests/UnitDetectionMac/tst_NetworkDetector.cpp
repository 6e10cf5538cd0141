// The text rules and service lookups of the network detector.
#include "FakeNetworkConfiguration.h"
#include "NetworkDetector.h"
#include "PlatformFactory.h"

#include <QtTest>

// Checks how NetworkDetector derives a device address from a host address, takes a service id out
// of a state key, and matches interfaces with services. Before each test function or data row,
// init builds a fresh fake network configuration and hands it to the scoped factory, so added
// interfaces and the failing flag do not carry over to the next one.
class tst_NetworkDetector : public QObject
{
    Q_OBJECT

    std::shared_ptr<Platform::FakeNetworkConfiguration> iNetwork;
    std::unique_ptr<Platform::ScopedFactory<Platform::NetworkConfiguration>> iInstalled;

private Q_SLOTS:
    void init()
    {
        iNetwork = std::make_shared<Platform::FakeNetworkConfiguration>();
        iInstalled = std::make_unique<Platform::ScopedFactory<Platform::NetworkConfiguration>>(iNetwork);
    }
    // Ends the old factory before the next init; otherwise the new one would be constructed while
    // the old one still existed.
    void cleanup() { iInstalled.reset(); }

    void deviceAddressIsTheHostAddressEndingInOne_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("device");
        QTest::newRow("device link") << "169.254.255.2" << "169.254.255.1";
        QTest::newRow("only the last octet") << "192.168.2.2" << "192.168.2.1";
        // The last octet must be exactly 2: 25 and 12 contain that digit but give null.
        QTest::newRow("last octet 25") << "10.0.0.25" << QString();
        QTest::newRow("last octet 12") << "169.254.255.12" << QString();
        QTest::newRow(".2 elsewhere") << "10.0.2.3" << QString();
        QTest::newRow("last octet 3") << "10.0.0.3" << QString();
        QTest::newRow("empty") << "" << QString();
    }
    void deviceAddressIsTheHostAddressEndingInOne()
    {
        QFETCH(QString, host);
        QFETCH(QString, device);
        const QString result = NetworkDetector(nullptr).replaceLastDigit(host);
        QCOMPARE(result, device);
        // Qt treats a null and an empty QString as equal, so the comparison above would let ""
        // pass where null is expected.
        QCOMPARE(result.isNull(), device.isNull());
    }

    void serviceIdsComeFromIPv4StateKeys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("id");
        QTest::newRow("state key") << "State:/Network/Service/ABC/IPv4" << "ABC";
        QTest::newRow("lower-case suffix") << "State:/Network/Service/ABC/ipv4" << "ABC";
        QTest::newRow("other entity") << "State:/Network/Service/ABC/IPv6" << QString();
        QTest::newRow("null") << QString() << QString();
    }
    void serviceIdsComeFromIPv4StateKeys()
    {
        QFETCH(QString, key);
        QFETCH(QString, id);
        const QString result = NetworkDetector(nullptr).splitServiceID(key);
        QCOMPARE(result, id);
        QCOMPARE(result.isNull(), id.isNull());
    }

    void servicesAndInterfacesAreLookedUp()
    {
        iNetwork->AddInterface(QStringLiteral("en5"), QStringLiteral("S1"));
        iNetwork->AddInterface(QStringLiteral("en6"));
        NetworkDetector detector(nullptr);
        // Lookups ignore case but return the stored spelling: EN5 finds S1, and s1 finds en5.
        QCOMPARE(detector.findSCCopyServiceIDs(QStringLiteral("EN5")), QStringLiteral("S1"));
        // en6 was added without a service, so a known interface can still give null.
        QVERIFY(detector.findSCCopyServiceIDs(QStringLiteral("en6")).isNull());
        QCOMPARE(detector.findBSDName(QStringLiteral("s1")), QStringLiteral("en5"));
        QVERIFY(detector.findBSDName(QStringLiteral("S9")).isNull());
        QCOMPARE(detector.getSCCopyDeviceNameOfService(QString(), QStringLiteral("S1")), QStringLiteral("en5"));
        // Set on the shared fake after the detector has already found S1, so an answer remembered
        // from before would fail the checks below.
        iNetwork->failing = true;
        QVERIFY(detector.findSCCopyServiceIDs(QStringLiteral("en5")).isNull());
        QVERIFY(!detector.copyIPAddressListSCF(QStringLiteral("S1")).has_value());
    }
};

QTEST_GUILESS_MAIN(tst_NetworkDetector)
#include "tst_NetworkDetector.moc"
