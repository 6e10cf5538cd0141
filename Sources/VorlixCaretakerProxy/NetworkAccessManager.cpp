/*
 * Applies a proxy chain to a network manager and answers questions about the machine's network
 * interfaces. SetChainedProxy stores the chain, puts it into effect, and records the addresses of
 * the default-route interface, which HasSameIPAddresses and IsPNDConfiguration later compare
 * against. The proxy settings reach beyond one object: the system-configuration switch and the
 * application proxy belong to the whole process, so the manager configured last decides them. The
 * interface counting works on a snapshot from AllInterfaces, whose source can be replaced.
 */
#include "NetworkAccessManager.h"

#include "IniFile.h"
#include "Log.h"
#include "ServerRequest.h"
#include "SystemConfig.h"

#include <QFile>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>

#include <atomic>

const char* const NetworkAccessManager::kDefaultPublicSite = "http://example.com/";

namespace
{
// Managers are made on relay threads too.
std::atomic<int> gManagerCount{0};
// While empty, AllInterfaces asks the system; once set, this function answers instead. It is
// shared by the whole process.
std::function<QList<NetworkAccessManager::InterfaceEntry>()> gInterfaceSource;

QString Instances(const QObject* parent, int count)
{
    QString text;
    if (parent)
        text = QStringLiteral("Parent: %1, ").arg(QString::fromLatin1(parent->metaObject()->className()));
    return text + QString::number(count);
}

const QString kDeviceLinkPrefix = QStringLiteral("169.254.255");
}

NetworkAccessManager::NetworkAccessManager(QObject* parent)
    : QNetworkAccessManager(parent)
{
    ++gManagerCount;
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "NetworkAccessManager"), Instances(parent, gManagerCount));
}

NetworkAccessManager::~NetworkAccessManager()
{
    // The guard spares the walk over the children when tracing is off. They still exist here,
    // because the QObject base deletes them after this body has run.
    if (Log::IsOn(LoggerDefs::Trace)) {
        RD_TRACE_AS(RD_CLASS_FUNCTION(this, "~NetworkAccessManager"), Instances(parent(), gManagerCount));
        QStringList names;
        for (QObject* child : children())
            names << QString::fromLatin1(child->metaObject()->className());
        RD_TRACE_AS(RD_CLASS_FUNCTION(this, "~NetworkAccessManager"),
                    QStringLiteral("children: ") + names.join(QLatin1Char(',')));
    }
    // Lowered after the trace, so the number logged above still includes this manager.
    --gManagerCount;
}

void NetworkAccessManager::SetChainedProxy(const ProxyChain& aChain)
{
    // Stored first, because SetProxyMethod and ListProxies read iChain rather than a parameter.
    iChain = aChain;
    SetProxyMethod();
    ListProxies();
    RecordInterfaceAddresses(DefaultRouteInterface());
}

void NetworkAccessManager::RecordInterfaceAddresses(const QString& aInterfaceName)
{
    // Cleared before the checks, so an empty or unknown interface name leaves no addresses from an
    // earlier network behind.
    iInterfaceAddresses.clear();
    if (aInterfaceName.isEmpty())
        return;
    const QNetworkInterface networkInterface = QNetworkInterface::interfaceFromName(aInterfaceName);
    if (!networkInterface.isValid())
        return;
    const auto entries = networkInterface.addressEntries();
    for (const QNetworkAddressEntry& entry : entries)
        iInterfaceAddresses << entry.ip().toString();
}

// Reads the kernel's IPv4 routing table; an empty text means the table could not be opened or has
// no default route that is up. A row such as "eth0 00000000 0100A8C0 0003 0 0 100 00000000"
// qualifies: destination zero, flag bit 0x1 set, metric 100.
QString NetworkAccessManager::DefaultRouteInterface()
{
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...; the default
    // route has destination 0 and the up flag; the lowest metric wins.
    QFile routes(QStringLiteral("/proc/net/route"));
    if (!routes.open(QIODevice::ReadOnly))
        return QString();
    QString best;
    long bestMetric = -1;
    // Skips the line of column titles.
    routes.readLine();
    while (!routes.atEnd()) {
        const QList<QByteArray> fields = routes.readLine().simplified().split(' ');
        if (fields.size() < 8 || fields.at(1) != "00000000")
            continue;
        bool ok = false;
        // The flags column is hexadecimal, while the metric below is decimal.
        const uint flags = fields.at(3).toUInt(&ok, 16);
        if (!ok || !(flags & 0x1))
            continue;
        const long metric = fields.at(6).toLong();
        // A bestMetric of -1 means no route has been chosen yet. The comparison is strict, so of
        // two routes with equal metrics the first one listed stays.
        if (bestMetric < 0 || metric < bestMetric) {
            bestMetric = metric;
            best = QString::fromLatin1(fields.at(0));
        }
    }
    return best;
}

