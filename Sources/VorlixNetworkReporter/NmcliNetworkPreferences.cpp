/*
 * Presents NetworkManager's Ethernet connections as a preferences tree and turns changes to that
 * tree back into nmcli commands. Create() builds the tree and keeps it twice, iTree for editing
 * and iLoaded for comparison. CommitChanges() compares the two, changes the stored connections and
 * queues activations in iPending; ApplyChanges() carries them out, so it has to follow the commit.
 * iBootp remembers across views which connections were committed as BOOTP, since NetworkManager's
 * method does not show it. The list of interfaces comes from the interface folder, not from nmcli.
 */
#include "NmcliNetworkPreferences.h"

#include "SCSchema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <QRegularExpression>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kEthernetType = QStringLiteral("802-3-ethernet");
// This is 30 seconds more than the wait given to "connection up", so that nmcli's own timeout ends
// first and its message can be read. A wait of 60 seconds would give 90,000 ms here.
const int kRunTimeoutMs = (NmcliNetworkPreferences::kActivationWaitSeconds + 30) * 1000;

// An open file descriptor, closed with its owner.
class Descriptor
{
public:
    explicit Descriptor(int aFd)
        : iFd(aFd)
    {
    }
    ~Descriptor()
    {
        if (iFd >= 0)
            ::close(iFd);
    }
    // A copy would close the same descriptor number twice, and by then the number might belong to
    // another file.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Fd() const { return iFd; }
    bool IsOpen() const { return iFd >= 0; }

private:
    int iFd;
};

