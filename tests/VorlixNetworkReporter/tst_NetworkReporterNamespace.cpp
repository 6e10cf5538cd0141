// The real network-settings helper beside a private NetworkManager: the
// device's adapter (one end of a veth pair whose other end dnsmasq serves)
// gets its address by DHCP, a second run changes nothing, a renewal fetches
// the address again, and its profile does not follow its name to another
// link. The helper serves USB adapters only: as the kernel shows it, the
// veth end is refused; the runs that configure it see a sysfs view in which
// it sits on the USB bus (a private mount namespace with a made-up /sys over
// the real one). Runs inside tests/peers/in-nm-netns, which says why when it
// cannot set that up.
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {
struct Output
{
    int exitCode = -1;
    QString text;
};

Output Execute(const QString& aProgram, const QStringList& aArguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(aProgram, aArguments);
    Output output;
    if (!process.waitForStarted() || !process.waitForFinished(180000)) {
        process.kill();
        process.waitForFinished();
        output.text = QStringLiteral("did not run or end: ") + aProgram;
        return output;
    }
    output.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    output.text = QString::fromUtf8(process.readAll());
    return output;
}

QString Interface()
{
    return qEnvironmentVariable("RD_NM_INTERFACE");
}

// A sysfs whose one network interface, the adapter, is laid out as a USB
// network adapter's: its attributes copied from the real one, its device a
// USB interface whose subsystem is bus/usb.
bool MakeUsbView(const QTemporaryDir& aDir)
{
    const QString device = QStringLiteral("devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0");
    const QString net = device + QStringLiteral("/net/") + Interface();
    QDir root(aDir.path());
    if (!root.mkpath(net) || !root.mkpath(QStringLiteral("class/net")) || !root.mkpath(QStringLiteral("bus/usb")))
        return false;
    for (const QString& attribute : {QStringLiteral("type"), QStringLiteral("address"), QStringLiteral("ifindex")}) {
        if (!QFile::copy(QStringLiteral("/sys/class/net/%1/%2").arg(Interface(), attribute),
                         root.filePath(net + QLatin1Char('/') + attribute)))
            return false;
    }
    return QFile::link(QStringLiteral("../.."), root.filePath(net + QStringLiteral("/device")))
        && QFile::link(QStringLiteral("../../../../../../bus/usb"), root.filePath(device + QStringLiteral("/subsystem")))
        && QFile::link(QStringLiteral("../../") + net, root.filePath(QStringLiteral("class/net/") + Interface()));
}

// The helper with that view over /sys, in a mount namespace of its own
// (NetworkManager keeps seeing the real one).
Output ExecuteOnUsbView(const QString& aProgram, const QStringList& aArguments)
{
    QTemporaryDir view;
    if (!view.isValid() || !MakeUsbView(view))
        return Output{-1, QStringLiteral("no USB view of the adapter")};
    return Execute(QStringLiteral("unshare"),
                   QStringList{QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                               QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                               QStringLiteral("mount --bind \"$1\" /sys && shift && exec \"$@\""),
                               QStringLiteral("sh"), view.path(), aProgram}
                       + aArguments);
}

// The adapter's IPv4 address from the device's DHCP range, or empty.
QString LeasedAddress()
{
    const Output output = Execute(QStringLiteral("ip"), {QStringLiteral("-4"), QStringLiteral("-o"), QStringLiteral("addr"),
                                                         QStringLiteral("show"), QStringLiteral("dev"), Interface()});
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("inet (169\\.254\\.255\\.(\\d+))/24")).match(output.text);
    if (!match.hasMatch())
        return QString();
    const int host = match.captured(2).toInt();
    return host >= 10 && host <= 50 ? match.captured(1) : QString();
}

// NetworkManager's Ethernet connections (the namespace has no other
// Ethernet interface than the adapter).
int EthernetConnections()
{
    const Output output = Execute(QStringLiteral("nmcli"), {QStringLiteral("-t"), QStringLiteral("-f"), QStringLiteral("TYPE"),
                                                            QStringLiteral("connection"), QStringLiteral("show")});
    return output.text.split(QLatin1Char('\n')).count(QStringLiteral("802-3-ethernet"));
}
} // namespace

class tst_NetworkReporterNamespace : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void adapterGetsItsAddress();
    void profileStaysWithTheAdapter();
};

void tst_NetworkReporterNamespace::initTestCase()
{
    const QByteArray skip = qgetenv("RD_NM_NETNS_SKIP");
    if (!skip.isEmpty())
        QSKIP(skip.constData());
    QVERIFY(!Interface().isEmpty());
}

