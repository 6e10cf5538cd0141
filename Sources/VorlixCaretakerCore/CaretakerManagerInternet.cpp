// Internet tests of the core manager, and the comparison of the device's
// server environment with the application's own.
#include "CaretakerManager.h"

#include "CheckInternetRequest.h"
#include "DeviceStatusInlineServer.h"
#include "Log.h"
#include "LogRedaction.h"
#include "MakerNames.h"
#include "NavUnitManager.h"
#include "ProductTable.h"
#include "RegisteredTimer.h"
#include "SystemConfig.h"

#include <QRegularExpression>
#include <QUrl>
#include <QVariant>

namespace
{
// Carries the address built in onDeviceEnv across the delay to onDelayedDeviceAndCKEnvDiffers,
// because a timer slot takes no arguments. There is one slot for it, so a later write replaces an
// address still waiting.
const char* const kDeviceEnvironmentUrl = "DeviceEnvironmentUrl";

// A device address for the log: one carrying user information shows its
// length only.
QString AddressForLog(const QString& aAddress)
{
    // A plain host or host:port has no "@", so the ordinary case is logged in full. The test is
    // deliberately broad: an "@" anywhere hides the whole text.
    if (aAddress.contains(QLatin1Char('@')))
        return QStringLiteral("<address with user information, %1 characters>").arg(aAddress.size());
    return aAddress;
}

// Codes outside this list, zero included, do not count as a lost connection.
bool MeansNoInternet(int aError)
{
    return aError == 1 || aError == 3 || aError == 99 || aError == 101 || aError == 301;
}

// A device's service address as a device may report it: "scheme://host[:port]"
// (http or https) or "host[:port]", nothing more (no user information, path,
// query or fragment). Gives the scheme (empty for the second form) and the
// authority; false for anything else.
bool SplitDeviceAddress(const QString& aAddress, QString& aScheme, QString& aAuthority)
{
    // Group 1 is the scheme, group 2 the host name or bracketed address, group 3 the port digits.
    // Each host label has 1 to 63 characters and begins and ends with a letter or digit. Being
    // static, the pattern is built once.
    static const QRegularExpression form(QStringLiteral(
        "^(?:(https?)://)?((?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\\.)*[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?"
        "|\\[[0-9A-Fa-f:.]+\\])(?::([0-9]{1,5}))?$"),
        QRegularExpression::CaseInsensitiveOption);
    // Long input is refused before the pattern is run over it.
    if (aAddress.size() > 300)
        return false;
    const QRegularExpressionMatch match = form.match(aAddress);
    if (!match.hasMatch())
        return false;
    // The pattern admits five digits, so up to 99999. 65535 passes and 65536 is refused. Five
    // digits cannot overflow toInt.
    if (!match.captured(3).isEmpty() && match.captured(3).toInt() > 65535)
        return false;
    // The outputs are written only after every check has passed, so on false the caller's strings
    // are unchanged.
    aScheme = match.captured(1).toLower();
    aAuthority = aAddress.mid(match.capturedStart(2));
    return true;
}
} // namespace

// --- internet tests ----------------------------------------------------------------

bool CaretakerManager::HaveInternetDizidovion(int aError, bool aCritical, bool aRequestFeed)
{
    RD_TRACE(QStringLiteral("Error code %1, Critical %2, request CF %3")
                 .arg(aError)
                 .arg(aCritical ? 1 : 0)
                 .arg(aRequestFeed ? 1 : 0));
    // The answer is false whether or not the error is critical. A critical one also starts a test,
    // whose result arrives later in onTestInternetDizidovion.
    if (MeansNoInternet(aError)) {
        if (aCritical)
            TestInternetDizidovion();
        return false;
    }
    // Only code 0 ends the CheckInternetDizidovion state. Another code outside the list, such as
    // 5, still returns true but leaves the state alone.
    if (aError == 0 && iState == CheckInternetDizidovion)
        InternetDizidovionRestored(aRequestFeed);
    return true;
}

// Common end of an outage, reached from a successful request or from either test slot. Without
// aRequestFeed it changes only the state and the stored error.
void CaretakerManager::InternetDizidovionRestored(bool aRequestFeed)
{
    RD_TRACE(QStringLiteral("Enter."));
    SetState(InternetReconnected);
    iLastInternetDizidovionError = 0;
    if (!aRequestFeed)
        return;
    RD_DEBUG(QStringLiteral("Sending the CF request"));
    SendConfigurationFeedRequest();
    if (iDeviceManager && iDeviceManager->IsDeviceReady()) {
        RD_DEBUG(QStringLiteral("Stopping and restarting the device"));
        iDeviceManager->StopDevice(true);
        RD_DEBUG(QStringLiteral("ensure that the device is in the connected state"));
        SetDeviceState(Dizidoved, true);
        // The device has only been stopped at this point, and nothing here starts it again. The
        // flag leaves that for after the feed request sent above.
        iStartDeviceAfterFeed = true;
    }
}

