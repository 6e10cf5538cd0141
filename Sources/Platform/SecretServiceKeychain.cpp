/*
 * Keeps generic passwords through QtKeychain and turns its asynchronous jobs into blocking calls
 * that answer a KeychainStatus. Finding, writing and deleting each build a job and hand it to
 * Run(), which spins a local event loop until the job finishes or the timeout passes. Adding and
 * modifying look the item up first and then share Write(). The trusted-application data takes no
 * part in this: it is kept in iTrustedData and not sent to the service.
 */
#include "SecretServiceKeychain.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTimer>

#include <qt5keychain/keychain.h>

namespace Platform {

namespace {

int ToStatus(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError: return KeychainStatus::Success;
    case QKeychain::EntryNotFound: return KeychainStatus::ItemNotFound;
    case QKeychain::AccessDeniedByUser: return KeychainStatus::UserCanceled;
    case QKeychain::AccessDenied: return KeychainStatus::AuthFailed;
    case QKeychain::NoBackendAvailable: return KeychainStatus::NotAvailable;
    case QKeychain::NotImplemented: return KeychainStatus::Unimplemented;
    case QKeychain::CouldNotDeleteEntry:
    case QKeychain::OtherError:
    default: return KeychainStatus::Failed;
    }
}

// Runs a job to its end; the job deletes itself afterwards.
int Run(QKeychain::Job* job, int timeoutMs, QString* errorText, QByteArray* data = nullptr)
{
    // An event loop needs the application object. The job has not started here, so it will not
    // delete itself and is deleted by hand.
    if (!QCoreApplication::instance()) {
        delete job;
        *errorText = QStringLiteral("no application object");
        return KeychainStatus::NotAvailable;
    }
    job->setAutoDelete(true);
    // Without a usable secret store the job fails instead of falling back to plain-text storage.
    job->setInsecureFallback(false);
    int status = KeychainStatus::Failed;
    bool finished = false;
    QEventLoop loop;
    // With loop as the context, the connection ends when this function returns, so a job that
    // answers after the timeout cannot touch the locals captured by reference.
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job* j) {
        finished = true;
        status = ToStatus(j->error());
        *errorText = j->error() == QKeychain::NoError ? QString() : j->errorString();
        if (data && status == KeychainStatus::Success) {
            if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(j))
                *data = read->binaryData();
        }
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    job->start();
    // If the job finished inside start(), its quit() came before the loop ran and had no effect;
    // exec() would then wait out the whole timeout.
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!finished) {
        *errorText = QStringLiteral("no answer from the keychain service");
        return KeychainStatus::Failed;
    }
    return status;
}

} // namespace

SecretServiceKeychain::SecretServiceKeychain() = default;

int SecretServiceKeychain::FindGenericPassword(const QString& service, const QString& account, QByteArray* data)
{
    auto* job = new QKeychain::ReadPasswordJob(service);
    job->setKey(account);
    QByteArray found;
    const int status = Run(job, iTimeoutMs, &iLastError, &found);
    // On failure *data stays as the caller passed it.
    if (status == KeychainStatus::Success && data)
        *data = found;
    return status;
}

int SecretServiceKeychain::Write(const QString& service, const QString& account, const QByteArray& data)
{
    auto* job = new QKeychain::WritePasswordJob(service);
    job->setKey(account);
    const QString text = QString::fromUtf8(data);
    // Only bytes that survive the round trip through UTF-8 are stored as text: "abc" does, while a
    // lone 0xFF comes back as EF BF BD and is stored as binary.
    if (text.toUtf8() == data)
        job->setTextData(text);
    else
        job->setBinaryData(data);
    return Run(job, iTimeoutMs, &iLastError);
}

int SecretServiceKeychain::AddGenericPassword(const QString& service, const QString& account, const QString& label,
                                              const QByteArray& data)
{
    Q_UNUSED(label)
    const int found = FindGenericPassword(service, account, nullptr);
    if (found == KeychainStatus::Success)
        return KeychainStatus::DuplicateItem;
    // ItemNotFound alone lets the write go ahead; after a timeout, for instance, the lookup
    // answers Failed and nothing is written.
    if (found != KeychainStatus::ItemNotFound)
        return found;
    return Write(service, account, data);
}

int SecretServiceKeychain::ModifyGenericPassword(const QString& service, const QString& account, const QByteArray& data)
{
    // Writing would create an absent item, so this lookup is what makes a missing one answer
    // ItemNotFound.
    const int found = FindGenericPassword(service, account, nullptr);
    if (found != KeychainStatus::Success)
        return found;
    return Write(service, account, data);
}

int SecretServiceKeychain::DeleteGenericPassword(const QString& service, const QString& account)
{
    auto* job = new QKeychain::DeletePasswordJob(service);
    job->setKey(account);
    return Run(job, iTimeoutMs, &iLastError);
}

int SecretServiceKeychain::SetTrustedApplicationData(const QByteArray& data)
{
    iTrustedData = data;
    return KeychainStatus::Success;
}

int SecretServiceKeychain::CopyTrustedApplicationData(QByteArray* data)
{
    // Empty counts as not set: 16 random bytes, filled as four 32-bit words, become 32 hex digits,
    // which later calls repeat until other data is set.
    if (iTrustedData.isEmpty()) {
        QByteArray random(16, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()), random.size() / 4);
        iTrustedData = random.toHex();
    }
    if (data)
        *data = iTrustedData;
    return KeychainStatus::Success;
}

} // namespace Platform
