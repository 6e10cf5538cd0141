/*
 * Raises the window's message boxes and dialogs about the device, downloads, restore and
 * environment, and passes the user's answer to the core manager, the unit controller or a signal
 * of the window. The message boxes run in nested event loops, so members can change while one is
 * open; slots that need the core manager after their box read iCaretakerManager again. The restore
 * dialog answers through signals instead: onRequestRestoreImage connects them to slots here and
 * hands the dialog to ShowDialogAndFixGeometry, which also maintains iCurrentDialog.
 */
#include "MainWindow.h"

#include "AppNotifier.h"
#include "ApplicationEvents.h"
#include "CaretakerConfiguration.h"
#include "CaretakerUpdater.h"
#include "CheckInternetRequest.h"
#include "ConfigurationItem.h"
#include "DeviceMessageBox.h"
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
#include "RestoreDialog.h"
#include "ProgramNames.h"
#include "RegisteredTimer.h"
#include "SecureStorageFactory.h"
#include "SystemConfig.h"
#include "SystemTrayIcon.h"
#include "TestDeviceServer.h"
#include "UiFacade.h"
#include "UnitController.h"
#include "CaretakerManager.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkConfigurationManager>
#include <QNetworkInterface>
#include <QPointer>
#include <QPushButton>
#include <QTranslator>

#include <limits>

// The network configuration manager is the framework's bearer API, which
// the framework marks deprecated; the window follows its notices as required.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED

// --- device messages and prompts ------------------------------------------------

