/*
 * Installs the language, runs the settings dialogs and applies what they store, and clears the
 * application's cache. At start, onLocaleReady either finishes the initialization at once or first
 * shows the default settings dialog, whose signals lead on from there. Both dialogs store through
 * StoreSettings, which closes the dialog, switches the language and then restarts the application
 * or takes over the new settings. iCurrentDialog is the shared link between these steps: it tells
 * what is open, and CloseAndDeleteDialog resets it. Clearing the cache drops the web UI, schedules
 * the program's exit and removes the folder only after its path has been checked.
 */
#include "MainWindow.h"

#include "AppNotifier.h"
#include "ApplicationEvents.h"
#include "CaretakerConfiguration.h"
#include "CaretakerUpdater.h"
#include "CheckInternetRequest.h"
#include "CommonMainDialog.h"
#include "DefaultSettingsDialog.h"
#include "FontManager.h"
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
#include "ProgramNames.h"
#include "RegisteredTimer.h"
#include "SecureStorageFactory.h"
#include "SystemConfig.h"
#include "SystemTrayIcon.h"
#include "TestDeviceServer.h"
#include "TranslationFiles.h"
#include "UiFacade.h"
#include "UnitController.h"
#include "CaretakerManager.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QMenu>
#include <QNetworkConfigurationManager>
#include <QNetworkInterface>
#include <QPushButton>
#include <QTranslator>

// The network configuration manager is the framework's bearer API, which
// the framework marks deprecated; the window follows its notices as required.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED

// --- locale, first-run settings, preferences window and dialogs -----------------

namespace {

const QString kEnvironment = QStringLiteral("Environment");
const QString kNotifications = QStringLiteral("Notifications");
const QString kFirstAppInstallation = QStringLiteral("FirstAppInstallation");
const QString kShowSettingsOnStartUp = QStringLiteral("ShowSettingsOnStartUp");
const QString kEnableLimitedLoggingMax = QStringLiteral("EnableLimitedLogging_Max");
// The locale that needs no language file: for it ReplaceTranslators only removes the installed
// translators, which leaves the texts as written in the source.
const QString kDefaultLocale = QStringLiteral("en_GB");

// A preference that reads "true" in any letter case; absent reads false.
bool ReadFlag(const IniFile& aPreferences, const QString& aGroup, const QString& aKey)
{
    QString value;
    return aPreferences.GetKeyValue(aGroup, aKey, value) && IniFile::ToBool(value);
}

// Copies the entries by value, so a dialog does not depend on the manager's list while it is open.
// A missing manager or list gives an empty result, and null entries are skipped.
QList<AvailableLocales::LocalePair> CopyLocales(const CaretakerManager* aManager)
{
    QList<AvailableLocales::LocalePair> locales;
    if (aManager && aManager->Locales()) {
        for (const AvailableLocales::LocalePair* entry : aManager->Locales()->GetVector()) {
            if (entry)
                locales << *entry;
        }
    }
    return locales;
}

} // namespace

// The settings entry stays disabled while the language is changing; onLocaleReady enables it
// again, and ReplaceTranslators resets iLocaleChanged.
void MainWindow::onLocaleChanged()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onLocaleChanged"), QString());
    iLocaleChanged = true;
    EnableSettingsMenuEntry(false);
}