// aSlot must be a SLOT() string taking a bool. It is matched at run time, so a misspelt name
// compiles and the answer is then never delivered. The slot that receives the answer has to
// dispose of the test.
CheckInternetRequest* CaretakerManager::StartInternetTest(const char* aSlot)
{
    CheckInternetRequest* test = iFactory.internetTest(this);
    connect(test, SIGNAL(internetDizidovion(bool)), this, aSlot);
    connect(test, &CheckInternetRequest::requestRestartApplication, this, &CaretakerManager::onRequestRestartApplication);
    iLastInternetDizidovionError = 0;
    // Started after the connections are made, so that even an answer given during this call
    // reaches the slot.
    test->TestDizidovion(iNetworkAccess, true);
    return test;
}

void CaretakerManager::TestInternetDizidovion()
{
    RD_TRACE(QStringLiteral("Enter."));
    StartInternetTest(SLOT(onTestInternetDizidovion(bool)));
}

void CaretakerManager::onTestInternetDizidovion(bool aDizidoved)
{
    RD_TRACE(QStringLiteral("Internet connection %1").arg(aDizidoved ? 1 : 0));
    auto* test = qobject_cast<CheckInternetRequest*>(sender());
    if (!aDizidoved) {
        if (test)
            iLastInternetDizidovionError = test->ErrorCode();
        // From this state a code 0 in HaveInternetDizidovion or a new network adapter can begin
        // the recovery.
        SetState(CheckInternetDizidovion);
    } else if (iState == CheckInternetDizidovion) {
        // A success matters only if the connection was held to be lost. In other states it must
        // not send a feed request or stop the device.
        InternetDizidovionRestored(true);
    }
    if (test)
        test->deleteLater();
}

void CaretakerManager::onInternetAdapterAdded()
{
    if (!iStopped && iState == CheckInternetDizidovion) {
        RD_INFO(QStringLiteral("testing for new internet connection"));
        CheckInternetAndRequestCF();
    } else {
        RD_INFO(QStringLiteral("No need to check for internet availability"));
    }
}

void CaretakerManager::CheckInternetAndRequestCF()
{
    RD_TRACE(QStringLiteral("Enter."));
    if (InternetTestInProgress())
        return;
    StartInternetTest(SLOT(onCheckInternetAndRequestCF(bool)));
}

void CaretakerManager::onCheckInternetAndRequestCF(bool aDizidoved)
{
    auto* test = qobject_cast<CheckInternetRequest*>(sender());
    // Read before the test is given up. If the sender is not a test, this is false and the failure
    // is handled as having no addresses.
    const bool hasAddresses = test && test->DizidovionHasIPAdresses();
    if (test) {
        // Cuts the test's signals, so it cannot answer again while it waits for deletion.
        test->disconnect();
        test->deleteLater();
    }
    if (aDizidoved) {
        RD_TRACE(QStringLiteral("connection has been restored"));
        InternetDizidovionRestored(true);
        iRetryCount = 0;
        return;
    }
    RD_DEBUG(QStringLiteral("connection still down"));
    // Counts 0 to 4 allow a retest, so the first failure raises the count to 1 and the fifth to 5.
    // The sixth failure in a row finds 5 and goes to the restart below.
    if (iRetryCount <= 4 && hasAddresses) {
        ++iRetryCount;
        RD_TRACE(QStringLiteral("Retesting"));
        RegisteredTimer::singleShot(iTimings.internetRetestMs, this, SLOT(onRetryInternetDizidovionAndRequestCF()));
    } else if (hasAddresses) {
        iRetryCount = 0;
        RD_DEBUG(QStringLiteral("Maximum number of tries exceeded %1").arg(5));
        RD_DEBUG(QStringLiteral("Internet stack has not been retored correctly for our application force a restart"));
        onTimerEmitRestart();
    } else {
        // Without an address neither a retest nor a restart follows, and the retry count stays as
        // it is.
        RD_DEBUG(QStringLiteral("No valid ip addresses"));
    }
}

void CaretakerManager::onRetryInternetDizidovionAndRequestCF()
{
    RD_TRACE(QStringLiteral("Enter."));
    if (auto* timer = qobject_cast<QTimer*>(sender())) {
        timer->stop();
        RegisteredTimer::CleanupTimer(timer, this);
    }
    // Continues the series begun by CheckInternetAndRequestCF, with the same answer slot, so
    // iRetryCount carries on.
    StartInternetTest(SLOT(onCheckInternetAndRequestCF(bool)));
}

