/*
 * Builds the certificate list for https from the system's authorities and the shipped root, and
 * writes it into a QSslConfiguration. One process-wide state, guarded by its mutex, holds the
 * lists. Readers take the lock and go through Loaded(), which fills the state on first use;
 * Reload() and the override only clear the loaded flag, so the work happens at the next read.
 */
#include "TlsTrust.h"

#include "SystemConfig.h"

#include <QDir>
#include <QFile>
#include <QSslSocket>

#include <mutex>
#include <optional>

namespace
{
struct TrustState {
    std::mutex mutex;
    bool loaded = false;
    QString resourcesPath;                               // the folder the root was read from
    std::optional<QList<QSslCertificate>> systemOverride; // tests
    QList<QSslCertificate> authorities;
    TlsTrust::ShippedRoot root;
};

TrustState& State()
{
    // Initialised once even when threads race here, so callers can reach the mutex through State()
    // before they hold it.
    static TrustState state;
    return state;
}

TlsTrust::ShippedRoot ReadRoot(const QString& aResourcesPath)
{
    TlsTrust::ShippedRoot root;
    root.path = QDir(aResourcesPath).filePath(QLatin1String(TlsTrust::kRootCertificateFile));
    QFile file(root.path);
    if (file.open(QIODevice::ReadOnly)) {
        root.opened = true;
        root.certificate = QSslCertificate(&file, QSsl::Pem);
    }
    return root;
}

// The state, loaded for the current resources folder; called with the lock.
TrustState& Loaded()
{
    TrustState& state = State();
    const QString resources = SystemConfig::GetResourcesPath();
    // A changed resources folder makes the cached root stale, so both lists are then read again.
    if (state.loaded && state.resourcesPath == resources)
        return state;
    state.resourcesPath = resources;
    state.root = ReadRoot(resources);
    // An override holding an empty list still replaces the system's authorities; only a reset
    // optional brings them back.
    state.authorities = state.systemOverride ? *state.systemOverride : QSslConfiguration::systemCaCertificates();
    if (!state.root.certificate.isNull())
        state.authorities.append(state.root.certificate);
    state.loaded = true;
    return state;
}
} // namespace

QList<QSslCertificate> TlsTrust::Authorities()
{
    std::lock_guard<std::mutex> lock(State().mutex);
    return Loaded().authorities;
}

TlsTrust::ShippedRoot TlsTrust::Root()
{
    std::lock_guard<std::mutex> lock(State().mutex);
    return Loaded().root;
}

void TlsTrust::Apply(QSslConfiguration& aConfiguration, const QSslKey& aClientKey,
                     const QSslCertificate& aClientCertificate)
{
    aConfiguration.setProtocol(QSsl::SecureProtocols);
    aConfiguration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // Authorities() takes the non-recursive mutex itself, so Apply must not be called with it
    // held.
    aConfiguration.setCaCertificates(Authorities());
    // With a null key, an identity already in aConfiguration stays as it was.
    if (!aClientKey.isNull()) {
        aConfiguration.setPrivateKey(aClientKey);
        aConfiguration.setLocalCertificate(aClientCertificate);
    }
}

void TlsTrust::Reload()
{
    std::lock_guard<std::mutex> lock(State().mutex);
    State().loaded = false;
}

TlsTrust::SystemAuthoritiesOverride::SystemAuthoritiesOverride(const QList<QSslCertificate>& aAuthorities)
{
    std::lock_guard<std::mutex> lock(State().mutex);
    State().systemOverride = aAuthorities;
    State().loaded = false;
}

TlsTrust::SystemAuthoritiesOverride::~SystemAuthoritiesOverride()
{
    std::lock_guard<std::mutex> lock(State().mutex);
    State().systemOverride.reset();
    State().loaded = false;
}