void MainWindow::onLocaleReady()
{
    EntryLine("onLocaleReady");
    if (!iCaretakerManager)
        return;
    // Done before any dialog is created below, so that its texts are already looked up in the new
    // language.
    ReplaceTranslators(iCaretakerManager->Locale());
    EnableSettingsMenuEntry(true);
    if (!FontManager::AddFont(QStringLiteral(":/fonts/Gibson-SemiBold.otf")))
        RD_WARNING_AS(RD_CLASS_FUNCTION(this, "onLocaleReady"), QStringLiteral("Failed to load Gibson SemiBold font"));

    // A second IniFile on the same file: every write is synced at once.
    IniFile preferences(iCaretakerManager->Preferences().GetFileName());
    const bool firstInstallation = ReadFlag(preferences, kEnvironment, kFirstAppInstallation);
    // Either flag alone brings up the default settings dialog; only when both are off or absent
    // does the start go straight on.
    if (!firstInstallation && !ReadFlag(preferences, kNotifications, kShowSettingsOnStartUp)) {
        FinishApplicationInitialization();
        return;
    }

    const QList<AvailableLocales::LocalePair> locales = CopyLocales(iCaretakerManager);
    QString unused;
    // Tests whether the key exists, not what it says: a key reading "false" is also removed and
    // also switches on the start at boot, if ShowSettingsOnStartUp led here. Removing it keeps a
    // later start from overriding the user's own choice about starting at boot.
    if (preferences.GetKeyValue(kEnvironment, kFirstAppInstallation, unused)) {
        preferences.RemoveKey(kEnvironment, kFirstAppInstallation);
        const QFileInfo program(QCoreApplication::applicationFilePath());
        SystemConfig::SetSystemStartAtBoot(true, program.fileName(), program.absolutePath());
    }
    // Written before the dialog appears, so the dialog does not come back at the next start even
    // if the program ends while it is open.
    preferences.SetKeyValue(kNotifications, kShowSettingsOnStartUp, IniFile::ToString(false));

    auto* dialog = new DefaultSettingsDialog(preferences.GetFileName(), locales, this);
    AddApplicationIconToDock();
    connect(dialog, &CommonPreferencesDialog::store, this, &MainWindow::onStoreDefaultSettings);
    // Closing without saving has its own slot, because the initialization that was held back for
    // this dialog must still be finished.
    connect(dialog, &RoundDialog::closeDialog, this, &MainWindow::onCloseDefaultDialog);
    ShowDialogAndFixGeometry(dialog);
    dialog->setFocusPolicy(Qt::StrongFocus);
    dialog->activateWindow();
    dialog->raise();
}

void MainWindow::onLocaleClicked()
{
    EntryLine("onLocaleClicked");
    onOpenPreferences(false);
}

// Swaps the texts of the program and the plug-in to aLocale. If the locale is malformed or its
// program file is missing, the method returns before touching anything and the current language
// stays. en_GB skips that test, as it needs no file.
void MainWindow::ReplaceTranslators(const QString& aLocale)
{
    const char* name = "ReplaceTranslators";
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, name), QStringLiteral("Switching to new locale: %1").arg(aLocale));
    const bool defaultLocale = aLocale == kDefaultLocale;
    // The locale becomes part of a file name: one that does not follow the
    // locale pattern names no file.
    const bool validLocale = TranslationFiles::IsValidLocale(aLocale);
    const QString programFile = validLocale ? SystemConfig::GetUserLocalePath(aLocale, true, true, true) : QString();
    if (!defaultLocale && (!validLocale || !QFileInfo::exists(programFile))) {
        iLocaleChanged = false;
        return;
    }
    // Both are taken out before loading, since load() discards a translator's old contents; for
    // en_GB this removal is the whole change.
    for (QTranslator* translator : {iTranslator, iPluginTranslator}) {
        if (translator)
            QCoreApplication::removeTranslator(translator);
    }
    if (!defaultLocale) {
        const QString pluginFile = SystemConfig::GetUserLocalePath(aLocale, true, true, false);
        const QList<QPair<QTranslator*, QString>> files = {{iTranslator, programFile}, {iPluginTranslator, pluginFile}};
        for (const auto& entry : files) {
            // The two files are handled separately: if the plug-in's file fails to load, the
            // program's texts are still translated and only a warning is logged.
            if (entry.first && entry.first->load(entry.second)) {
                RD_DEBUG_AS(RD_CLASS_FUNCTION(this, name), QStringLiteral("loaded language file %1").arg(entry.second));
                QCoreApplication::installTranslator(entry.first);
            } else {
                RD_WARNING_AS(RD_CLASS_FUNCTION(this, name),
                              QStringLiteral("Not able to load the language file %1").arg(entry.second));
            }
        }
    }
    iLocaleChanged = false;
}

void MainWindow::onStoreDefaultSettings(CommonPreferencesDialog::RestartOptions aRestartApplication, QString aNewLocale)
{
    EntryLine("onStoreDefaultSettings");
    // Set before StoreSettings, which may restart the application and return early.
    if (iCaretakerManager)
        iCaretakerManager->SetStartDesktopApp(true);
    StoreSettings(aRestartApplication, true, aNewLocale);
}

void MainWindow::onStorePreferences(CommonPreferencesDialog::RestartOptions aRestartApplication, QString aNewLocale)
{
    EntryLine("onStorePreferences");
    StoreSettings(aRestartApplication, false, aNewLocale);
}