// The first line of an attribute file of an open folder; empty when it
// cannot be read. A link or a file that would block is not read.
QString ReadFirstLineAt(int aFolder, const char* aName)
{
    // Opening relative to the folder's descriptor keeps the read in the folder that was opened,
    // even when its name has since passed to another one.
    const Descriptor file(::openat(aFolder, aName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!file.IsOpen())
        return QString();
    char buffer[256];
    ssize_t size = 0;
    // A signal can interrupt the read before it delivers data; only that failure is tried again.
    do {
        size = ::read(file.Fd(), buffer, sizeof buffer);
    } while (size < 0 && errno == EINTR);
    if (size <= 0)
        return QString();
    const QByteArray text(buffer, int(size));
    // At most 256 bytes are looked at; without a line break among them, all count as the line.
    const int end = text.indexOf('\n');
    return QString::fromLatin1(end < 0 ? text : text.left(end)).trimmed();
}

bool ExistsAt(int aFolder, const char* aName)
{
    // The entry itself is asked about, so a link counts as existing even when its target does not.
    struct stat status;
    return ::fstatat(aFolder, aName, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

// Whether the device of an open interface folder (its "device" link) has
// the USB bus as its subsystem: its "subsystem" link leads to the folder
// aUsbBus describes.
bool OnUsbBusAt(int aFolder, const struct stat& aUsbBus)
{
    // O_PATH gives a handle for lookups only, which needs no read permission on the folder. The
    // "device" link is followed, and so is "subsystem" below, through the flag 0.
    const Descriptor device(::openat(aFolder, "device", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat subsystem;
    // Device and inode number together identify a folder, so it does not matter by which path
    // either side was reached.
    return device.IsOpen() && ::fstatat(device.Fd(), "subsystem", &subsystem, 0) == 0 && S_ISDIR(subsystem.st_mode)
        && subsystem.st_dev == aUsbBus.st_dev && subsystem.st_ino == aUsbBus.st_ino;
}

// "aa:bb:cc:dd:ee:ff", as the Ethernet entity writes it.
bool IsHardwareAddress(const QString& aText)
{
    static const QRegularExpression address(QStringLiteral("^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){5}$"));
    return address.match(aText).hasMatch();
}

QString ServicesPrefix()
{
    return QLatin1Char('/') + SCSchema::kSCPrefNetworkServices;
}

QString MethodOf(const QVariantMap& aService)
{
    // A missing service, entity or method gives an empty text, because each lookup falls back to
    // an empty value.
    return aService.value(SCSchema::kSCEntNetIPv4).toMap().value(SCSchema::kSCPropNetIPv4ConfigMethod).toString();
}
} // namespace

NmcliNetworkPreferences::NmcliNetworkPreferences(const QString& aNmcli, const QString& aInterfaceFolder, Runner aRunner)
    : iNmcli(aNmcli)
    , iInterfaceFolder(aInterfaceFolder)
    , iRunner(std::move(aRunner))
{
}

NmcliNetworkPreferences::~NmcliNetworkPreferences() = default;

QVector<NetworkPreferences::Interface> NmcliNetworkPreferences::CopyAllInterfaces()
{
    struct Entry
    {
        int index;
        Interface interface;
    };
    QVector<Entry> entries;
    const Descriptor net(::open(QFile::encodeName(iInterfaceFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!net.IsOpen())
        return {};
    // The bus folder beside the class folder: "<sysfs>/bus/usb".
    struct stat usbBus;
    // For /sys/class/net this resolves to /sys/bus/usb. When stat fails, usbBus is not filled in,
    // so hasUsbBus has to be tested before it is used, and no interface then counts as USB.
    const bool hasUsbBus =
        ::stat(QFile::encodeName(iInterfaceFolder + QStringLiteral("/../../bus/usb")).constData(), &usbBus) == 0;
    for (const QString& name : QDir(iInterfaceFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        // Every attribute of the interface, its bus included, is read from
        // this one open folder: an interface renamed meanwhile, and another
        // that takes its name, cannot mix their attributes.
        const Descriptor folder(::openat(net.Fd(), QFile::encodeName(name).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // An interface that vanished after the listing cannot be opened and is left out.
        if (!folder.IsOpen())
            continue;
        Interface interface;
        interface.bsdName = name;
        interface.displayName = name;
        const QString type = ReadFirstLineAt(folder.Fd(), "type");
        // Wireless adapters report type 1 too, so a "wireless" or "phy80211" entry tells them from
        // wired ones. An unreadable type leaves interface.type empty, and MacPreferences refuses
        // such an interface.
        if (type == QLatin1String("1")) {
            const bool wireless = ExistsAt(folder.Fd(), "wireless") || ExistsAt(folder.Fd(), "phy80211");
            interface.type = wireless ? QStringLiteral("IEEE80211") : QString(SCSchema::kSCValNetInterfaceTypeEthernet);
        } else if (type == QLatin1String("772")) {
            interface.type = QStringLiteral("Loopback");
        } else if (!type.isEmpty()) {
            interface.type = QStringLiteral("Other");
        }
        const QString address = ReadFirstLineAt(folder.Fd(), "address").toLower();
        // Only wired Ethernet interfaces keep their address; for the others the field stays empty.
        if (interface.type == SCSchema::kSCValNetInterfaceTypeEthernet)
            interface.hardwareAddress = address;
        interface.usb = hasUsbBus && OnUsbBusAt(folder.Fd(), usbBus);
        entries.append({ReadFirstLineAt(folder.Fd(), "ifindex").toInt(), interface});
    }
    // An index that cannot be read counts as 0 and sorts before the positive ones. The stable sort
    // keeps the listing's order among equal indexes.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.index < b.index; });
    QVector<Interface> interfaces;
    for (const Entry& entry : entries)
        interfaces.append(entry.interface);
    return interfaces;
}

NmcliNetworkPreferences::Output NmcliNetworkPreferences::Run(const QStringList& aArguments)
{
    // A runner given to the constructor replaces the process altogether, including the environment
    // and the timeout below.
    if (iRunner)
        return iRunner(aArguments);
    Output output;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The C locale keeps nmcli's output and messages untranslated, and the null input device keeps
    // it from waiting for an answer.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(iNmcli, aArguments, QIODevice::ReadOnly);
    if (!process.waitForStarted()) {
        // A machine whose network something else manages has no nmcli:
        // said so, not as a failure to start a program.
        const QFileInfo program(iNmcli);
        output.standardError = program.isFile() && program.isExecutable()
            ? process.errorString().toUtf8()
            : QStringLiteral("NetworkManager is not installed (there is no %1, package network-manager): the network "
                             "link of a device on USB is not set up")
                  .arg(iNmcli)
                  .toUtf8();
        return output;
    }
    output.started = true;
    if (!process.waitForFinished(kRunTimeoutMs)) {
        // The wait after the kill lets the process end before the QProcess object is destroyed.
        process.kill();
        process.waitForFinished();
        output.standardError = QByteArrayLiteral("nmcli did not end in time");
        return output;
    }
    // A crashed process has no usable exit code. The -1 makes callers see a failure and cannot be
    // mistaken for the 10 that ApplyChanges() accepts.
    output.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    output.standardOutput = process.readAllStandardOutput();
    output.standardError = process.readAllStandardError();
    return output;
}

// Runs a command for which only exit code 0 is success and records everything else through Fail().
// The arguments must not be empty, as the first one is read on failure. For "--wait", "60",
// "connection", "up" the message takes the two entries from index 2 on, "connection up".
bool NmcliNetworkPreferences::RunChecked(const QStringList& aArguments)
{
    const Output output = Run(aArguments);
    if (output.started && output.exitCode == 0)
        return true;
    const QString error = QString::fromUtf8(output.standardError).trimmed();
    // The command without the wait option: "connection add", "connection up".
    const QStringList command = aArguments.first() == QLatin1String("--wait") ? aArguments.mid(2, 2) : aArguments.mid(0, 2);
    return Fail(kErrorFailed, QStringLiteral("nmcli %1 failed (%2): %3")
                                  .arg(command.join(QLatin1Char(' ')))
                                  .arg(output.exitCode)
                                  .arg(error));
}

// Splits one line of nmcli's terse output at its unescaped colons. A backslash makes the next
// character literal, so "a\:b:c" gives "a:b" and "c"; a backslash at the very end stays as text.
// The result has at least one field, an empty one for an empty line.
QStringList NmcliNetworkPreferences::SplitTerse(const QString& aLine)
{
    QStringList fields;
    QString field;
    for (int i = 0; i < aLine.size(); ++i) {
        const QChar c = aLine.at(i);
        if (c == QLatin1Char('\\') && i + 1 < aLine.size()) {
            field.append(aLine.at(++i));
        } else if (c == QLatin1Char(':')) {
            fields.append(field);
            field.clear();
        } else {
            field.append(c);
        }
    }
    fields.append(field);
    return fields;
}

// DHCP, BOOTP and an empty method all become "auto", so the way back through
// FromNetworkManagerMethod() cannot tell them apart and answers DHCP. A method neither function
// knows passes through unchanged in both directions.
QString NmcliNetworkPreferences::ToNetworkManagerMethod(const QString& aMethod)
{
    if (aMethod == SCSchema::kSCValNetIPv4ConfigMethodDHCP || aMethod == SCSchema::kSCValNetIPv4ConfigMethodBOOTP
        || aMethod.isEmpty())
        return QStringLiteral("auto");
    if (aMethod == SCSchema::kSCValNetIPv4ConfigMethodManual)
        return QStringLiteral("manual");
    if (aMethod == SCSchema::kSCValNetIPv4ConfigMethodLinkLocal)
        return QStringLiteral("link-local");
    return aMethod;
}

QString NmcliNetworkPreferences::FromNetworkManagerMethod(const QString& aMethod)
{
    if (aMethod == QLatin1String("auto"))
        return SCSchema::kSCValNetIPv4ConfigMethodDHCP;
    if (aMethod == QLatin1String("manual"))
        return SCSchema::kSCValNetIPv4ConfigMethodManual;
    if (aMethod == QLatin1String("link-local"))
        return SCSchema::kSCValNetIPv4ConfigMethodLinkLocal;
    return aMethod;
}

// Needs two runs: the first finds the UUIDs of the Ethernet connections, the second reads the
// details of just those. Results are appended to aConnections, which the caller passes in empty.
bool NmcliNetworkPreferences::ReadConnections(QVector<Connection>& aConnections)
{
    const Output list = Run({QStringLiteral("-t"), QStringLiteral("-e"), QStringLiteral("yes"), QStringLiteral("-f"),
                             QStringLiteral("UUID,TYPE"), QStringLiteral("connection"), QStringLiteral("show")});
    if (!list.started || list.exitCode != 0)
        return Fail(kErrorFailed, QStringLiteral("the connections cannot be listed: %1")
                                      .arg(QString::fromUtf8(list.standardError).trimmed()));
    QStringList arguments{QStringLiteral("-t"), QStringLiteral("-e"), QStringLiteral("no"), QStringLiteral("-f"),
                          QStringLiteral("connection.id,connection.uuid,connection.interface-name,ipv4.method,"
                                         "connection.autoconnect,ipv4.addresses,ipv4.gateway"),
                          QStringLiteral("connection"), QStringLiteral("show")};
    int count = 0;
    for (const QString& line : QString::fromUtf8(list.standardOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = SplitTerse(line);
        // Connections of other types never enter the view, so they cannot be changed through it.
        if (fields.size() == 2 && fields.at(1) == kEthernetType && !fields.at(0).isEmpty()) {
            arguments << QStringLiteral("uuid") << fields.at(0);
            ++count;
        }
    }
    // Without a UUID the second command would not be limited to chosen connections. Having no
    // Ethernet connection is a valid state, hence success.
    if (count == 0)
        return true;
    const Output details = Run(arguments);
    if (!details.started || details.exitCode != 0)
        return Fail(kErrorFailed, QStringLiteral("the connections cannot be read: %1")
                                      .arg(QString::fromUtf8(details.standardError).trimmed()));
    // "key:value" lines; each connection starts with its connection.id.
    for (const QString& line : QString::fromUtf8(details.standardOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Only the first colon separates, because this run turns escaping off:
        // "connection.id:Office: east" has the value "Office: east".
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        const QString key = line.left(colon);
        const QString value = line.mid(colon + 1);
        // A connection.id line opens a new record and the other keys fill the last one, so that
        // key has to stay first in the requested fields.
        if (key == QLatin1String("connection.id"))
            aConnections.append(Connection{value, QString(), QString(), QString(), QString(), QString(), QString()});
        else if (aConnections.isEmpty())
            continue;
        else if (key == QLatin1String("connection.uuid"))
            aConnections.last().uuid = value;
        else if (key == QLatin1String("connection.interface-name"))
            aConnections.last().interfaceName = value;
        else if (key == QLatin1String("ipv4.method"))
            aConnections.last().method = value;
        else if (key == QLatin1String("connection.autoconnect"))
            aConnections.last().autoconnect = value;
        else if (key == QLatin1String("ipv4.addresses"))
            aConnections.last().addresses = value;
        else if (key == QLatin1String("ipv4.gateway"))
            aConnections.last().gateway = value;
    }
    return true;
}

// Builds one set, "0", and makes it the current one. Each connection becomes a service under the
// common services path, a link to it in the set and an entry in the service order, which follows
// the order of the listing. The links and the order are written even when there are no
// connections.
PreferencesTree NmcliNetworkPreferences::TreeOf(const QVector<Connection>& aConnections)
{
    PreferencesTree tree;
    const QString set = QStringLiteral("/%1/0").arg(SCSchema::kSCPrefSets);
    tree.SetValue(SCSchema::kSCPrefCurrentSet, set);
    QVariantMap services;
    QStringList order;
    for (const Connection& connection : aConnections) {
        // The UUID becomes one component of a path; a slash in it would split it into deeper
        // levels, and an empty one would name no service.
        if (connection.uuid.isEmpty() || connection.uuid.contains(QLatin1Char('/')))
            continue;
        QVariantMap service{{SCSchema::kSCPropUserDefinedName, connection.id}};
        QVariantMap interface{{SCSchema::kSCPropNetInterfaceType, QString(SCSchema::kSCValNetInterfaceTypeEthernet)},
                              {SCSchema::kSCPropNetInterfaceHardware, QString(SCSchema::kSCEntNetEthernet)},
                              {SCSchema::kSCPropUserDefinedName, connection.id}};
        if (!connection.interfaceName.isEmpty())
            interface.insert(SCSchema::kSCPropNetInterfaceDeviceName, connection.interfaceName);
        service.insert(SCSchema::kSCEntNetInterface, interface);
        // A connection without IPv4 gets no IPv4 entity, so MethodOf() reads its method as empty.
        if (!connection.method.isEmpty() && connection.method != QLatin1String("disabled")) {
            QVariantMap ipv4{{SCSchema::kSCPropNetIPv4ConfigMethod, FromNetworkManagerMethod(connection.method)}};
            AddAddresses(connection, ipv4);
            service.insert(SCSchema::kSCEntNetIPv4, ipv4);
        }
        if (connection.autoconnect == QLatin1String("no"))
            service.insert(SCSchema::kSCResvInactive, 1);
        tree.PathSetValue(ServicesPrefix() + QLatin1Char('/') + connection.uuid, service);
        services.insert(connection.uuid,
                        QVariantMap{{SCSchema::kSCResvLink, ServicesPrefix() + QLatin1Char('/') + connection.uuid}});
        order.append(connection.uuid);
    }
    tree.PathSetValue(QStringLiteral("%1/%2/%3").arg(set, SCSchema::kSCCompNetwork, SCSchema::kSCCompService), services);
    tree.PathSetValue(QStringLiteral("%1/%2/%3/%4").arg(set, SCSchema::kSCCompNetwork, SCSchema::kSCCompGlobal, SCSchema::kSCEntNetIPv4),
                      QVariantMap{{SCSchema::kSCPropNetServiceOrder, order}});
    return tree;
}

bool NmcliNetworkPreferences::Create(const QString&)
{
    ClearError();
    QVector<Connection> connections;
    // A listing that fails leaves the earlier view, if there is one, untouched.
    if (!ReadConnections(connections))
        return false;
    // A connection this object took down for BOOTP reads as BOOTP, as it
    // was committed.
    for (Connection& connection : connections) {
        // BOOTP is stored as "auto", which would otherwise read as DHCP, and a later commit would
        // take that for the method in force. When the stored method is no longer "auto", it wins
        // over the remembered one.
        if (iBootp.contains(connection.uuid) && connection.method == QLatin1String("auto"))
            connection.method = SCSchema::kSCValNetIPv4ConfigMethodBOOTP;
    }
    iLoaded = TreeOf(connections);
    iTree = iLoaded;
    iOpen = true;
    return true;
}

void NmcliNetworkPreferences::Release()
{
    // iPending and iBootp outlive the view: committed changes can still be applied after a
    // release, and the next Create() still recognises BOOTP connections.
    NetworkPreferences::Release();
    iLoaded = PreferencesTree();
}

// Compares the services in iTree with those in iLoaded by UUID. A service only in iTree becomes a
// new connection, and one in both is looked at for a changed IPv4 method. Commands here change
// what NetworkManager stores, while starting and stopping connections is queued for
// ApplyChanges(). The first failure ends the commit, with its reason in ErrorText().
bool NmcliNetworkPreferences::CommitChanges()
{
    if (!iOpen)
        return Fail(kErrorNotOpen, QStringLiteral("no preferences are open"));
    QVariantMap now;
    QVariantMap before;
    iTree.PathGetValue(ServicesPrefix(), now);
    iLoaded.PathGetValue(ServicesPrefix(), before);
    for (auto it = now.constBegin(); it != now.constEnd(); ++it) {
        const QString& uuid = it.key();
        const QVariantMap service = it.value().toMap();
        const QString method = MethodOf(service);
        if (!before.contains(uuid)) {
            const QVariantMap interface = service.value(SCSchema::kSCEntNetInterface).toMap();
            const QString device = interface.value(SCSchema::kSCPropNetInterfaceDeviceName).toString();
            if (device.isEmpty())
                return Fail(kErrorFailed, QStringLiteral("the new service %1 names no interface").arg(uuid));
            // The connection is bound to the adapter's hardware address as
            // well as to its name: should the name pass to another
            // interface, NetworkManager does not use it there.
            const QString address =
                service.value(SCSchema::kSCEntNetEthernet).toMap().value(SCSchema::kSCPropMACAddress).toString();
            if (!IsHardwareAddress(address))
                return Fail(kErrorFailed,
                            QStringLiteral("the new service %1 has no hardware address to bind its connection to").arg(uuid));
            QString name = service.value(SCSchema::kSCPropUserDefinedName).toString();
            if (name.isEmpty())
                name = device;
            if (!RunChecked({QStringLiteral("connection"), QStringLiteral("add"), QStringLiteral("type"),
                             QStringLiteral("ethernet"), QStringLiteral("ifname"), device, QStringLiteral("con-name"),
                             name, QStringLiteral("connection.uuid"), uuid, QStringLiteral("connection.autoconnect"),
                             QStringLiteral("yes"), QStringLiteral("802-3-ethernet.mac-address"), address,
                             QStringLiteral("ipv4.method"), ToNetworkManagerMethod(method)}))
                return false;
            // The new connection is queued to be brought up; "connection add" itself is not relied
            // on to start it.
            iPending.append({uuid, Activation::Up});
            continue;
        }
        const QString previous = MethodOf(before.value(uuid).toMap());
        // In this loop a difference in the method is the only one that counts for an existing
        // service.
        if (method == previous)
            continue;
        // A change from DHCP to BOOTP maps to "auto" on both sides, so there is nothing to modify;
        // the change then lives in iBootp and in the queued activation.
        if (ToNetworkManagerMethod(method) != ToNetworkManagerMethod(previous)
            && !RunChecked({QStringLiteral("connection"), QStringLiteral("modify"), QStringLiteral("uuid"), uuid,
                            QStringLiteral("ipv4.method"), ToNetworkManagerMethod(method)}))
            return false;
        const bool bootp = method == SCSchema::kSCValNetIPv4ConfigMethodBOOTP;
        if (bootp)
            iBootp.insert(uuid);
        else
            iBootp.remove(uuid);
        // BOOTP takes the connection down, while a change to another method brings it up so that
        // the new method takes effect.
        iPending.append({uuid, bootp ? Activation::Down : Activation::Up});
    }
    if (!CommitRemovalsAndUse(now, before))
        return false;
    // The comparison base moves on only after everything succeeded, so a second commit without new
    // edits finds no differences.
    iLoaded = iTree;
    return true;
}

bool NmcliNetworkPreferences::ApplyChanges()
{
    // The queue is emptied before the first command, so a later call does not repeat changes
    // already carried out. A failure ends the run, and the entries after it are not kept. No open
    // view is needed here.
    const QVector<Pending> pending = iPending;
    iPending.clear();
    for (const Pending& change : pending) {
        if (change.activation == Activation::Up) {
            // nmcli waits here until the connection is active or the given seconds have passed, so
            // the call can block the program's thread that long.
            if (!RunChecked({QStringLiteral("--wait"), QString::number(kActivationWaitSeconds), QStringLiteral("connection"),
                             QStringLiteral("up"), QStringLiteral("uuid"), change.uuid}))
                return false;
        } else {
            // Exit status 10: the connection is not active, nothing to stop.
            const Output output = Run({QStringLiteral("connection"), QStringLiteral("down"), QStringLiteral("uuid"), change.uuid});
            if (!output.started || (output.exitCode != 0 && output.exitCode != 10))
                return Fail(kErrorFailed, QStringLiteral("nmcli connection down failed (%1): %2")
                                              .arg(output.exitCode)
                                              .arg(QString::fromUtf8(output.standardError).trimmed()));
        }
    }
    return true;
}
