#pragma once

#include "VorlixCaretakerProxyExport.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

// Which targets a device may reach through the relay. A device must not use
// the relay to reach the computer's own services or the link-local network,
// so by default a target that is, or resolves to, a loopback, link-local or
// unspecified address is refused (IPv4-mapped IPv6 addresses count as their
// IPv4 address). The relay answers a refused target with a 403 status block.
// The upstream proxy the user configured is never checked: only the target.
//
// Tests that play outside servers on 127.0.0.1 install another rule for the
// life of a RelayTargetPolicy::Scoped. Safe to use from any thread.
class VORLIXCARETAKERPROXY_EXPORT RelayTargetPolicy
{
public:
    using Rule = std::function<bool(const QHostAddress&)>;

    enum Verdict
    {
        kAdmitted,   // every address of the target is admitted
        kRefused,    // the target is, or resolves to, a refused address
        kUnresolved  // the name did not resolve here (a proxy may still reach it)
    };

    // The rule in use admits the address.
    static bool IsAdmitted(const QHostAddress& aAddress);
    // The built-in rule.
    static bool DefaultRule(const QHostAddress& aAddress);

    // Judges the host and calls aDone with the verdict and the addresses on
    // aContext's thread (later, never from inside the call), unless aContext
    // is gone by then. With aLookUp a name is looked up; without, only a
    // literal address or a "localhost" name can be refused.
    static void Check(const QString& aHost, bool aLookUp, QObject* aContext,
                      std::function<void(Verdict, const QList<QHostAddress>&)> aDone);
    // "localhost" or a name below it.
    static bool IsLocalhostName(const QString& aHost);

    // The verdict for addresses already known; kUnresolved for none.
    static Verdict Judge(const QList<QHostAddress>& aAddresses);

    // "HTTP/1.1 403 Forbidden", the Proxy-agent line and an empty line.
    static QByteArray RefusalBlock();

    class VORLIXCARETAKERPROXY_EXPORT Scoped
    {
    public:
        explicit Scoped(Rule aRule);
        ~Scoped();
        Scoped(const Scoped&) = delete;
        Scoped& operator=(const Scoped&) = delete;

    private:
        Rule iPrevious;
    };
};
