// The test UI plug-in: serves UI id 16, records the hook it is handed
// (properties "installedHook" and "installHookCalls"), logs one line there,
// and makes RecordingUiFacade controllers.

#include "HookedSingleton.h"
#include "IUiFacadeProducer.h"
#include "Log.h"
#include "RecordingUiFacade.h"
#include "WebKitChannel.h"

#include <QObject>
#include <QVariant>

namespace
{
// Gives recorded bools one fixed spelling, so a whole recorded call can be compared as plain text.
QString Flag(bool aValue)
{
    return aValue ? QStringLiteral("1") : QStringLiteral("0");
}

// Reduces an address to "set" or "null": addresses differ from run to run, and the recorded text
// has to stay the same.
QString Pointer(const void* aPointer)
{
    return aPointer ? QStringLiteral("set") : QStringLiteral("null");
}
} // namespace

// Builds the channel as a child of this object, so it is deleted along with it, then chains the
// channel's signals straight to the facade's own signals. Whoever holds the UiFacade hears the
// page's requests without knowing the channel. Two relays need state and use lambdas instead:
// associatedDevices and lastCommunication.
RecordingUiFacade::RecordingUiFacade(QObject* aParent)
    : UiFacade(aParent)
    , iChannel(new WebKitChannel(this))
{
    // The web-UI controller's relays of the page's requests.
    connect(iChannel, &WebKitChannel::accountSelected, this, &UiFacade::accountSelected);
    connect(iChannel, &WebKitChannel::statusStart, this, &UiFacade::statusStart);
    connect(iChannel, &WebKitChannel::progressStart, this, &UiFacade::progressStart);
    connect(iChannel, &WebKitChannel::deviceAssociate, this, &UiFacade::deviceAssociate);
    connect(iChannel, &WebKitChannel::authenticationSubstitutionTokenRequest, this,
            &UiFacade::authenticationSubstitutionTokenRequest);
    connect(iChannel, &WebKitChannel::downloadsPause, this, &UiFacade::downloadsPause);
    connect(iChannel, &WebKitChannel::downloadsResume, this, &UiFacade::downloadsResume);
    connect(iChannel, &WebKitChannel::trigger, this, &UiFacade::trigger);
    connect(iChannel, &WebKitChannel::refreshNewItems, this, &UiFacade::refreshNewItems);
    connect(iChannel, &WebKitChannel::authorizationTokenRecieved, this, &UiFacade::authorizationTokenRecieved);
    connect(iChannel, &WebKitChannel::localeChange, this, &UiFacade::localeChange);
    connect(iChannel, &WebKitChannel::requestCancelDownloads, this, &UiFacade::requestCancelDownloads);
    connect(iChannel, &WebKitChannel::checkInternetDizidovion, this, &UiFacade::checkInternetDizidovion);
    // Only whether the list is empty is kept, not the list. An empty string clears the flag again,
    // which closes the lastCommunication relay below.
    connect(iChannel, &WebKitChannel::associatedDevices, this,
            [this](const QString& aMUIDs) { iDevicesListed = !aMUIDs.isEmpty(); });
    // A lambda instead of a signal-to-signal connection, because the flag has to be read at the
    // moment the signal arrives. After associatedDevices("A") a lastCommunication is passed on;
    // after associatedDevices("") it is dropped.
    connect(iChannel, &WebKitChannel::lastCommunication, this, [this]() {
        if (iDevicesListed)
            emit lastCommunication();
    });
}

RecordingUiFacade::~RecordingUiFacade() = default;

QObject* RecordingUiFacade::Channel() const
{
    return iChannel;
}

void RecordingUiFacade::ShowWebView(const QString& aUrl, NetworkAccessManager* aNetworkAccess,
                                    UiFacadeDefs::ApplicationUpdate aUpdate, const QString& aApplicationName,
                                    bool aInternetReconnected, int aRelaunchCount, QWidget* aParent)
{
    // The trace line is written only until the flag set at the end of this method is true, so
    // repeated calls add to the record but not to the log.
    if (!iWebViewCreated)
        RD_TRACE(QStringLiteral("Enter."));
    // Each arg call fills the lowest-numbered markers still open, so the chain has to follow the
    // parameter order: the URL and network access take %1 and %2, the update kind %3, the name and
    // reconnect flag %4 and %5, the relaunch count %6 and the parent %7.
    Record(QStringLiteral("ShowWebView(%1, %2, %3, %4, %5, %6, %7)")
               .arg(aUrl, Pointer(aNetworkAccess))
               .arg(int(aUpdate))
               .arg(aApplicationName, Flag(aInternetReconnected))
               .arg(aRelaunchCount)
               .arg(Pointer(aParent)));
    // Opens the gate for the notices that check this flag, such as SendInternetStatus and
    // onStatus. Before this they are recorded but do not reach the channel.
    iWebViewCreated = true;
}