// Applies the stored chain again, for instance after its credentials were changed; the recorded
// interface addresses are left alone.
void NetworkAccessManager::ResetChainedProxy()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "ResetChainedProxy"), QStringLiteral("Enter."));
    SetProxyMethod();
    ListProxies();
}

// Sets the system-configuration switch in each case, since an earlier call or another manager may
// have left it the other way. A manager whose proxy is a default-constructed QNetworkProxy follows
// the application-wide settings, so setProxy and those settings have to be changed together.
void NetworkAccessManager::SetProxyMethod()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "SetProxyMethod"), QStringLiteral("Enter."));
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "SetProxyMethod"), QStringLiteral("using method %1").arg(iChain.MethodString()));
    switch (iChain.Method()) {
    case ProxyChain::kAutoDetect:
        iSystemProxyInUse = true;
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        // Removes a proxy set by an earlier manual chain, which would otherwise take precedence
        // over the system's.
        setProxy(QNetworkProxy());
        break;
    case ProxyChain::kManual:
    case ProxyChain::kAutomatic: {
        iSystemProxyInUse = false;
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        const quint16 port = quint16(iChain.Port() & 0xFFFF);
        // Port 0 means that no proxy is configured: both levels are then reset, just as for a
        // direct connection.
        if (port != 0) {
            const QNetworkProxy proxy(QNetworkProxy::HttpProxy, iChain.Hostname(), port, iChain.Username(),
                                      iChain.Password());
            setProxy(proxy);
            // Also covers sockets and managers in the process that have no proxy of their own.
            QNetworkProxy::setApplicationProxy(proxy);
        } else {
            setProxy(QNetworkProxy());
            QNetworkProxy::setApplicationProxy(QNetworkProxy());
        }
        break;
    }
    case ProxyChain::kDirect:
        iSystemProxyInUse = false;
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        setProxy(QNetworkProxy());
        QNetworkProxy::setApplicationProxy(QNetworkProxy());
        break;
    // For other methods, proxies set earlier on this manager or on the application are not
    // touched.
    default:
        iSystemProxyInUse = false;
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        break;
    }
}

void NetworkAccessManager::ListProxies() const
{
    // Leaves early so that the system is not asked for its proxies when nobody will read the
    // lines.
    if (!Log::IsOn(LoggerDefs::Debug))
        return;
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery());
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "ListProxies"),
                QStringLiteral("method: %1, system proxy: %2")
                    .arg(int(iChain.Method()))
                    .arg(iSystemProxyInUse ? QStringLiteral("yes") : QStringLiteral("no")));
    for (const QNetworkProxy& proxy : proxies)
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "ListProxies"),
                    QStringLiteral("The hostname is %1, the type is %2, port is %3")
                        .arg(proxy.hostName())
                        .arg(int(proxy.type()))
                        .arg(proxy.port()));
}

// Sends a HEAD request to the public site, and only when the chain is marked as needing a password
// under auto-detection. The answer arrives later in onCheckIfProxyRequiresPassword.
void NetworkAccessManager::CheckIfProxyRequiresPassword()
{
    if (!iChain.IsProxyRequiresPassword() || iChain.Method() != ProxyChain::kAutoDetect)
        return;
    auto* request = new ServerRequest(true, this);
    connect(request, SIGNAL(done()), this, SLOT(onCheckIfProxyRequiresPassword()));
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "CheckIfProxyRequiresPassword"), QStringLiteral("Check if proxy requires password"));
    request->SendRequest(this, PublicSiteUrl(), "*/*", "head", QByteArray(), true);
}

void NetworkAccessManager::onCheckIfProxyRequiresPassword()
{
    // sender() is set only while a signal is being delivered; a direct call finds no request and
    // does nothing.
    auto* request = qobject_cast<ServerRequest*>(sender());
    if (!request)
        return;
    const int status = request->StatusCode();
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onCheckIfProxyRequiresPassword"), QStringLiteral("The status code is %1").arg(status));
    // 407 is the proxy's demand for authentication, and 0 is no HTTP status at all, so neither
    // shows that the password can be dropped. Other codes, even a 404, clear the credentials. Only
    // iChain changes here; the proxy in effect is not set again. The request is released with
    // deleteLater because its own signal is still running.
    if (status != 0 && status != 407) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onCheckIfProxyRequiresPassword"), QStringLiteral("resetting proxy password settings"));
        iChain.SetProxyRequiresPassword(false);
        iChain.SetPassword(QString());
        iChain.SetUsername(QString());
    }
    // The request has served its purpose.
    request->deleteLater();
}

