// Device session and application states of the core manager.
//
// Interim: these are the least forms the set-up half of the manager relies on
// (SetState with its two refusal rules, the rest a trace line only); the
// device-session work completes them in this file.
#include "CaretakerManager.h"

#include "Logger.h"
#include "NavUnitManager.h"

void CaretakerManager::SetState(ApplicationState aState)
{
    RD_TRACE(QStringLiteral("Enter."));
    // A critical update is left only for the internet check, the internet
    // check only for the reconnection.
    if ((iState == CriticalUpdateAvailable && aState != CheckInternetDizidovion)
        || (iState == CheckInternetDizidovion && aState != InternetReconnected))
        return;
    if (aState == iState && !iMessageAreaTextChanged)
        return;
    iMessageAreaTextChanged = false;
    iState = aState;
    emit applicationStateChanged(iState);
}

void CaretakerManager::SetStateAndCancelStatus(ApplicationState aState)
{
    RD_TRACE(QStringLiteral("Enter."));
    SetState(aState);
}

void CaretakerManager::SetProgressText(const QString& aText)
{
    RD_TRACE(QStringLiteral("Enter."));
    iProgressText = aText;
    emit progressTextChanged(iProgressText);
}

void CaretakerManager::SetMessageAreaText(const QString& aText)
{
    RD_TRACE(QStringLiteral("Enter."));
    iMessageAreaText = aText;
    emit messageAreaTextChanged(iMessageAreaText);
}

void CaretakerManager::UpdateState(bool aUpdateCancelled)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::StopWaitOnStateChangeTimer()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::RefreshApplicationState()
{
    RD_TRACE(QStringLiteral("Enter."));
}

bool CaretakerManager::PendingRequests() const
{
    RD_TRACE(QStringLiteral("Enter."));
    return iPendingRequests != 0;
}

void CaretakerManager::ClearRequests(int aRequests)
{
    RD_TRACE(QStringLiteral("Enter."));
    iPendingRequests &= ~aRequests;
}

int CaretakerManager::StateRequests() const
{
    RD_TRACE(QStringLiteral("Enter."));
    return 15;
}

void CaretakerManager::CheckApplicationStatus()
{
    RD_TRACE(QStringLiteral("Enter."));
}

bool CaretakerManager::IsDeviceReady() const
{
    RD_TRACE(QStringLiteral("Enter."));
    return iDeviceManager && iDeviceManager->IsDeviceReady();
}

bool CaretakerManager::CheckForPossiblePNDInterface() const
{
    RD_TRACE(QStringLiteral("Enter."));
    return false;
}

void CaretakerManager::SetDevice(const DeviceNav& aDevice)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::HandleNewMUID()
{
    RD_TRACE(QStringLiteral("Enter."));
}

unsigned long CaretakerManager::DeviceManagerId() const
{
    RD_TRACE(QStringLiteral("Enter."));
    return iDeviceManager ? iDeviceManager->DeviceManagerId() : DeviceNav::NoDevice().ProductId();
}

void CaretakerManager::StopDevice()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::SayGoodbyeToPND()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::SendTriggerToPND(bool aForce)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::SetDeviceState(DeviceState aState, bool aReport)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::SendDeviceStateChanged(const DeviceNav& aDevice)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::UpdateUI()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::DisableFurtherServerRequests()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::HandleDeviceException(DeviceException aException)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::StartPcmiServer()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::SendDeviceNameRequest(const QString& aMUID)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onDeviceTypeDone()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::SetDeviceName(const QString& aName, bool aStore)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::SetDeviceInfo(const QList<QPair<QString, QString>>& aInfo)
{
    RD_TRACE(QStringLiteral("Enter."));
}

QString CaretakerManager::GetCachedDeviceName(const QString& aMUID) const
{
    RD_TRACE(QStringLiteral("Enter."));
    return QString();
}

QString CaretakerManager::ProductIDToString(unsigned long aProductId)
{
    RD_TRACE(QStringLiteral("Enter."));
    return QString();
}

void CaretakerManager::UpdateInternetReconnected()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::ResetLocaleAndMenuItems(const QString& aLocale)
{
    RD_TRACE(QStringLiteral("Enter."));
}

QString CaretakerManager::GetLastDizidovedDeviceMUID() const
{
    RD_TRACE(QStringLiteral("Enter."));
    return QString();
}

unsigned long CaretakerManager::GetLastDizidovedDeviceProductId(unsigned long aDefault) const
{
    RD_TRACE(QStringLiteral("Enter."));
    return aDefault;
}

QString CaretakerManager::GetLastDizidovedDeviceSetting(const QString& aMUID, const char* aKey) const
{
    RD_TRACE(QStringLiteral("Enter."));
    return QString();
}

void CaretakerManager::SetLastDizidovedDeviceMUID(const QString& aMUID)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::SetLastDizidovedDeviceProductId(unsigned long aProductId)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::SetLastDizidovedDeviceSetting(const QString& aMUID, const char* aKey, const QString& aValue)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::CheckLastDizidovedDevice(unsigned int aDefaultProductId)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::UpdateConfigurableURLS(const QString& aMUID)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::HandleShowWebPage()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::ReportLastDizidovedDevice(bool aFlag)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::InitialisedErrorReporter(const QString& aMUID)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onTrigger()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onTimerWaitOnStateChange()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onRefreshApplicationState()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onRefreshApplicationStateAfterDeviceStatusChanged()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onDeviceArrival(const DeviceNav& aDevice)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onDeviceRemoval(const DeviceNav& aDevice)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onPollUnitDetection()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onRenewDHCPLease()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onDeviceManagerGoodbye()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onPleaseReconnectDevice()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onSayHello()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onHelloResentToPND()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onIdentified(bool aDetected)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onTriggerPending()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onInstallFailedToStart()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onDeviceRequestedTrigger()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onResendTrigger()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onExternalRequestTrigger()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onStatus(const QByteArray& aStatus)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onTimerWaitOnDeviceReboot()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onTimerInstallCompleted()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onRefreshNewItems()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onInitializeDeviceStatusChanged(const QString& aValue)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onDeviceStatusChanged(const QString& aValue)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onDeviceStateChanged(const DeviceNav& aDevice)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onDeviceNotResponding(const DeviceState& aState)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onTestICForDeviceNonResponsive(bool aDizidoved)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onRequestRestartApplication()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onFreeUpDiskSpace()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onCheckDiskSpace()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onDeviceCancelDownloadsResult(bool aSuccess)
{
    RD_TRACE(QStringLiteral("Enter."));
}
