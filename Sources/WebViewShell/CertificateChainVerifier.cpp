#include "CertificateChainVerifier.h"

#include <QHostAddress>
#include <QUrl>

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

} // namespace

CertificateChainVerifier::Result CertificateChainVerifier::Verify(const QList<QSslCertificate>& aChain,
                                                                  const QString& aHost,
                                                                  const QList<QSslCertificate>& aAuthorities)
{
    if (aChain.isEmpty())
        return Untrusted(QStringLiteral("no certificate"));
    // A URL's host: an IPv6 address comes without brackets, a name may be
    // international (compared in its ASCII form).
    const QString host = aHost.startsWith(QLatin1Char('[')) && aHost.endsWith(QLatin1Char(']'))
                             ? aHost.mid(1, aHost.size() - 2)
                             : aHost;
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
    X509_VERIFY_PARAM_set_hostflags(parameters, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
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
    const int error = X509_STORE_CTX_get_error(context.get());
    return Untrusted(QString::fromLatin1(X509_verify_cert_error_string(error)));
}
