/*
 * Judges whether the relay may connect to a host. Check turns a name or literal into addresses,
 * Judge tests them through IsAdmitted, and the verdict goes to a callback together with the
 * addresses judged. gRule, shared by the whole process under gRuleMutex, can replace DefaultRule
 * for the lifetime of a Scoped object.
 */
#include "RelayTargetPolicy.h"

#include <QHostInfo>
#include <QPointer>

#include <mutex>

namespace
{
std::mutex gRuleMutex;
RelayTargetPolicy::Rule gRule; // empty: the built-in rule

QHostAddress Normalised(const QHostAddress& aAddress)
{
    if (aAddress.protocol() == QAbstractSocket::IPv6Protocol) {
        bool isV4 = false;
        const quint32 v4 = aAddress.toIPv4Address(&isV4);
        if (isV4)
            return QHostAddress(v4);
    }
    return aAddress;
}
}

bool RelayTargetPolicy::DefaultRule(const QHostAddress& aAddress)
{
    const QHostAddress address = Normalised(aAddress);
    if (address.isNull() || address.isLoopback() || address.isLinkLocal())
        return false;
    if (address == QHostAddress(QHostAddress::AnyIPv4) || address == QHostAddress(QHostAddress::AnyIPv6))
        return false;
    // 0.0.0.0/8 reaches this computer too.
    if (address.protocol() == QAbstractSocket::IPv4Protocol && (address.toIPv4Address() >> 24) == 0)
        return false;
    return true;
}

bool RelayTargetPolicy::IsAdmitted(const QHostAddress& aAddress)
{
    Rule rule;
    {
        // Only the copy is made under the lock; the rule runs outside it, so a slow rule does not
        // hold up other threads.
        std::lock_guard<std::mutex> lock(gRuleMutex);
        rule = gRule;
    }
    return rule ? rule(aAddress) : DefaultRule(aAddress);
}

RelayTargetPolicy::Verdict RelayTargetPolicy::Judge(const QList<QHostAddress>& aAddresses)
{
    if (aAddresses.isEmpty())
        return kUnresolved;
    for (const QHostAddress& address : aAddresses) {
        if (!IsAdmitted(address))
            return kRefused;
    }
    return kAdmitted;
}

// "LocalHost." and "app.localhost" match; "mylocalhost" does not.
bool RelayTargetPolicy::IsLocalhostName(const QString& aHost)
{
    QString host = aHost.toLower();
    if (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    return host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost"));
}

void RelayTargetPolicy::Check(const QString& aHost, bool aLookUp, QObject* aContext,
                              std::function<void(Verdict, const QList<QHostAddress>&)> aDone)
{
    QString host = aHost;
    // "[::1]" as written in a URL or a tunnel target.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    QPointer<QObject> context(aContext);
    QHostAddress literal;
    if (literal.setAddress(host)) {
        const QList<QHostAddress> addresses{literal};
        const Verdict verdict = Judge(addresses);
        // Queued although the verdict is known, so aDone does not run before Check returns.
        QMetaObject::invokeMethod(
            aContext,
            [context, aDone, verdict, addresses]() {
                if (context)
                    aDone(verdict, addresses);
            },
            Qt::QueuedConnection);
        return;
    }
    // Without a lookup there is no address to judge: localhost names are refused by name, and
    // other names, like an empty host, come back as kUnresolved.
    if (host.isEmpty() || !aLookUp) {
        const Verdict verdict = !host.isEmpty() && IsLocalhostName(host) ? kRefused : kUnresolved;
        QMetaObject::invokeMethod(
            aContext,
            [context, aDone, verdict]() {
                if (context)
                    aDone(verdict, QList<QHostAddress>());
            },
            Qt::QueuedConnection);
        return;
    }
    // A failed lookup gives an empty list, which Judge turns into kUnresolved.
    QHostInfo::lookupHost(host, aContext, [aDone](const QHostInfo& aInfo) {
        const QList<QHostAddress> addresses =
            aInfo.error() == QHostInfo::NoError ? aInfo.addresses() : QList<QHostAddress>();
        aDone(Judge(addresses), addresses);
    });
}

QByteArray RelayTargetPolicy::RefusalBlock()
{
    return QByteArrayLiteral("HTTP/1.1 403 Forbidden\r\nProxy-agent: VorlixProxy/1.0\r\n\r\n");
}

// Nested scopes must end in reverse order of creation, as each puts back the rule it found.
RelayTargetPolicy::Scoped::Scoped(Rule aRule)
{
    std::lock_guard<std::mutex> lock(gRuleMutex);
    iPrevious = gRule;
    gRule = std::move(aRule);
}

RelayTargetPolicy::Scoped::~Scoped()
{
    std::lock_guard<std::mutex> lock(gRuleMutex);
    gRule = iPrevious;
}
