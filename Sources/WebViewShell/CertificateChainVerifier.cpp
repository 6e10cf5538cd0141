#include "CertificateChainVerifier.h"

#include <QDateTime>
#include <QHostAddress>
#include <QUrl>

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

struct X509Free
{
    void operator()(X509* aCertificate) const { X509_free(aCertificate); }
};
struct StoreFree
{
    void operator()(X509_STORE* aStore) const { X509_STORE_free(aStore); }
};
struct ContextFree
{
    void operator()(X509_STORE_CTX* aContext) const { X509_STORE_CTX_free(aContext); }
};
struct StackFree
{
    void operator()(STACK_OF(X509) * aStack) const { sk_X509_pop_free(aStack, X509_free); }
};

using Certificate = std::unique_ptr<X509, X509Free>;

// The certificate parsed anew from its DER form: nothing of the framework's
// own TLS back end is shared.
Certificate FromQt(const QSslCertificate& aCertificate)
{
    const QByteArray der = aCertificate.toDer();
    if (der.isEmpty())
        return nullptr;
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
    return Certificate(d2i_X509(nullptr, &bytes, long(der.size())));
}

CertificateChainVerifier::Result Untrusted(const QString& aReason)
{
    return CertificateChainVerifier::Result{false, aReason};
}

// "the server's certificate" for the leaf, else the certificate by its
// place in the chain. Names written in a certificate are never quoted: a
// certificate cannot put words of its own into the reason.
QString Named(int aDepth)
{
    if (aDepth == 0)
        return QStringLiteral("the server's certificate");
    return QStringLiteral("the certificate %1 above the server's in the chain").arg(aDepth);
}

QString Time(const ASN1_TIME* aTime)
{
    struct tm parts = {};
    if (!aTime || ASN1_TIME_to_tm(aTime, &parts) != 1)
        return QStringLiteral("(unknown)");
    const QDateTime time(QDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday),
                         QTime(parts.tm_hour, parts.tm_min, parts.tm_sec), Qt::UTC);
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"));
}

// Whether the certificate names any DNS name or address among its subject
// alternative names.
bool NamesHosts(X509* aCertificate)
{
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(aCertificate, NID_subject_alt_name, nullptr, nullptr));
    bool found = false;
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        found = found || name->type == GEN_DNS || name->type == GEN_IPADD;
    }
    GENERAL_NAMES_free(names);
    return found;
}

// Why the check failed, in words: what the TLS library found, told of the
// certificate it found it in.
QString Reason(X509_STORE_CTX* aContext, X509* aLeaf, const QString& aHost)
{
    const int error = X509_STORE_CTX_get_error(aContext);
    const int depth = X509_STORE_CTX_get_error_depth(aContext);
    X509* current = X509_STORE_CTX_get_current_cert(aContext);
    const QString which = Named(current ? depth : 0);
    switch (error) {
    case X509_V_ERR_CA_MD_TOO_WEAK:
        return QStringLiteral("the signature of %1 uses %2, which is too weak")
            .arg(which, QString::fromLatin1(current ? OBJ_nid2ln(X509_get_signature_nid(current)) : "?"));
    case X509_V_ERR_EE_KEY_TOO_SMALL:
    case X509_V_ERR_CA_KEY_TOO_SMALL: {
        const EVP_PKEY* key = current ? X509_get0_pubkey(current) : nullptr;
        return QStringLiteral("the key of %1 (%2, %3 bits) is too weak")
            .arg(which, QString::fromLatin1(key ? EVP_PKEY_get0_type_name(key) : "?"))
            .arg(key ? EVP_PKEY_get_bits(key) : 0);
    }
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        if (!NamesHosts(aLeaf))
            return QStringLiteral("the server's certificate is not issued for %1: it names no host among its "
                                  "subject alternative names, and a name in its subject alone is not accepted")
                .arg(aHost);
        return QStringLiteral("the server's certificate is not issued for %1").arg(aHost);
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return QStringLiteral("%1 expired on %2").arg(which, Time(current ? X509_get0_notAfter(current) : nullptr));
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return QStringLiteral("%1 is not valid before %2")
            .arg(which, Time(current ? X509_get0_notBefore(current) : nullptr));
    case X509_V_ERR_INVALID_PURPOSE: return QStringLiteral("%1 is not meant for a web server").arg(which);
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_INVALID_NON_CA:
        return QStringLiteral("%1 signed another certificate but is no certificate authority").arg(which);
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        return QStringLiteral("%1 comes from an authority the program does not trust").arg(which);
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return QStringLiteral("the chain ends in an authority the program does not trust");
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return QStringLiteral("the server's certificate is signed by itself, and the program does not trust it");
    default: return QStringLiteral("%1: %2").arg(which, QString::fromLatin1(X509_verify_cert_error_string(error)));
    }
}

} // namespace