void tst_NetworkReporterNamespace::adapterGetsItsAddress()
{
    const QString helper = QStringLiteral(RD_NETWORK_REPORTER);
    QCOMPARE(LeasedAddress(), QString());
    QCOMPARE(EthernetConnections(), 0);

    // As the kernel shows it, the veth end is no USB adapter: refused, and
    // NetworkManager is not asked for anything.
    Output run = Execute(helper, {QStringLiteral("--bsdname"), Interface()});
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(EthernetConnections(), 0);
    QCOMPARE(LeasedAddress(), QString());
    run = Execute(helper, {QStringLiteral("--bsdname"), QStringLiteral("lo")});
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(EthernetConnections(), 0);

    // The helper returns once NetworkManager has activated the new service,
    // with the address from the device.
    run = ExecuteOnUsbView(helper, {QStringLiteral("--bsdname"), Interface()});
    QVERIFY2(run.exitCode == 0, qPrintable(run.text));
    QVERIFY(!LeasedAddress().isEmpty());
    QCOMPARE(EthernetConnections(), 1);

    // The service exists now: a second run (name in other case) adds none.
    run = ExecuteOnUsbView(helper, {QStringLiteral("--BSDNAME"), Interface().toUpper()});
    QVERIFY2(run.exitCode == 0, qPrintable(run.text));
    QCOMPARE(EthernetConnections(), 1);

    // The renewal takes the address down and fetches it again.
    run = ExecuteOnUsbView(helper, {QStringLiteral("--reset"), Interface()});
    QVERIFY2(run.exitCode == 0, qPrintable(run.text));
    QVERIFY(!LeasedAddress().isEmpty());
    QCOMPARE(EthernetConnections(), 1);

    // An interface NetworkManager has no device for is a failure.
    run = Execute(helper, {QStringLiteral("--bsdname"), QStringLiteral("rdnosuch0")});
    QCOMPARE(run.exitCode, 1);
}

// The adapter's profile is bound to its hardware address: when the adapter
// is renamed away and another link takes its name, NetworkManager does not
// use the profile on that link.
void tst_NetworkReporterNamespace::profileStaysWithTheAdapter()
{
    Output run = ExecuteOnUsbView(QStringLiteral(RD_NETWORK_REPORTER), {QStringLiteral("--bsdname"), Interface()});
    QVERIFY2(run.exitCode == 0, qPrintable(run.text));
    QCOMPARE(EthernetConnections(), 1);
    QFile addressFile(QStringLiteral("/sys/class/net/%1/address").arg(Interface()));
    QVERIFY(addressFile.open(QIODevice::ReadOnly));
    const QString address = QString::fromLatin1(addressFile.readAll()).trimmed();
    run = Execute(QStringLiteral("nmcli"), {QStringLiteral("-t"), QStringLiteral("-e"), QStringLiteral("no"), QStringLiteral("-f"),
                                            QStringLiteral("802-3-ethernet.mac-address"), QStringLiteral("connection"),
                                            QStringLiteral("show"), QStringLiteral("id"), Interface()});
    QCOMPARE(run.text.trimmed().toLower(), QStringLiteral("802-3-ethernet.mac-address:") + address);

    // The adapter renamed away, a new link under its name.
    const QStringList steps[] = {
        {QStringLiteral("link"), QStringLiteral("set"), Interface(), QStringLiteral("down")},
        {QStringLiteral("link"), QStringLiteral("set"), Interface(), QStringLiteral("name"), QStringLiteral("rdusbold")},
        {QStringLiteral("link"), QStringLiteral("add"), Interface(), QStringLiteral("type"), QStringLiteral("veth"),
         QStringLiteral("peer"), QStringLiteral("name"), QStringLiteral("rdusbpeer")},
        {QStringLiteral("link"), QStringLiteral("set"), Interface(), QStringLiteral("up")},
    };
    for (const QStringList& step : steps) {
        run = Execute(QStringLiteral("ip"), step);
        QVERIFY2(run.exitCode == 0, qPrintable(step.join(QLatin1Char(' ')) + QLatin1String(": ") + run.text));
    }
    run = Execute(QStringLiteral("nmcli"), {QStringLiteral("--wait"), QStringLiteral("5"), QStringLiteral("connection"),
                                            QStringLiteral("up"), QStringLiteral("id"), Interface(), QStringLiteral("ifname"),
                                            Interface()});
    QVERIFY2(run.exitCode != 0, qPrintable(run.text));
    run = Execute(QStringLiteral("nmcli"), {QStringLiteral("-g"), QStringLiteral("GENERAL.CONNECTION"), QStringLiteral("device"),
                                            QStringLiteral("show"), Interface()});
    QCOMPARE(run.text.trimmed(), QString());
}

QTEST_GUILESS_MAIN(tst_NetworkReporterNamespace)
#include "tst_NetworkReporterNamespace.moc"