// Records the call and nothing more. It leaves iWebViewCreated as it was, so this overload alone
// does not open the gate for the channel.
void RecordingUiFacade::ShowWebView()
{
    Record(QStringLiteral("ShowWebView()"));
}

// Goes to the channel whether or not a web view was created, as SetReportingState and
// onRequestUserLogin do too.
void RecordingUiFacade::SendApplicationUpdateAvailable(const QString& aVersion, bool aCritical)
{
    Record(QStringLiteral("SendApplicationUpdateAvailable(%1, %2)").arg(aVersion, Flag(aCritical)));
    iChannel->SendApplicationUpdateAvailableMessage(aVersion, aCritical);
}

void RecordingUiFacade::NotifyApplicationUpdate(UiFacadeDefs::ApplicationUpdate aUpdate)
{
    Record(QStringLiteral("NotifyApplicationUpdate(%1)").arg(int(aUpdate)));
}

// Asks for the unload only if the caller wants it and a web view was created: CloseWebView(true)
// before the long ShowWebView is just recorded. The flag is left set, so later notices still pass
// to the channel.
void RecordingUiFacade::CloseWebView(bool aUnload)
{
    Record(QStringLiteral("CloseWebView(%1)").arg(Flag(aUnload)));
    if (aUnload && iWebViewCreated)
        emit unloadPlugin();
}

// A fixed answer that is not recorded. It stays false even after ShowWebView.
bool RecordingUiFacade::IsDesktopAppActive() const
{
    return false;
}

bool RecordingUiFacade::IsSplashScreenActive() const
{
    return false;
}

void RecordingUiFacade::ShowNoInternetSplashScreen(QWidget* aParent)
{
    Record(QStringLiteral("ShowNoInternetSplashScreen(%1)").arg(Pointer(aParent)));
}

void RecordingUiFacade::ShowDeviceNotSupportedSplashScreen(UiFacadeDefs::DeviceNotSupported aWhich, QWidget* aParent)
{
    Record(QStringLiteral("ShowDeviceNotSupportedSplashScreen(%1, %2)").arg(int(aWhich)).arg(Pointer(aParent)));
}

void RecordingUiFacade::CloseDeviceNotSupportedSplashScreen()
{
    Record(QStringLiteral("CloseDeviceNotSupportedSplashScreen()"));
}

void RecordingUiFacade::ActiveSplashSreen()
{
    Record(QStringLiteral("ActiveSplashSreen()"));
}

void RecordingUiFacade::CloseNoInternetSplashScreen()
{
    Record(QStringLiteral("CloseNoInternetSplashScreen()"));
}

void RecordingUiFacade::SetReportingState(bool aOn)
{
    Record(QStringLiteral("SetReportingState(%1)").arg(Flag(aOn)));
    iChannel->SetReportingState(aOn);
}

// The record is made first and unconditionally, so a test can see a notice that came too early and
// was not passed on.
void RecordingUiFacade::SendInternetStatus(bool aUp)
{
    Record(QStringLiteral("SendInternetStatus(%1)").arg(Flag(aUp)));
    if (iWebViewCreated)
        iChannel->SendInternetStatus(aUp);
}

void RecordingUiFacade::SetRescueProgress(bool aShow, const QString& aMessage)
{
    Record(QStringLiteral("SetRescueProgress(%1, %2)").arg(Flag(aShow), aMessage));
}

void RecordingUiFacade::SetMessageText(UiFacadeDefs::ApplicationMessage aKind, const QString& aText)
{
    Record(QStringLiteral("SetMessageText(%1, %2)").arg(int(aKind)).arg(aText));
}

void RecordingUiFacade::SetProxyUsernameAndPassword(const QString& aUserName, const QString& aPassword)
{
    // The password is not kept, not even in the record.
    Record(QStringLiteral("SetProxyUsernameAndPassword(%1, %2)").arg(aUserName, aPassword.isEmpty() ? "" : "<password>"));
}