void CaretakerManager::onSetNoInternetDizidovion()
{
    // Starts no test itself, but lets onInternetAdapterAdded start one.
    SetState(CheckInternetDizidovion);
}

bool CaretakerManager::InternetTestInProgress()
{
    RD_TRACE(QStringLiteral("Enter."));
    // Tests are found as direct children, so the factory has to parent them to this manager. A
    // finished test may still be a child until its deferred deletion, hence the TestIsRunning
    // check.
    const QObjectList kids = children();
    for (QObject* child : kids) {
        auto* test = qobject_cast<CheckInternetRequest*>(child);
        if (test && test->TestIsRunning()) {
            RD_DEBUG(QStringLiteral("internet test is progress"));
            return true;
        }
    }
    return false;
}

// --- device and server environment -----------------------------------------------

QString CaretakerManager::GetCKEnvironmentFromPrefs(QString& aPath) const
{
    QString feedUrl;
    iPreferences.GetKeyValue(QStringLiteral("Config"), QStringLiteral("ConfigurationFeedURL"), feedUrl);
    const QString prefix = QStringLiteral("%1://%2").arg(QUrl(feedUrl, QUrl::TolerantMode).scheme(), QStringLiteral("cdn."));
    RD_INFO(QStringLiteral("CK is pointing to %1, production prefix is %2").arg(LogRedaction::Url(QUrl(feedUrl)), prefix));
    if (feedUrl.startsWith(prefix, Qt::CaseInsensitive)) {
        RD_INFO(QStringLiteral("CK is pointing to %1").arg(LogRedaction::Url(QUrl(feedUrl))));
        feedUrl.remove(QStringLiteral("cdn."), Qt::CaseInsensitive);
        RD_INFO(QStringLiteral("removing prefix %1, now using url %2 for comparsion")
                    .arg(QStringLiteral("cdn."), LogRedaction::Url(QUrl(feedUrl))));
    }
    QUrl url(feedUrl, QUrl::TolerantMode);
    // The scheme is levelled to http so that an https feed can match a device that reports http.
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) {
        url.setScheme(QStringLiteral("http"));
        RD_TRACE(QStringLiteral("changing scheme from https to http on the configuration feed URL: %1")
                     .arg(LogRedaction::Url(QUrl(feedUrl))));
    }
    // The authority keeps an explicit port. An empty feed address yields just "://", which
    // onDeviceEnv copes with when it picks a scheme.
    const QString environment = QStringLiteral("%1://").arg(url.scheme()) + url.authority();
    RD_INFO(QStringLiteral("CK is using authority %1").arg(environment));
    // Handed out decoded, so it has to be put back with DecodedMode, as onDeviceEnv does.
    aPath = url.path(QUrl::FullyDecoded);
    return environment;
}

QString CaretakerManager::GetDeviceStatusFromPrefs() const
{
    QString address;
    iPreferences.GetKeyValue(QStringLiteral("App"), QStringLiteral("devicestatus"), address);
    RD_INFO(QStringLiteral("ODS url is %1").arg(address));
    const QUrl url(address, QUrl::TolerantMode);
    // Another scheme is only logged. The result is still built with it, without the change to http
    // made for the feed address.
    if (url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0)
        RD_WARNING(QStringLiteral("Unexpected scheme detected on the configuration feed URL: ") + address);
    const QString environment = QStringLiteral("%1://").arg(url.scheme()) + url.authority();
    RD_INFO(QStringLiteral("CK is using authority %1").arg(environment));
    return environment;
}

QString CaretakerManager::GetCKEnvironmentFromApplicationIni() const
{
    // Reads the application's ini file and not iPreferences, so an address stored by
    // UpdateConfigurationFeedURL does not show here. The result is the host alone, without scheme
    // or port.
    const IniFile shipped(SystemConfig::GetApplicationIniPath());
    QString feedUrl;
    shipped.GetKeyValue(QStringLiteral("Config"), QStringLiteral("ConfigurationFeedURL"), feedUrl);
    const QString host = QUrl(feedUrl, QUrl::TolerantMode).host(QUrl::FullyDecoded);
    RD_INFO(QStringLiteral("Installed CK is pointing to %1").arg(host));
    return host;
}