// Applies a save from either dialog. The order matters: the proxy is put back while the dialog
// still exists, the language changes next, and only then does aRestartApplication decide between
// nothing, a restart and taking over the stored settings.
void MainWindow::StoreSettings(CommonPreferencesDialog::RestartOptions aRestartApplication, bool aFromDefaultDialog,
                               const QString& aNewLocale)
{
    const char* name = "StoreSettings";
    EntryLine(name);
    if (!iCaretakerManager)
        return;
    // A connection test put its proxy on the whole process; a save that
    // stored no proxy change leaves the stored one to be put back.
    auto* preferences = qobject_cast<PreferencesDialog*>(iCurrentDialog);
    // Must come before CloseAndDeleteDialog, which sets iCurrentDialog to null. For the default
    // settings dialog the cast gives null and the step is skipped.
    if (preferences && preferences->IsProxyUnsaved() && iCaretakerManager->NetworkAccess())
        iCaretakerManager->NetworkAccess()->ResetChainedProxy();
    CloseAndDeleteDialog(false);
    // Stands before the NothingToApply return, so a save that changes only the language still
    // takes effect, and without a restart. An empty locale means no change.
    if (!aNewLocale.isEmpty()) {
        iCaretakerManager->ResetLocaleAndMenuItems(aNewLocale);
        ReplaceTranslators(aNewLocale);
    }
    if (aRestartApplication == CommonPreferencesDialog::NothingToApply)
        return;
    if (aRestartApplication == CommonPreferencesDialog::RestartApplication) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, name), QStringLiteral("Restart the application."));
        iCaretakerManager->ClearCacheIfSettingsChanged();
        iCaretakerManager->RemoveLastDizidovedDeviceName();
        // Keeps the outcome of the restart request; the steps after this branch are skipped
        // because the new start reads the settings afresh.
        iRestartPending = iCaretakerManager->RestartApplication(true);
        return;
    }
    iCaretakerManager->UpdateStoredSettings();
    // The default dialog appears during start, so saving it continues the held-back initialization
    // instead of refreshing the address of a running UI.
    if (aFromDefaultDialog) {
        FinishApplicationInitialization();
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, name), QStringLiteral("Finished the application initialization."));
        return;
    }
    if (iCaretakerManager && ReadFlag(iCaretakerManager->Preferences(), kEnvironment, kEnableLimitedLoggingMax)) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, name), QStringLiteral("Updating url with new logging setting."));
        UpdateUrl(false);
    }
}

// Keeps one dialog open at a time: an open preferences dialog is only brought to the front, so
// unsaved entries survive, while a dialog of another kind is closed first.
void MainWindow::onOpenPreferences(bool aChecked)
{
    Q_UNUSED(aChecked)
    const char* name = "onOpenPreferences";
    if (iCurrentDialog && qobject_cast<PreferencesDialog*>(iCurrentDialog)) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, name), QStringLiteral("settings already open, activating window"));
        AcitivateDialog();
        return;
    }
    if (iCurrentDialog) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, name), QStringLiteral("closing open dialog"));
        // The icon is kept because onEditPreferences needs it in the Dock straight afterwards;
        // removing and adding it again would make it flicker.
        CloseAndDeleteDialog(true);
    }
    onEditPreferences();
}