CertificateChainVerifier::Result CertificateChainVerifier::Verify(const QList<QSslCertificate>& aChain,
                                                                  const QString& aHost,
                                                                  const QList<QSslCertificate>& aAuthorities)
{
    if (aChain.isEmpty())
        return Untrusted(QStringLiteral("no certificate"));
    // A URL's host: an IPv6 address comes without brackets, a name may be
    // international (compared in its ASCII form), and a name written with
    // one dot at its end ("host.example.") is the same name.
    QString host = aHost.startsWith(QLatin1Char('[')) && aHost.endsWith(QLatin1Char(']'))
                       ? aHost.mid(1, aHost.size() - 2)
                       : aHost;
    if (host.endsWith(QLatin1Char('.')) && !host.endsWith(QLatin1String("..")))
        host.chop(1);
    if (host.isEmpty())
        return Untrusted(QStringLiteral("no host name"));

    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    std::unique_ptr<STACK_OF(X509), StackFree> sent(sk_X509_new_null());
    std::unique_ptr<X509_STORE_CTX, ContextFree> context(X509_STORE_CTX_new());
    if (!store || !sent || !context)
        return Untrusted(QStringLiteral("out of memory"));

    int anchors = 0;
    for (const QSslCertificate& authority : aAuthorities) {
        const Certificate parsed = FromQt(authority);
        if (parsed && X509_STORE_add_cert(store.get(), parsed.get()) == 1) // the store takes its own reference
            ++anchors;
    }
    if (anchors == 0)
        return Untrusted(QStringLiteral("no authority to check against"));

    const Certificate leaf = FromQt(aChain.first());
    if (!leaf)
        return Untrusted(QStringLiteral("the server's certificate cannot be read"));
    for (int i = 1; i < aChain.size(); ++i) {
        Certificate parsed = FromQt(aChain.at(i));
        if (!parsed)
            return Untrusted(QStringLiteral("a certificate of the chain cannot be read"));
        if (sk_X509_push(sent.get(), parsed.get()) <= 0)
            return Untrusted(QStringLiteral("out of memory"));
        parsed.release(); // the stack owns it now
    }

    if (X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), sent.get()) != 1)
        return Untrusted(QStringLiteral("the check could not be set up"));
    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_purpose(parameters, X509_PURPOSE_SSL_SERVER);
    // Weak keys and digests (MD5, SHA-1) anywhere in the chain fail, as in
    // the program's own TLS connections.
    X509_VERIFY_PARAM_set_auth_level(parameters, kSecurityLevel);
    // The host is looked for among the subject alternative names only: the
    // library would otherwise fall back to the subject's common name of a
    // certificate that has none.
    X509_VERIFY_PARAM_set_hostflags(parameters,
                                    X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    QHostAddress address;
    int named = 0;
    if (address.setAddress(host)) {
        named = X509_VERIFY_PARAM_set1_ip_asc(parameters, address.toString().toLatin1().constData());
    } else {
        const QByteArray ascii = QUrl::toAce(host);
        if (!ascii.isEmpty())
            named = X509_VERIFY_PARAM_set1_host(parameters, ascii.constData(), size_t(ascii.size()));
    }
    if (named != 1)
        return Untrusted(QStringLiteral("the host name %1 cannot be checked").arg(host));

    if (X509_verify_cert(context.get()) == 1)
        return Result{true, QString()};
    return Untrusted(Reason(context.get(), leaf.get(), host));
}
