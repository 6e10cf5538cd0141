#pragma once

#include "VorlixCaretakerProxyExport.h"

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

// What the program's https requests trust: the system's certificate
// authorities and the shipped root certificate "VL_root_sign_cert crt.dat"
// from the resources folder, together, and nothing else. Certificate errors
// are never ignored here.
//
// An explicit authority list switches off the framework's loading of the
// system list on demand, so the system list is always put in explicitly. Both
// are loaded once (again only when the resources folder changes, or after
// Reload()) and handed out as copies: every function is safe on any thread
// (the relay's threads and the web views use it beside the main thread).
class VORLIXCARETAKERPROXY_EXPORT TlsTrust
{
public:
    static constexpr const char* kRootCertificateFile = "VL_root_sign_cert crt.dat";

    // The shipped root as it was found.
    struct ShippedRoot {
        QString path;                 // in the resources folder
        bool opened = false;          // the file could be read
        QSslCertificate certificate;  // null when it held no PEM certificate
    };

    // The system's authorities followed by the shipped root (when valid).
    static QList<QSslCertificate> Authorities();
    static ShippedRoot Root();

    // Secure protocols only, the peer verified against Authorities(), and the
    // client identity when a key is given.
    static void Apply(QSslConfiguration& aConfiguration, const QSslKey& aClientKey = QSslKey(),
                      const QSslCertificate& aClientCertificate = QSslCertificate());

    // Loads both again at the next use (the root file was replaced).
    static void Reload();

    // Tests: the set treated as the system's authorities while the object
    // lives; the machine's own list comes back afterwards.
    class SystemAuthoritiesOverride
    {
    public:
        explicit SystemAuthoritiesOverride(const QList<QSslCertificate>& aAuthorities);
        ~SystemAuthoritiesOverride();
        SystemAuthoritiesOverride(const SystemAuthoritiesOverride&) = delete;
        SystemAuthoritiesOverride& operator=(const SystemAuthoritiesOverride&) = delete;
    };
};