// Gathers version, network state, locales and port, then builds the preferences dialog from them.
// These values are fixed at creation, so a change of state while the dialog is open does not reach
// it through this method.
void MainWindow::onEditPreferences()
{
    const char* name = "onEditPreferences";
    EntryLine(name);
    const quint16 port = ReadProtocolPort();
    AddApplicationIconToDock();
    const QList<AvailableLocales::LocalePair> locales = CopyLocales(iCaretakerManager);

    VersionInfo version;
    CaretakerUpdater* updater = iCaretakerManager ? iCaretakerManager->Updater() : nullptr;
    if (updater) {
        version.currentVersion = updater->GetCurrentVersion();
        version.latestVersion = updater->GetLatestVersion();
        const UiFacadeDefs::ApplicationUpdate kind = GetApplicationUpdate();
        // Only a normal or critical update counts as available; other kinds are shown as no
        // update, and betaUpdate then stays false too.
        version.updateAvailable = kind == UiFacadeDefs::NormalUpdate || kind == UiFacadeDefs::CriticalUpdate;
        version.betaUpdate = version.updateAvailable && updater->IsBetaUpdate();
        version.runningBeta = updater->IsVersionBeta();
    } else if (iCaretakerManager) {
        version.currentVersion = iCaretakerManager->ApplicationVersion();
        // Without an updater the latest version is set equal to the current one, so the dialog has
        // no newer version to show.
        version.latestVersion = version.currentVersion;
    }
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, name), QStringLiteral("Current version is beta %1").arg(version.runningBeta ? 1 : 0));
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, name), QStringLiteral("latest version:%1 current version:%2, update:%3")
                                                   .arg(version.latestVersion, version.currentVersion)
                                                   .arg(version.updateAvailable ? 1 : 0));

    const ApplicationState state = iCaretakerManager ? iCaretakerManager->State() : ApplicationState(29);
    // Paused downloads and an application error are presented to the dialog as no internet as
    // well, not just the CheckInternetDizidovion state.
    const bool noInternet = state == CheckInternetDizidovion || state == PausedDownloads || state == ApplicationError;
    auto* dialog = new PreferencesDialog(iCaretakerManager ? iCaretakerManager->Preferences().GetFileName() : QString(),
                                         locales, version, port, true, noInternet,
                                         iCaretakerManager ? iCaretakerManager->ProxyPasswordStorage() : nullptr, false,
                                         IsApplicationBusy(), state == BusyAutoCaching, this);

    connect(dialog, &CommonPreferencesDialog::store, this, &MainWindow::onStorePreferences);
    // The connections by SIGNAL and SLOT text are matched at run time: after renaming closeDialog,
    // emptyCache or their slots, the compiler stays silent and the connection simply fails.
    connect(dialog, SIGNAL(closeDialog()), this, SLOT(onClosePreferencesDialog()));
    if (iCaretakerManager)
        connect(dialog, SIGNAL(emptyCache()), iCaretakerManager, SLOT(onEmptyCache()));
    connect(dialog, &PreferencesDialog::linkClicked, this, &MainWindow::onPreferencesLinkClicked);
    connect(dialog, &PreferencesDialog::requestRestartApplication, this, &MainWindow::onRestartApplication);
    connect(dialog, &PreferencesDialog::clearAppCache, this, &MainWindow::onClearAppCache);

    RD_TRACE_AS(RD_CLASS_FUNCTION(this, name), QStringLiteral("calling ShowDialogAndFixGeometry"));
    ShowDialogAndFixGeometry(dialog);
    AcitivateDialog();
    emit removeModalState();
}

// Takes down the open dialog; with none open it does nothing, so callers need not check first.
// aKeepDockIcon is for callers that open another dialog right away.
void MainWindow::CloseAndDeleteDialog(bool aKeepDockIcon)
{
    const char* name = "CloseAndDeleteDialog";
    if (!iCurrentDialog) {
        RD_TRACE_AS(RD_CLASS_FUNCTION(this, name), QStringLiteral("No dialog to close."));
        return;
    }
    RoundDialog* dialog = iCurrentDialog;
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, name), dialog->objectName());
    // Reset first, so a call that arrives while the dialog is closing finds nothing to close and
    // returns.
    iCurrentDialog = nullptr;

    // Keeps hide() and close() from sending the dialog's own signals, such as closeDialog, whose
    // slots would call this method again or finish the initialization a second time.
    dialog->blockSignals(true);
    dialog->hide();
    dialog->close();
    dialog->disconnect();

    // The Dock icon goes only if no web UI is open, the caller did not ask to keep it and the
    // program is not running as a background application or agent.
    if (!iUiFacade && !aKeepDockIcon && !IsBackgroundAppOrAgent())
        RemoveApplicationIconFromDock();

    // The dialog lives on until the event loop deletes it, so signals from the window and the
    // manager to it are cut now.
    disconnect(this, nullptr, dialog, nullptr);
    if (iCaretakerManager)
        iCaretakerManager->disconnect(dialog);
    // Not a plain delete: this method is often reached from a slot of the dialog's own signal, and
    // the dialog must outlast that call.
    dialog->deleteLater();

    // A copy: handing a child to the collector changes the window's list.
    const QObjectList kids = children();
    for (QObject* child : kids) {
        RD_TRACE_AS(RD_CLASS_FUNCTION(this, name), QStringLiteral("main window has child %1").arg(child->objectName()));
        // Sweeps up other main dialogs still attached to the window. The one just closed is left
        // out, as it is already scheduled for deletion.
        auto* stray = qobject_cast<CommonMainDialog*>(child);
        if (stray && stray != dialog && iGarbageCollector)
            iGarbageCollector->AddObject(stray);
    }
}