void RecordingUiFacade::SetUrl(const QUrl& aUrl)
{
    Record(QStringLiteral("SetUrl(%1)").arg(aUrl.toString()));
}

// Records the size and not the content: a three-byte status gives "onStatus(3 bytes)". The bytes
// themselves go only to the channel.
void RecordingUiFacade::onStatus(const QByteArray& aStatus)
{
    Record(QStringLiteral("onStatus(%1 bytes)").arg(aStatus.size()));
    if (iWebViewCreated)
        iChannel->Status(aStatus);
}

void RecordingUiFacade::onValidating(bool aValidating)
{
    Record(QStringLiteral("onValidating(%1)").arg(Flag(aValidating)));
    if (iWebViewCreated)
        iChannel->CacheValidation(aValidating);
}

// Unlike its neighbours this does not hold the call back before a web view exists. It hands
// iWebViewCreated to the channel as an argument, so the channel is told of the device change
// either way. aVehicleInfo is passed on but is left out of the record.
void RecordingUiFacade::onDeviceStateChanged(const DeviceNav& aDevice, const QString& aChangedDate, const QString& aRSID,
                                             const QString& aVehicleInfo, bool aCancelDownloadsSupported)
{
    Record(QStringLiteral("onDeviceStateChanged(%1, %2, %3, %4, %5)")
               .arg(QString::fromStdWString(aDevice.MUID()))
               .arg(int(aDevice.State()))
               .arg(aChangedDate, aRSID, Flag(aCancelDownloadsSupported)));
    iChannel->DeviceStateChanged(aDevice, iWebViewCreated, aChangedDate, aRSID, aVehicleInfo, aCancelDownloadsSupported);
}

void RecordingUiFacade::onDeviceAssociation(bool aSuccess)
{
    Record(QStringLiteral("onDeviceAssociation(%1)").arg(Flag(aSuccess)));
    if (iWebViewCreated)
        iChannel->DeviceAssociation(aSuccess);
}

void RecordingUiFacade::onAuthenticationSubstitutionTokenResponse(int aStatusCode, const QByteArray& aResponse)
{
    Record(QStringLiteral("onAuthenticationSubstitutionTokenResponse(%1, %2 bytes)").arg(aStatusCode).arg(aResponse.size()));
    if (iWebViewCreated)
        iChannel->AuthenticationSubstitutionTokenResponse(aStatusCode, aResponse);
}

void RecordingUiFacade::onRemoveModalState()
{
    Record(QStringLiteral("onRemoveModalState()"));
}

void RecordingUiFacade::onRequestUserLogin()
{
    Record(QStringLiteral("onRequestUserLogin()"));
    iChannel->RequestUserLogin();
}

void RecordingUiFacade::onCancelDownloadsRequestSuccessful(bool aCancelled)
{
    Record(QStringLiteral("onCancelDownloadsRequestSuccessful(%1)").arg(Flag(aCancelled)));
    if (iWebViewCreated)
        iChannel->CancelDownloads(aCancelled);
}

// The plug-in's root object. Q_INTERFACES lets qobject_cast find IUiFacadeProducer on it, and the
// QObject base carries the dynamic properties, which a test can read without seeing this class's
// declaration.
class TestUiFacadeProducer : public QObject, public IUiFacadeProducer
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID IUiFacadeProducer_iid)
    Q_INTERFACES(IUiFacadeProducer)

public:
    // The factory files the producer under this number, not under the id it was asked for.
    // producerReportingAnotherId depends on that difference.
    unsigned long UIId() const override { return 16; }
    // The hook goes in before the log line is written, because loadsOnceAndHandsTheHook looks for
    // that line in the host's log.
    void InstallHook(SingletonHook* aHook) override
    {
        HookedSingleton::InstallHook(aHook);
        // Stored as a plain number, so a test can compare addresses without a registered meta-type
        // for the hook pointer.
        setProperty("installedHook", QVariant::fromValue(reinterpret_cast<quintptr>(aHook)));
        // An unset property reads as an invalid QVariant, whose toInt() is 0, so the first call
        // stores 1 and a second would store 2.
        setProperty("installHookCalls", property("installHookCalls").toInt() + 1);
        RD_INFO(QStringLiteral("hook installed"));
    }
    // Makes a new controller on each call. It belongs to aParent, or to the caller when aParent is
    // null.
    UiFacade* CreateController(QObject* aParent) const override { return new RecordingUiFacade(aParent); }
};

#include "TestUiFacadeProducer.moc"
