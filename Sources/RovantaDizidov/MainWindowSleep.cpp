/*
 * Carries the window through system sleep and wake. SleepSignal tells the core manager and records
 * in iSleeping and iSleepWhileInstalling what the wake has to deal with; WakeSignal consumes these
 * flags to refresh device detection, schedule a check for a lost device and announce a failed
 * installation. The announcement comes back as the forcedSleepWhileInstalling signal, and
 * onForcedSleepWhileInstalling shows the box. Both signals do nothing without a core manager.
 */
#include "MainWindow.h"

#include "AppNotifier.h"
#include "ApplicationEvents.h"
#include "CaretakerConfiguration.h"
#include "CaretakerManager.h"
#include "CaretakerUpdater.h"
#include "CheckInternetRequest.h"
#include "ConfigurationItem.h"
#include "DeviceNavInDashV2Detector.h"
#include "DeviceNavInDashV3Detector.h"
#include "DeviceNavMassStorageDetector.h"
#include "DeviceStatusInlineServer.h"
#include "FileInfoMac.h"
#include "FlashChannel.h"
#include "GarbageCollector.h"
#include "HttpCache.h"
#include "IniFile.h"
#include "Log.h"
#include "MainWindowUi.h"
#include "NavUnitManager.h"
#include "NetworkAccessManager.h"
#include "PerfInfo.h"
#include "PlatformUtilities.h"
#include "PreferencesDialog.h"
#include "ProductTable.h"
#include "ProgramNames.h"
#include "RegisteredTimer.h"
#include "SecureStorageFactory.h"
#include "SystemConfig.h"
#include "SystemTrayIcon.h"
#include "TestDeviceServer.h"
#include "UiFacade.h"
#include "UnitController.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkConfigurationManager>
#include <QNetworkInterface>
#include <QPushButton>
#include <QTranslator>

// The network configuration manager is the framework's bearer API, which
// the framework marks deprecated; the window follows its notices as required.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED

// --- sleep and wake -------------------------------------------------------------

void MainWindow::onCheckDizidovedDevice()
{
    EntryLine("onCheckDizidovedDevice");
    // This runs from a timer, so both objects are tested again and the device is the one current
    // now, not the one seen at wake.
    if (iCaretakerManager && iUnitController)
        iUnitController->RemoveIfDeviceIsNotDetected(iCaretakerManager->Device());
}

void MainWindow::onForcedSleepWhileInstalling()
{
    EntryLine("onForcedSleepWhileInstalling");
    QString muid;
    QString name;
    if (iCaretakerManager) {
        const DeviceNav& device = iCaretakerManager->Device();
        muid = Wide(device.MUID());
        name = SystemConfig::WStringToQString(device.Name());
    }
    // Without a core manager or a device name the sentence uses the word for "device"; the ID has
    // no such substitute and may be empty.
    if (name.isEmpty())
        name = Tr("device");
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onForcedSleepWhileInstalling"), QStringLiteral("Device is name is %1").arg(name));

    // The name and the ID come from the device: shown as plain text.
    QMessageBox box;
    box.setWindowTitle(ApplicationDisplayName());
    box.setTextFormat(Qt::PlainText);
    box.setText(Tr("The installation on your %1 with ID %2 failed because the system went to sleep.").arg(name, muid));
    box.setInformativeText(Tr("Please consult your Power Save settings."));
    box.setWindowModality(Qt::ApplicationModal);
    QPushButton* close = box.addButton(Tr("Close"), QMessageBox::YesRole);
    box.setDefaultButton(close);
    box.exec();
}

void MainWindow::SleepSignal()
{
    EntryLine("SleepSignal");
    if (!iCaretakerManager)
        return;
    iSleeping = true;
    iCaretakerManager->NotifySleep();
    // The state is read after NotifySleep, so the flag below reflects what the core manager
    // reports once it has handled the notice.
    const ApplicationState state = iCaretakerManager->State();
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "SleepSignal"),
                QStringLiteral("Application state is %1").arg(CaretakerManager::ApplicationStateToString(state)));
    // Assigned on each sleep, so a value left from an earlier one is overwritten. Only
    // BusyInstalling counts; BusyCaching, for example, gives false.
    iSleepWhileInstalling = state == BusyInstalling;
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "SleepSignal"),
                QStringLiteral("installing when system went to sleep %1, device detection will be refreshed on wake %2")
                    .arg(iSleepWhileInstalling ? 1 : 0)
                    .arg(iSleeping ? 1 : 0));
}

void MainWindow::WakeSignal()
{
    EntryLine("WakeSignal");
    if (!iCaretakerManager)
        return;
    // A wake without a recorded sleep skips the refresh but still reaches NotifyAwake below.
    // Without a unit controller iSleeping stays set for a later wake.
    if (iSleeping && iUnitController) {
        iSleeping = false;
        RD_TRACE_AS(RD_CLASS_FUNCTION(this, "WakeSignal"), QStringLiteral("Refreshing device detection"));
        iUnitController->Refresh();
        // A device that had started to identify itself may have been
        // unplugged during the sleep.
        if (iCaretakerManager->Device().State() >= WaitOnMUID)
            RegisteredTimer::singleShot(iTimings.wakeDeviceCheckMs, this, SLOT(onCheckDizidovedDevice()));
    }
    iCaretakerManager->NotifyAwake();
    if (iSleepWhileInstalling && NavUnitManager::DeviceGroup(iCaretakerManager->Device()) != ProductTable::kInDash) {
        RD_TRACE_AS(RD_CLASS_FUNCTION(this, "WakeSignal"), QStringLiteral("emitting signal to show dialog"));
        // Cleared before the signal goes out, so a second wake does not announce the same failure
        // again.
        iSleepWhileInstalling = false;
        // Queued: the message shows once the wake handling has returned.
        emit forcedSleepWhileInstalling();
    }
}

QT_WARNING_POP
