// The Linux network configuration inside a network namespace of its own:
// the test creates the namespace, moves its main thread into it, and removes
// it again at the end. The namespace's loopback carries the link-local
// addresses (these machines have no dummy or veth links).
#include "NetlinkNetworkConfiguration.h"

#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

using Platform::NetlinkNetworkConfiguration;
using Platform::NetworkConfiguration;

namespace {
// Runs ip; on failure its first error line goes to *aError.
bool Ip(const QStringList& arguments, QByteArray* aError = nullptr)
{
    QProcess ip;
    ip.start(QStringLiteral("ip"), arguments);
    const bool ok = ip.waitForFinished(10000) && ip.exitStatus() == QProcess::NormalExit && ip.exitCode() == 0;
    if (!ok && aError)
        *aError = ip.readAllStandardError().trimmed().split('\n').value(0);
    return ok;
}
} // namespace

class tst_NetlinkNetworkConfiguration : public QObject
{
    Q_OBJECT

    QString iNamespace = QStringLiteral("rdtest-%1").arg(QCoreApplication::applicationPid());
    int iOriginal = -1;
    bool iCreated = false;

    bool InNamespace(const QStringList& arguments, QByteArray* aError = nullptr)
    {
        return Ip(QStringList { QStringLiteral("-n"), iNamespace } + arguments, aError);
    }
    QStringList AddressesOfLo(const NetworkConfiguration& config)
    {
        return config.IPv4Addresses(NetworkConfiguration::IPv4StateKey(QStringLiteral("lo"))).value_or(QStringList());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Each step needs a privilege a machine or container may not grant;
        // without it the test is skipped with the reason.
        iOriginal = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        if (iOriginal < 0 || !Ip({ QStringLiteral("netns"), QStringLiteral("add"), iNamespace }))
            QSKIP("network namespaces are not permitted here (ip netns add fails)");
        iCreated = true;
        // "ip -n" enters the namespace the way "ip netns exec" does: in a
        // mount namespace of its own it makes "/" a slave mount (which fails
        // where the root folder is no mount point) and remounts /sys.
        QByteArray error;
        if (!InNamespace({ QStringLiteral("link"), QStringLiteral("show"), QStringLiteral("lo") }, &error))
            QSKIP(qPrintable(QStringLiteral("ip cannot enter the namespace here (%1)").arg(QString::fromLocal8Bit(error))));
        const int fd = ::open(QFile::encodeName(QStringLiteral("/run/netns/") + iNamespace).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        const bool entered = ::setns(fd, CLONE_NEWNET) == 0;
        ::close(fd);
        if (!entered)
            QSKIP("this process may not enter a network namespace (setns refused)");
    }

    void cleanupTestCase()
    {
        if (iOriginal >= 0) {
            ::setns(iOriginal, CLONE_NEWNET);
            ::close(iOriginal);
        }
        if (iCreated)
            Ip({ QStringLiteral("netns"), QStringLiteral("del"), iNamespace });
    }

    void followsServicesAndAddresses()
    {
        NetlinkNetworkConfiguration config;
        QVERIFY(config.StartWatching());
        QSignalSpy changed(&config, &NetworkConfiguration::ipv4StateChanged);
        const QString key = NetworkConfiguration::IPv4StateKey(QStringLiteral("lo"));

        // A fresh namespace: loopback is down, so it is no service yet.
        auto services = config.ServiceOrder();
        QVERIFY(services.has_value());
        QVERIFY(services->isEmpty());
        const auto interfaces = config.Interfaces();
        QVERIFY(interfaces.has_value());
        QCOMPARE(interfaces->size(), 1);
        QCOMPARE(interfaces->at(0).name, QStringLiteral("lo"));
        QCOMPARE(interfaces->at(0).type, QStringLiteral("Loopback"));
        QVERIFY(!interfaces->at(0).up);

        QVERIFY(InNamespace({ QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up") }));
        QTRY_VERIFY(!changed.isEmpty());
        QVERIFY(changed.first().first().toStringList().contains(key));
        services = config.ServiceOrder();
        QCOMPARE(services->size(), 1);
        QCOMPARE(services->at(0).serviceId, QStringLiteral("lo"));
        QCOMPARE(services->at(0).interfaceName, QStringLiteral("lo"));

        changed.clear();
        QVERIFY(InNamespace({ QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("169.254.255.2/16"),
                              QStringLiteral("dev"), QStringLiteral("lo") }));
        QTRY_VERIFY(!changed.isEmpty());
        QCOMPARE(changed.first().first().toStringList(), QStringList { key });
        QVERIFY(AddressesOfLo(config).contains(QStringLiteral("169.254.255.2")));
        // The interface list carries the state and the addresses too.
        const auto withAddress = config.Interfaces();
        QVERIFY(withAddress.has_value() && withAddress->size() == 1);
        QVERIFY(withAddress->at(0).up);
        QVERIFY(withAddress->at(0).addresses.contains(QStringLiteral("169.254.255.2")));

        changed.clear();
        QVERIFY(InNamespace({ QStringLiteral("addr"), QStringLiteral("del"), QStringLiteral("169.254.255.2/16"),
                              QStringLiteral("dev"), QStringLiteral("lo") }));
        QTRY_VERIFY(!changed.isEmpty());
        QVERIFY(!AddressesOfLo(config).contains(QStringLiteral("169.254.255.2")));

        // Keys of unknown services or another form have no value.
        QCOMPARE(config.IPv4Addresses(NetworkConfiguration::IPv4StateKey(QStringLiteral("en9"))), QStringList());
        QCOMPARE(config.IPv4Addresses(QStringLiteral("State:/Network/Global/IPv4")), QStringList());

        config.StopWatching();
        changed.clear();
        QVERIFY(InNamespace({ QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("169.254.10.2/16"),
                              QStringLiteral("dev"), QStringLiteral("lo") }));
        QVERIFY(!changed.wait(200));
    }

    void dhcpRenewalTakesOnlyValidInterfaceNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("en5") << "en5" << true;
        QTest::newRow("usb0") << "usb0" << true;
        QTest::newRow("dots and dashes") << "enx0.2-a_b" << true;
        QTest::newRow("fifteen") << "abcdefghijklmno" << true;
        QTest::newRow("sixteen") << "abcdefghijklmnop" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("blank") << "en 5" << false;
        QTest::newRow("shell text") << "en5;reboot" << false;
        QTest::newRow("quote") << "en5'" << false;
        QTest::newRow("slash") << "../x" << false;
        QTest::newRow("newline") << "en5\nx" << false;
    }
    void dhcpRenewalTakesOnlyValidInterfaceNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QCOMPARE(NetworkConfiguration::IsValidInterfaceName(name), valid);
        NetlinkNetworkConfiguration config;
        const auto command = config.DhcpRenewCommand(name);
        if (!valid) {
            QVERIFY(!command.has_value());
        } else if (command) {
            QVERIFY(QDir::isAbsolutePath(command->first));
            QCOMPARE(command->second.last(), name);
        }
    }
};

QTEST_GUILESS_MAIN(tst_NetlinkNetworkConfiguration)
#include "tst_NetlinkNetworkConfiguration.moc"