namespace {
// Message boxes here carry texts from the device, the server and the feed
// (device name, MUID, a failed URL, an environment name): every label of the
// box shows them as plain text, so markup in them stays text and no link in
// them opens. The framework's informative label does not follow
// setTextFormat, so each label is set on its own.
void UsePlainText(QMessageBox& aBox)
{
    aBox.setTextFormat(Qt::PlainText);
    // The search finds only labels that already exist, so callers set the text and the informative
    // text first; an informative label created afterwards would be missed.
    for (QLabel* label : aBox.findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
}
} // namespace

// Opens the connect page for a user without a last device and keeps the number of showings in the
// preferences, so that the page stops after the fifth. iDizidovPageHandled keeps a later timer
// tick from counting again.
void MainWindow::onTimerDizidovDevice()
{
    EntryLine("onTimerDizidovDevice");
    CaretakerManager* manager = iCaretakerManager;
    if (iDizidovPageHandled || iDizidovPageBlocked || !manager)
        return;
    // Returning here leaves iDizidovPageHandled unset, so a later tick can still show the page
    // once the conditions are met.
    if (manager->State() != NoLastDizidovedDevice || manager->BrowserDizidoved() || !manager->IsStartDesktopApp())
        return;

    const QString group = QStringLiteral("Notifications");
    const QString key = QStringLiteral("DizidovPageCount");
    IniFile preferences(manager->Preferences());
    QString value;
    // A missing or empty entry means the page has not been counted yet, and this showing is number
    // 1.
    int count = 1;
    if (preferences.GetKeyValue(group, key, value) && !value.isEmpty()) {
        bool ok = false;
        const int stored = value.toInt(&ok, 10);
        // The largest int is refused too, because adding one to it would overflow; it is treated
        // like unreadable text.
        if (ok && stored < std::numeric_limits<int>::max()) {
            count = stored + 1;
        } else {
            // A count that cannot be read counts as shown often enough.
            count = 6;
            RD_WARNING_AS(RD_CLASS_FUNCTION(this, "onTimerDizidovDevice"),
                          QStringLiteral("The stored connect-page count is not a number (%1 characters); the page is "
                                         "not shown again.")
                              .arg(value.size()));
        }
    }
    iDizidovPageHandled = true;
    // The count is written whether or not the page opens. A stored 4 becomes 5 and the page is
    // shown; a stored 5 becomes 6 and it is not. An unreadable entry is replaced by 6, so the next
    // run reads a number again.
    preferences.SetKeyValue(group, key, QString::number(count));
    if (count <= 5)
        ShowWebPageByKey(QStringLiteral("DizidovDevicePage"));
}

void MainWindow::onShowNav2DeviceMessage()
{
    EntryLine("onShowNav2DeviceMessage");
    ShowDeviceNotSupportedScreen(UiFacadeDefs::OlderDesktopProduct);
}

void MainWindow::onShowInDashV3DeviceMessage()
{
    EntryLine("onShowInDashV3DeviceMessage");
    ShowDeviceNotSupportedScreen(UiFacadeDefs::InDashMediaProgram);
}

void MainWindow::onCloseDeviceNotSupportedMessage()
{
    EntryLine("onCloseDeviceNotSupportedMessage");
    if (!iUiFacade)
        return;
    iUiFacade->CloseDeviceNotSupportedSplashScreen();
    RemoveApplicationIconFromDock();
}

void MainWindow::onShowReadOnlyMessage()
{
    EntryLine("onShowReadOnlyMessage");
    // Without a web UI the Dock icon is added before the box opens and removed after it has
    // closed.
    if (!iUiFacade)
        AddApplicationIconToDock();

    QString text = Tr("The %QDECK% memory card is read only, please contact customer support");
    // The placeholder is filled in after translation, because the lookup needs the constant source
    // text.
    text.replace(QStringLiteral("%QDECK%"), QStringLiteral("brisk Media-System"), Qt::CaseSensitive);
    {
        // The inner scope destroys the box before the Dock icon and the tray tooltip are changed.
        QMessageBox box;
        box.setWindowTitle(ApplicationDisplayName());
        box.setText(text);
        UsePlainText(box);
        box.exec();
    }
    RD_WARNING_AS(RD_CLASS_FUNCTION(this, "onShowReadOnlyMessage"), QStringLiteral("Failed to reset read only flags"));

    if (!iUiFacade)
        RemoveApplicationIconFromDock();
    if (iTrayIcon)
        iTrayIcon->SetTooltipText(ApplicationDisplayName() + QStringLiteral("\r\n") + text, true);
}

// Reports the choice to the core manager first and then closes the dialog; onCloseRestoreDialog
// takes the same path with ExceptionCancel. The dialog closes even when there is no core manager.
void MainWindow::onRestore()
{
    EntryLine("onRestore");
    if (iCaretakerManager)
        iCaretakerManager->HandleDeviceException(ExceptionRestore);
    CloseAndDeleteDialog(false);
}

void MainWindow::onCloseRestoreDialog()
{
    EntryLine("onCloseRestoreDialog");
    if (iCaretakerManager)
        iCaretakerManager->HandleDeviceException(ExceptionCancel);
    CloseAndDeleteDialog(false);
}

void MainWindow::onRequestRestartInstallation()
{
    EntryLine("onRequestRestartInstallation");
    if (!iCaretakerManager)
        return;

    QMessageBox box;
    box.setWindowTitle(ApplicationDisplayName());
    box.setText(Tr("There is not enough space on your computer to perform the backup, do you wish to continue the "
                   "installation on the Memory Card?"));
    QPushButton* restart = box.addButton(Tr("Restart Installation"), QMessageBox::YesRole);
    // As the only button with the No role, this one also answers for the Escape key, so dismissing
    // the box that way is reported as a cancel.
    QPushButton* cancel = box.addButton(Tr("Cancel"), QMessageBox::NoRole);
    box.setDefaultButton(restart);
    UsePlainText(box);
    box.exec();

    // The core manager may have been replaced while the box was open.
    CaretakerManager* manager = iCaretakerManager;
    if (!manager)
        return;
    if (box.clickedButton() == restart)
        manager->HandleDeviceException(ExceptionRestartInstallation);
    else if (box.clickedButton() == cancel)
        manager->HandleDeviceException(ExceptionCancel);
}

void MainWindow::onRenewDHCPLease()
{
    EntryLine("onRenewDHCPLease");
    if (!iUnitController || !iCaretakerManager)
        return;
    // The device is copied before StopDevice, because the lease renewal below still needs it after
    // the core manager has stopped it. Detection is started again last.
    const DeviceNav device = iCaretakerManager->Device();
    iCaretakerManager->StopDevice();
    RD_ERROR_AS(RD_CLASS_FUNCTION(this, "onRenewDHCPLease"), 0x06000029, ErrorExtras::None(),
                QStringLiteral("Renew the DHCP lease for the device."));
    iUnitController->RenewDHCPLease(device);
    StartUnitDetection();
}

void MainWindow::onCustoreCareFromRestore(QString aLink)
{
    EntryLine("onCustoreCareFromRestore");
    ShowCustomerCarePage(aLink);
}

void MainWindow::onDownloadError(QString aURL)
{
    EntryLine("onDownloadError");
    QString name;
    QString muid;
    if (CaretakerManager* manager = iCaretakerManager) {
        // The state changes before the box opens, so it is already paused while the user reads.
        // Only Retry emits downloadsResume; the other answers leave the state as it was set here.
        manager->SetState(PausedDownloads);
        const DeviceNav device = manager->Device();
        name = Wide(device.Name());
        muid = Wide(device.MUID());
    }
    // Both values go in with one call, so a device name that itself contains "%2" is not filled in
    // with the ID, as it would be with two chained calls.
    const QString text = Tr("Failed to download content for your %1 with ID %2").arg(name, muid);
    const QString informative = Tr("Please consult your network settings.\n\nThe URL is as follows:\n%1.").arg(aURL);

    QMessageBox box;
    box.setWindowTitle(ApplicationDisplayName());
    box.setText(text);
    box.setInformativeText(informative);
    QPushButton* settings = box.addButton(Tr("Network Settings"), QMessageBox::YesRole);
    QPushButton* copy = box.addButton(Tr("Copy message to clipboard"), QMessageBox::HelpRole);
    QPushButton* retry = box.addButton(Tr("Retry"), QMessageBox::ResetRole);
    box.setDefaultButton(settings);
    UsePlainText(box);
    box.exec();

    const QAbstractButton* clicked = box.clickedButton();
    if (clicked == settings)
        onOpenPreferences(false);
    else if (clicked == copy)
        QGuiApplication::clipboard()->setText(text + QLatin1Char('\n') + informative);
    else if (clicked == retry)
        emit downloadsResume();
}

void MainWindow::onDeviceAndCKEnvDiffers(QString aDeviceEnvironment)
{
    EntryLine("onDeviceAndCKEnvDiffers");
    if (!iCaretakerManager)
        return;
    const QByteArray function = Log::ClassFunction(this, "onDeviceAndCKEnvDiffers");
    // The question runs in a nested event loop; a request arriving meanwhile
    // would stack a second question over the first.
    if (findChild<DeviceMessageBox*>()) {
        RD_INFO_AS(function.constData(), QStringLiteral("The environment question is already open."));
        return;
    }

    const QString text = Tr("Rovanta Dizidov and the device are pointing to different environments.");
    const QString informative = Tr("Do you want to point Rovanta Dizidov to %1?").arg(aDeviceEnvironment);
    // The window is the parent, which is what lets the findChild test above see an open question.
    // The QPointer turns null if the box is destroyed while exec() is running, and the check after
    // exec() depends on that.
    QPointer<DeviceMessageBox> box = new DeviceMessageBox(iCaretakerManager->Device(), this, iTimings.deviceMessageCheckMs);

    emit removeModalState();

    box->setWindowTitle(ApplicationDisplayName());
    box->setText(text);
    box->setInformativeText(informative);
    QPushButton* yes = box->addButton(Tr("Yes"), QMessageBox::YesRole);
    QPushButton* no = box->addButton(Tr("No"), QMessageBox::NoRole);
    box->setDefaultButton(yes);
    UsePlainText(*box);
    box->exec();

    if (!box)
        return;
    const QAbstractButton* clicked = box->clickedButton();
    // Once detached, the box is no longer found by findChild and is not deleted with the window;
    // this method must delete it, which the last line does. The clicked button still belongs to
    // the box, so the box has to outlive the comparisons below.
    box->setParent(nullptr);
    if (clicked && clicked == yes) {
        RD_INFO_AS(function.constData(), QStringLiteral("User wanted a reset of the environment"));
        // The core manager may have been replaced while the box was open.
        if (CaretakerManager* manager = iCaretakerManager) {
            // The feed URL is switched before the restart is requested, and the result of that
            // request is kept in iRestartPending.
            manager->UpdateConfigurationFeedURL(aDeviceEnvironment);
            iRestartPending = manager->RestartApplication(true);
        }
    } else if (clicked && clicked == no) {
        RD_INFO_AS(function.constData(), QStringLiteral("User do not want a reset of the environment"));
    } else {
        RD_INFO_AS(function.constData(), QStringLiteral("Message box was closed by the application"));
    }
    delete box.data();
}

void MainWindow::onRequestRestoreImage(QString aDate)
{
    EntryLine("onRequestRestoreImage");
    if (!UIIsEditable())
        AddApplicationIconToDock();
    auto* dialog = new RestoreDialog(aDate, this);
    // The signals are connected before the dialog is shown, so an early answer is not lost.
    connect(dialog, SIGNAL(restore()), this, SLOT(onRestore()));
    connect(dialog, SIGNAL(closeDialog()), this, SLOT(onCloseRestoreDialog()));
    connect(dialog, SIGNAL(linkClicked(QString)), this, SLOT(onCustoreCareFromRestore(QString)));
    ShowDialogAndFixGeometry(dialog);
}

// Replaces the current dialog with the given one and places it relative to the tray icon. Null is
// ignored.
void MainWindow::ShowDialogAndFixGeometry(QWidget* aDialog)
{
    if (!aDialog)
        return;
    const QByteArray function = Log::ClassFunction(this, "ShowDialogAndFixGeometry");
    RD_TRACE_AS(function.constData(), aDialog->objectName());
    // The dialog to show may already be the current one: closing the current
    // dialog would delete it.
    if (iCurrentDialog != aDialog)
        CloseAndDeleteDialog(true);
    // The cast gives null for a widget that is not a RoundDialog; such a widget is shown with
    // plain show() and iCurrentDialog is then null.
    auto* dialog = qobject_cast<RoundDialog*>(aDialog);
    iCurrentDialog = dialog;

    // Without a tray icon the rectangle is the null one, which logs as left 0, top 0, right -1,
    // bottom -1.
    const QRect tray = iTrayIcon ? iTrayIcon->geometry() : QRect();
    RD_TRACE_AS(function.constData(), QStringLiteral("Tray icon geometry left %1, top %2, right %3, bottom %4")
                                          .arg(tray.left())
                                          .arg(tray.top())
                                          .arg(tray.right())
                                          .arg(tray.bottom()));
    if (dialog)
        dialog->ShowDialogAndFixGeometry(tray);
    else
        aDialog->show();
    ApplyThaiFont(aDialog);
}

// Sets the font on the widget and, depth first, on the widgets below it. Children that are not
// widgets, such as layouts, are skipped together with their own children.
void MainWindow::SetFontRecursively(QWidget* aWidget, const QFont& aFont)
{
    if (!aWidget)
        return;
    aWidget->setFont(aFont);
    // A maximum height of exactly 20 is doubled to make room for the font; 19 or 21 stays as it
    // is. A second pass finds 40 and changes nothing more.
    if (aWidget->maximumHeight() == 20)
        aWidget->setMaximumHeight(40);
    for (QObject* child : aWidget->children()) {
        if (auto* widget = qobject_cast<QWidget*>(child))
            SetFontRecursively(widget, aFont);
    }
}

QT_WARNING_POP
