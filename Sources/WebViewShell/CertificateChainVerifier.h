#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

// Checks a server's certificate chain, as the web engine received it, the
// way the program's own https requests check one: anchored in one of the
// given authorities (the program passes TlsTrust::Authorities(), the
// system's list and the shipped root), each certificate within its dates,
// the leaf fit for a TLS server and issued for the host (a DNS name, one
// dot at its end or not, or an IPv4/IPv6 address as in a URL).
//
// The strength rules are those of the program's own TLS connections: the
// TLS library's security level 2, Debian's default. Every key of the chain
// has at least 112 bits of strength (RSA of 2048 bits, EC of 224), and no
// certificate above the trusted authority is signed with MD5 or SHA-1. The
// host counts only where the certificate names it among its subject
// alternative names: a name in the subject's common name alone is not
// accepted.
//
// Nothing is fetched (no missing intermediates, no revocation lists): only
// the given certificates count. A pure function, safe on any thread.
class CertificateChainVerifier
{
public:
    // The TLS library's security level the check keeps to.
    static constexpr int kSecurityLevel = 2;

    struct Result
    {
        bool trusted = false;
        // Why not, in words for the user and the log ("the server's
        // certificate expired on 2024-01-31 12:00 UTC", "the signature of
        // the server's certificate uses sha1WithRSAEncryption, which is too
        // weak"); empty when trusted. It never quotes a name written in a
        // certificate: a certificate cannot put its own words into it.
        QString reason;
    };

    // aChain: the leaf first, then what the server sent along.
    static Result Verify(const QList<QSslCertificate>& aChain, const QString& aHost,
                         const QList<QSslCertificate>& aAuthorities);
};
