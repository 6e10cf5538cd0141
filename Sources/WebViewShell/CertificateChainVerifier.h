#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

// Checks a server's certificate chain, as the web engine received it, the
// way the program's own https requests check one: anchored in one of the
// given authorities (the program passes TlsTrust::Authorities(), the
// system's list and the shipped root), each certificate within its dates,
// the leaf fit for a TLS server and issued for the host (a DNS name, or an
// IPv4/IPv6 address as in a URL).
//
// Nothing is fetched (no missing intermediates, no revocation lists): only
// the given certificates count. A pure function, safe on any thread.
class CertificateChainVerifier
{
public:
    struct Result
    {
        bool trusted = false;
        QString reason; // why not, for the log; empty when trusted
    };

    // aChain: the leaf first, then what the server sent along.
    static Result Verify(const QList<QSslCertificate>& aChain, const QString& aHost,
                         const QList<QSslCertificate>& aAuthorities);
};