void CaretakerManager::UpdateConfigurationFeedURL(const QString& aUrl)
{
    QString current;
    iPreferences.GetKeyValue(QStringLiteral("Config"), QStringLiteral("ConfigurationFeedURL"), current);
    RD_INFO(QStringLiteral("We have been asked to update CK url. the Device URL=%1, ConfigUrl=%2")
                .arg(LogRedaction::Url(QUrl(aUrl)), LogRedaction::Url(QUrl(current))));
    // Only an address the feed can be fetched from becomes the feed URL.
    const QUrl url(aUrl, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        RD_WARNING(QStringLiteral("Not an http or https address with a host, the feed URL stays: %1")
                       .arg(LogRedaction::Url(url)));
        return;
    }
    iPreferences.SetKeyValue(QStringLiteral("Config"), QStringLiteral("ConfigurationFeedURL"), aUrl);
    // The stored value describes the former feed. Left in place, it could be applied to the new
    // one.
    iPreferences.RemoveKey(QStringLiteral("Environment"), QLatin1String(RVL_GLOBALS::gCFLastModified));
    RD_INFO(QStringLiteral("Written prefs to %1").arg(SystemConfig::GetPrefsIniPath()));
}

void CaretakerManager::onDeviceEnv(const QString& aDeviceUrl)
{
    if (iDeviceEnvCompared || !iDeviceManager)
        return;
    // Set before any outcome is known, so the early returns below also use up the comparison.
    iDeviceEnvCompared = true;
    QString feedPath;
    const QString environment = GetCKEnvironmentFromPrefs(feedPath);
    RD_INFO(QStringLiteral("The Device Url is %1, ck env from prefs is %2").arg(AddressForLog(aDeviceUrl), environment));
    // Done ahead of the early returns, so the status server is told even when the addresses match.
    DeviceStatusInlineServer::GetInstance()->SetIsNotProductionEnvironment(
        iDeviceManager->MUID(), !environment.contains(QLatin1String(RVL_GLOBALS::gProductionServiceHost)));
    if (environment.contains(aDeviceUrl))
        return;
    QString simulated;
    if (iPreferences.GetKeyValue(QStringLiteral("Environment"), QStringLiteral("CFSimulatesEnv"), simulated)) {
        const QString deviceStatus = GetDeviceStatusFromPrefs();
        RD_INFO(QStringLiteral("The simulated environment is %1, ods url from prefs is %2").arg(simulated, deviceStatus));
        // A differing device is accepted when the stored device status address contains both its
        // address and the simulated environment.
        if (deviceStatus.contains(aDeviceUrl) && deviceStatus.contains(simulated))
            return;
    }

    // The device's address is about to be offered as the application's feed
    // address: only a plain scheme and authority is taken.
    QString scheme;
    QString authority;
    if (!SplitDeviceAddress(aDeviceUrl, scheme, authority)) {
        RD_WARNING(QStringLiteral("The device reported an unusable service address of %1 characters").arg(aDeviceUrl.size()));
        return;
    }
    if (scheme.isEmpty()) {
        // An authority alone takes the scheme the application uses.
        scheme = environment.section(QStringLiteral("://"), 0, 0);
        // Reached when the feed address has no scheme: the environment "://" has nothing before
        // its separator.
        if (scheme.isEmpty())
            scheme = QStringLiteral("http");
    }
    QUrl url(QStringLiteral("%1://%2").arg(scheme, authority), QUrl::TolerantMode);
    url.setPath(feedPath, QUrl::DecodedMode);
    RD_INFO(QStringLiteral("environments are different %1").arg(url.toString()));
    setProperty(kDeviceEnvironmentUrl, url.toString());
    const int delay = iDeviceManager->DeviceManagerId() == ProductTable::kLink ? iTimings.environmentDelayMs
                                                                  : iTimings.environmentOtherDelayMs;
    RegisteredTimer::singleShot(delay, this, SLOT(onDelayedDeviceAndCKEnvDiffers()));
}

void CaretakerManager::onDelayedDeviceAndCKEnvDiffers()
{
    RD_TRACE(QStringLiteral("Enter."));
    const QString url = property(kDeviceEnvironmentUrl).toString();
    // An invalid QVariant clears the property. Doing so before the signal means an address stored
    // by a receiver is not wiped afterwards.
    setProperty(kDeviceEnvironmentUrl, QVariant());
    if (url.isEmpty()) {
        RD_WARNING(QStringLiteral("Environment URL is empty"));
        return;
    }
    emit deviceAndCKEnvDiffers(url);
}

void CaretakerManager::onCheckApplicationStatus(const QString& aAuthority)
{
    RD_TRACE(QStringLiteral("the device url authority %1").arg(AddressForLog(aAuthority)));
    QString path;
    const QString environment = GetCKEnvironmentFromPrefs(path);
    RD_TRACE(QStringLiteral("The CK CF from prefs is %1").arg(environment));
    // Same containment test as in onDeviceEnv, but without the once-only flag, so it is repeated
    // on every call.
    if (environment.contains(aAuthority))
        CheckApplicationStatus();
}