// True when every given address is among the recorded ones; extra recorded addresses do not
// matter. With nothing recorded the answer is false, whereas an empty aAddresses matches any
// non-empty record.
bool NetworkAccessManager::HasSameIPAddresses(const QStringList& aAddresses) const
{
    if (iInterfaceAddresses.isEmpty())
        return false;
    for (const QString& address : aAddresses) {
        if (!iInterfaceAddresses.contains(address))
            return false;
    }
    return true;
}

bool NetworkAccessManager::IsPNDConfiguration() const
{
    return iInterfaceAddresses.contains(QStringLiteral("169.254.255.1"));
}

// The copy looks up the default-route addresses afresh instead of taking this object's. Through
// SetChainedProxy it also applies the process-wide proxy settings again. The parent, if given,
// owns the copy.
NetworkAccessManager* NetworkAccessManager::Clone(QObject* parent) const
{
    auto* copy = new NetworkAccessManager(parent);
    copy->SetChainedProxy(iChain);
    return copy;
}

bool NetworkAccessManager::IsUsableInterface(const InterfaceEntry& aEntry)
{
    if (!(aEntry.flags & QNetworkInterface::IsUp) || (aEntry.flags & QNetworkInterface::IsLoopBack))
        return false;
    if (aEntry.addresses.isEmpty())
        return false;
    // A single address with the device-link prefix rules out the whole interface, even if it has
    // other addresses.
    for (const auto& address : aEntry.addresses) {
        if (address.first.startsWith(kDeviceLinkPrefix))
            return false;
    }
    return true;
}

QList<NetworkAccessManager::InterfaceEntry> NetworkAccessManager::AllInterfaces()
{
    if (gInterfaceSource)
        return gInterfaceSource();
    QList<InterfaceEntry> result;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& networkInterface : interfaces) {
        InterfaceEntry entry;
        entry.name = networkInterface.name();
        entry.hardwareAddress = networkInterface.hardwareAddress();
        entry.flags = networkInterface.flags();
        const auto addresses = networkInterface.addressEntries();
        for (const QNetworkAddressEntry& address : addresses)
            entry.addresses << qMakePair(address.ip().toString(), address.netmask().toString());
        result << entry;
    }
    return result;
}

// Passing an empty function brings the system's own list back.
void NetworkAccessManager::SetInterfaceSource(std::function<QList<InterfaceEntry>()> aSource)
{
    gInterfaceSource = std::move(aSource);
}

int NetworkAccessManager::CountAvailableInterfaces()
{
    return CountUsableInterfaces("CountAvailableInterfaces", LoggerDefs::Debug);
}

// Interfaces that are down or loopback are left out of both the detail lines and the count. One
// that is up but has no address, or has a device-link address, is logged yet not counted, so the
// log can show more interfaces than the result.
int NetworkAccessManager::CountUsableInterfaces(const char* aFunction, int aDetailLevel)
{
    const QList<InterfaceEntry> interfaces = AllInterfaces();
    RD_DEBUG_AS(aFunction, QStringLiteral("The no. of network interfaces are: %1").arg(interfaces.size()));
    // The per-interface lines go out at the caller's level (Trace or Debug).
    auto logDetail = [&](const QString& aText) {
        if (aDetailLevel == LoggerDefs::Trace)
            RD_TRACE_AS(aFunction, aText);
        else
            RD_DEBUG_AS(aFunction, aText);
    };
    // Asked once ahead of the loop, so the detail texts are not built when that level is off.
    const bool detail = Log::IsOn(aDetailLevel);
    int count = 0;
    for (const InterfaceEntry& entry : interfaces) {
        if (!(entry.flags & QNetworkInterface::IsUp) || (entry.flags & QNetworkInterface::IsLoopBack))
            continue;
        if (detail) {
            logDetail(QStringLiteral("name: %1 mac address:%2").arg(entry.name, entry.hardwareAddress));
            for (const auto& address : entry.addresses)
                logDetail(QStringLiteral("ip: %1 mask:%2").arg(address.first, address.second));
        }
        if (IsUsableInterface(entry))
            ++count;
    }
    return count;
}

// Changes the process-wide switch alone; a proxy set on a manager and its iSystemProxyInUse stay
// as they were.
void NetworkAccessManager::ResetSystemConigurationSettings()
{
    QNetworkProxyFactory::setUseSystemConfiguration(false);
}

// Reads the preferences on each call, so an edited address is picked up by the next check. An
// entry that is not http or https, or that lacks a host, is ignored in favour of the default.
QUrl NetworkAccessManager::PublicSiteUrl()
{
    QString text;
    IniFile prefs(SystemConfig::GetPrefsIniPath());
    if (prefs.GetKeyValue(QStringLiteral("Environment"), QStringLiteral("InternetTestUrl"), text)) {
        const QUrl url(text.trimmed());
        if (url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
            && !url.host().isEmpty())
            return url;
    }
    return QUrl(QString::fromLatin1(kDefaultPublicSite));
}