void MainWindow::onClosePreferencesDialog()
{
    EntryLine("onClosePreferencesDialog");
    auto* preferences = qobject_cast<PreferencesDialog*>(sender());
    // Leaving without saving puts back the stored proxy if a connection test changed it. It uses
    // sender(), so the method works only as a slot of the dialog.
    if (iCaretakerManager && preferences && preferences->IsProxyUnsaved() && iCaretakerManager->NetworkAccess())
        iCaretakerManager->NetworkAccess()->ResetChainedProxy();
    CloseAndDeleteDialog(false);
}

void MainWindow::onCloseDialog()
{
    EntryLine("onCloseDialog");
    CloseAndDeleteDialog(false);
}

// Dismissing the dialog counts as accepting the present settings: the start goes on as it would
// without the dialog.
void MainWindow::onCloseDefaultDialog()
{
    CloseAndDeleteDialog(false);
    FinishApplicationInitialization();
}

void MainWindow::onCloseOnLostFocus()
{
    EntryLine("onCloseOnLostFocus");
    // Set before closing and held for lostFocusGuardMs, so other code can tell that a dialog has
    // just closed through loss of focus; the timer slot clears it.
    iCloseOnLostFocus = true;
    CloseAndDeleteDialog(false);
    RegisteredTimer::singleShot(iTimings.lostFocusGuardMs, this, SLOT(onTimerCloseOnLostFocus()));
}

void MainWindow::onTimerCloseOnLostFocus()
{
    EntryLine("onTimerCloseOnLostFocus");
    iCloseOnLostFocus = false;
}

// Drops the web UI, arms the exit timer and removes the cache. The facade's signals are blocked
// first, so its closing sets off no further reaction in the window.
void MainWindow::onClearAppCache()
{
    EntryLine("onClearAppCache");
    if (iUiFacade) {
        UiFacade* facade = iUiFacade;
        iUiFacade = nullptr;
        facade->blockSignals(true);
        facade->CloseWebView(true);
        facade->disconnect();
        facade->deleteLater();
    }
    // The timer can fire only once control is back in the event loop, so the removal below
    // finishes first even if it takes longer than delayedExitMs.
    RegisteredTimer::singleShot(iTimings.delayedExitMs, this, SLOT(onDelayedExitApplication()));
    ClearCache();
}

QString MainWindow::CacheFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
}

// Decides whether a folder may be deleted with all its contents. It must end in the organization
// and application names with something before them: for Org and App,
// "/Users/u/Library/Caches/Org/App" passes, while "/Users/u/Library/Caches" and a bare "/Org/App"
// are refused.
bool MainWindow::IsRemovableCacheFolder(const QString& aFolder)
{
    if (aFolder.isEmpty())
        return false;
    // Makes the path absolute and resolves ".." and a trailing slash as text, so the comparison of
    // the ending cannot be misled by the spelling. Links are not followed, hence their own test
    // below.
    const QString folder = QDir::cleanPath(QDir(aFolder).absolutePath());
    const QString ending = QLatin1Char('/') + OrganizationName() + QLatin1Char('/') + ApplicationDisplayName();
    if (!folder.endsWith(ending) || folder.size() == ending.size())
        return false;
    // A link would let the removal reach the files of its target.
    if (QFileInfo(folder).isSymLink() || QFileInfo(QFileInfo(folder).path()).isSymLink())
        return false;
    const QString home = QDir::cleanPath(QDir::homePath());
    // Refuses the home folder and any folder above it. The added slash limits the match to whole
    // names, so "/a/b" is not taken for a parent of "/a/bc".
    return folder != home && !home.startsWith(folder + QLatin1Char('/'));
}

// A missing cache folder is no error and ends the call quietly, while a folder that fails the
// check is left in place with a warning.
void MainWindow::ClearCache()
{
    const char* name = "ClearCache";
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, name), QStringLiteral("clear cache call"));
    const QString folder = CacheFolder();
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, name), QStringLiteral("Cache folder is %1").arg(folder));
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return;
    if (!IsRemovableCacheFolder(folder)) {
        RD_WARNING_AS(RD_CLASS_FUNCTION(this, name),
                      QStringLiteral("Cache folder %1 is not the application's own folder; not removed").arg(folder));
        return;
    }
    if (!QDir(folder).removeRecursively())
        RD_WARNING_AS(RD_CLASS_FUNCTION(this, name), QStringLiteral("Cache folder %1 not removed completely").arg(folder));
    // Set even if some files could not be removed, but not when the folder was missing or refused,
    // since those paths return earlier.
    iClearCacheOnExit = true;
}

QT_WARNING_POP
