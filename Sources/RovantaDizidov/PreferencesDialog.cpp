/*
 * Builds the preferences window and fixes its size. The constructor creates the form, fills its
 * controls from iSettings and the proxy chain, connects most of the change signals only
 * afterwards, and measures the layout last. FixGeometry works from the inside outwards, each
 * height feeding the next: connection page, tab widget, bottom frame, whole window. The slots
 * connected here act on the same form, settings copy and proxy chain.
 */
#include "PreferencesDialog.h"

#include "AvailableLocales.h"
#include "IniFile.h"
#include "Log.h"
#include "NetworkAccessManager.h"
#include "PreferencesDialogForm.h"
#include "UIHelpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {
// aMissing is returned only when the key is absent; a key that is present goes through
// IniFile::ToBool whatever its text.
bool ReadTrue(const IIniFileBase& aSettings, const QString& aGroup, const QString& aKey, bool aMissing)
{
    QString value;
    if (!aSettings.GetKeyValue(aGroup, aKey, value))
        return aMissing;
    return IniFile::ToBool(value);
}

// The size-hint height a widget takes once adjusted and fixed to it.
int FixToHint(QWidget* aWidget)
{
    aWidget->adjustSize();
    const int height = aWidget->sizeHint().height();
    aWidget->setFixedHeight(height);
    return height;
}
} // namespace

// The password storage is borrowed: it may be null and is not deleted by the destructor. The base
// class is constructed first, and iSettings and iLocales, used below, are not set up in this
// constructor.
PreferencesDialog::PreferencesDialog(const QString& aPrefsFileName, const QList<AvailableLocales::LocalePair>& aLocales,
                                     const VersionInfo& aVersionInfo, quint16 aFlashPort, bool aReserved,
                                     bool aNoInternet, IProxyPasswordStorage* aPasswordStorage, bool aMovable,
                                     bool aBusy, bool aAutoCaching, QWidget* aParent,
                                     const QAzureStorageRestApi::Limits& aUploadLimits)
    : CommonPreferencesDialog(aPrefsFileName, aLocales, aMovable, aParent)
    , ui(new PreferencesDialogForm)
    , iPasswordStorage(aPasswordStorage)
    , iPrefsFileName(aPrefsFileName)
    , iApplicationBusy(aBusy)
    , iAutoCaching(aAutoCaching)
    , iUploadLimits(aUploadLimits)
    , iVersionInfo(aVersionInfo)
    , iFlashPort(aFlashPort)
    , iReserved(aReserved)
    , iNoInternet(aNoInternet)
{
    // Has to come before anything that touches a control, because the code below dereferences the
    // form's widget pointers without a check.
    ui->setupUi(this);
    SetTopMost(true);

    iNetworkAccessManager = new NetworkAccessManager(this);
    ConnectNetworkAccessManager();

    ui->checkBoxEnableAlerts->setChecked(ReadTrue(iSettings, QStringLiteral("Notifications"), QStringLiteral("EnableAlerts"), false));
    ui->checkBoxEnableLogging_Max->setChecked(
        ReadTrue(iSettings, QStringLiteral("Environment"), QStringLiteral("EnableLimitedLogging_Max"), false));
    ui->checkBoxEnableLogging_Max->setText(tr("Enable detailed log files for Rovanta Dizidov"));
    // The marker and the result label take no space until there is something to report; without
    // internet the label is shown again further down.
    ui->frameLogMarker->hide();
    ui->labelUploadLogs->hide();

    const QString tipStyle = QStringLiteral("QToolTip { border: none; background-color: rgb(154,205,50); }");
    ui->pushButtonUploadLogs->setStyleSheet(tipStyle);
    ui->pushButtonUploadLogs->setToolTip(tr("Use this button to upload application logs to Rovanta Dizidov support"));
    ConnectLogUpload();
    ui->pushButtonClearCache->setStyleSheet(tipStyle);
    ui->pushButtonClearCache->setToolTip(tr("Use this button to clear the application cache of Rovanta Dizidov "));
    connect(ui->pushButtonClearCache, &QPushButton::clicked, this, &PreferencesDialog::onClearCacheButtonClicked);

    SetUpdateOptionComboBox(ui->comboBoxCacheInterval);
    SetLocalesComboBox(ui->comboBoxLocales);
    // Connected after the list was set up, so index changes made while filling it do not reach
    // onComboLocaleModified as if the user had chosen a language.
    connect(ui->comboBoxLocales, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &PreferencesDialog::onComboLocaleModified);

    // Needs the network access manager created above, since it receives that pointer.
    iAvailableLocales = new AvailableLocales(iNetworkAccessManager, iLocales, this);
    connect(iAvailableLocales, &AvailableLocales::localeReady, this, &PreferencesDialog::onLocaleDownloadFinished);
    connect(iAvailableLocales, &AvailableLocales::preferencesChanged, this, &PreferencesDialog::onPreferencesChanged);

    UpdateStartAtBootCheckbox(ui->checkBoxStartOnBoot);
    for (QWidget* unused : {static_cast<QWidget*>(ui->comboBoxGraphicsMode), static_cast<QWidget*>(ui->labelGraphicsMode),
                            static_cast<QWidget*>(ui->frameTellUpdates), static_cast<QWidget*>(ui->comboBoxCacheInterval),
                            static_cast<QWidget*>(ui->labelCheckforUpdates)})
        unused->hide();

    // Without a password storage the settings are not read into the chain, and the controls below
    // show the chain as it was constructed.
    if (iPasswordStorage)
        iProxyChain.ReadSettings(iSettings, *iPasswordStorage);
    QString method;
    // Only the presence of the key counts here. The text read into method is not used; the switch
    // below takes the method from iProxyChain.
    if (!iSettings.GetKeyValue(QStringLiteral("Proxy"), QStringLiteral("Method"), method))
        WriteProxySettings();
    // The radio buttons are not connected to their slots yet, so checking one does not run
    // onDirect, onManual or onSystemSettings. Each case therefore sets the enabled state of the
    // four fields itself.
    switch (iProxyChain.Method()) {
    case ProxyChain::kDirect:
        ui->radioButtonDirect->setChecked(true);
        ui->lineEditHostname->setEnabled(false);
        ui->lineEditPort->setEnabled(false);
        ui->lineUsernameEdit->setEnabled(false);
        ui->linePasswordEdit->setEnabled(false);
        break;
    // With system settings the host and port are not the user's to enter, but a proxy may still
    // ask for credentials, so the name and password fields stay enabled.
    case ProxyChain::kAutoDetect:
        ui->radioButtonSystemSettings->setChecked(true);
        ui->lineEditHostname->setEnabled(false);
        ui->lineEditPort->setEnabled(false);
        ui->lineUsernameEdit->setEnabled(true);
        ui->linePasswordEdit->setEnabled(true);
        break;
    case ProxyChain::kManual:
        ui->radioButtonManual->setChecked(true);
        ui->lineEditHostname->setEnabled(true);
        ui->lineEditPort->setEnabled(true);
        ui->lineUsernameEdit->setEnabled(true);
        ui->linePasswordEdit->setEnabled(true);
        break;
    default:
        break;
    }
    ui->lineEditHostname->setText(iProxyChain.Hostdisplayname());
    // Shown as plain digits, without the group separators a locale might add.
    ui->lineEditPort->setText(QString::number(iProxyChain.Port()));
    ui->lineUsernameEdit->setText(iProxyChain.Username());
    ui->linePasswordEdit->setText(iProxyChain.Password());
    ui->linePasswordEdit->setEchoMode(QLineEdit::Password);
    ui->frameMarker->hide();

    // The one check box here that is on when its key is missing; alerts, detailed logging and beta
    // default to off.
    ui->checkBoxPreventSleep->setChecked(ReadTrue(iSettings, QStringLiteral("Cache"), QStringLiteral("PreventSleep"), true));
    InitializeCacheItems();

    // The comparison is exact, including case: "Always" and "Never" select their own buttons, and
    // a different text, such as "always", selects the limit button.
    if (LastDizidovedProductId() == kInDashGeneration3ProductId) {
        QString backup = QStringLiteral("Limit");
        iSettings.GetKeyValue(QStringLiteral("Rollback"), QStringLiteral("EnableBackup"), backup);
        if (backup == QLatin1String("Always"))
            ui->radioButtonAlways->setChecked(true);
        else if (backup == QLatin1String("Never"))
            ui->radioButtonNever->setChecked(true);
        else
            ui->radioButtonBackupLimit->setChecked(true);
    } else {
        // Looked up by widget instead of a fixed number. removeTab takes the page out of the tab
        // widget without deleting it, so ui->tabBackup stays a valid pointer, while the pages
        // behind it move down by one index.
        ui->tabWidget->removeTab(ui->tabWidget->indexOf(ui->tabBackup));
    }

    ui->checkBoxBeta->setChecked(ReadTrue(iSettings, QStringLiteral("Environment"), QStringLiteral("Beta"), false));
    ui->notProductionEnvironment->hide();
    ShowNotProductionNotice();

    // From here on the controls hold their loaded values, so the signals connected below report
    // later changes and not the loading above.
    connect(ui->pushButtonExit, &QPushButton::clicked, this, &PreferencesDialog::onCloseDialog);
    connect(ui->pushButtonStore, &QPushButton::clicked, this, &PreferencesDialog::onSaveSettings);
    connect(ui->radioButtonDirect, &QRadioButton::toggled, this, &PreferencesDialog::onDirect);
    connect(ui->radioButtonManual, &QRadioButton::toggled, this, &PreferencesDialog::onManual);
    connect(ui->radioButtonSystemSettings, &QRadioButton::toggled, this, &PreferencesDialog::onSystemSettings);
    // textEdited is emitted for typing only, not for setText, so filling these fields from code
    // does not call onRetest.
    for (QLineEdit* edit : {ui->lineEditHostname, ui->lineEditPort, ui->lineUsernameEdit, ui->linePasswordEdit})
        connect(edit, &QLineEdit::textEdited, this, &PreferencesDialog::onRetest);
    connect(ui->pushButtonTest, &QPushButton::clicked, this, &PreferencesDialog::onTest);
    connect(ui->checkBoxCacheEnabled, &QCheckBox::stateChanged, this, &PreferencesDialog::onCacheStateChanged);
    connect(ui->pushButtonCacheBrowse, &QPushButton::clicked, this, &PreferencesDialog::onCacheFolderBrowse);
    connect(ui->pushButtonCacheEmpty, &QPushButton::clicked, this, &PreferencesDialog::onEmptyCache);
    connect(ui->lineEditCacheFolder, &QLineEdit::editingFinished, this, &PreferencesDialog::onChangeCacheFolderFinished);
    connect(ui->checkBoxScheduleAutoDownloads, &QCheckBox::toggled, this, &PreferencesDialog::onAutoDownloadsScheduleToggled);
    connect(ui->timeEditStart, &QTimeEdit::editingFinished, this, &CommonPreferencesDialog::onStartTimeEditFinished);
    connect(ui->checkBoxDisableAutoDownload, &QCheckBox::stateChanged, this,
            &PreferencesDialog::onAutoDisableDownloadsStateChanged);

    // With a connection the test button starts disabled. Without one it keeps the state the form
    // gave it, and the log upload is disabled instead, with the reason shown beside it.
    if (aNoInternet) {
        ui->pushButtonUploadLogs->setEnabled(false);
        ui->frameLogMarker->hide();
        ui->labelUploadLogs->setText(tr("<font color='red'>Please check your internet connection.</font>"));
        ui->labelUploadLogs->show();
    } else {
        ui->pushButtonTest->setEnabled(false);
    }
    // Runs after the enabled states were set above, so that the lock for a busy application has
    // the last word over them.
    EnableApplicationRestartOptions(aBusy, aAutoCaching);

    const QByteArray function = Log::ClassFunction(this, "PreferencesDialog");
    const QMargins frame = ui->verticalLayout->contentsMargins();
    const QMargins about = ui->verticalLayout_7->contentsMargins();
    RD_TRACE_AS(function.constData(), QStringLiteral("frame layout margins left:%1 right:%2").arg(frame.left()).arg(frame.right()));
    RD_TRACE_AS(function.constData(),
                QStringLiteral("about tab margins layout left:%1 right:%2").arg(about.left()).arg(about.right()));
    // What is left of the window width inside both layouts: a width of 500 with frame margins of
    // 10 and 10 and page margins of 20 and 20 leaves 440. The labels get it before FixGeometry,
    // because the height of wrapped text depends on its width.
    const int aboutWidth = width() - frame.left() - frame.right() - about.left() - about.right();
    RD_TRACE_AS(function.constData(), QStringLiteral("The available width for about tab text:%1").arg(aboutWidth));
    ui->labelCurrentVersion->setFixedWidth(aboutWidth);
    ui->labelCacheClear->setFixedWidth(aboutWidth);

    InitializeApplicationUpdate(aVersionInfo);
    // Signal to signal: a click on a link in the legal text is passed on as the dialog's own
    // linkClicked, and the owner decides what to open.
    connect(ui->labelLegal, &QLabel::linkActivated, this, &PreferencesDialog::linkClicked);
    SetLegalText();
    // Works on the text the label holds, so it has to follow SetLegalText.
    RemoveBodyAttributes(ui->labelLegal);
    // Opens the second page at once. With the page order given in the header this is DIZIDOVIONS,
    // which lies before BACKUP, so removing that page does not shift the index.
    if (aNoInternet)
        ui->tabWidget->setCurrentIndex(1);
    UpdateHeaderSettings();
    // Last, because it fixes sizes from size hints: text or visibility changed after this point no
    // longer alters the height of the window.
    FixGeometry();
}

PreferencesDialog::~PreferencesDialog()
{
    if (iNetworkAccessManager)
        iNetworkAccessManager->deleteLater();
    // The download is disconnected while the object still exists; deleteLater only schedules the
    // deletion for the event loop.
    if (iAvailableLocales) {
        iAvailableLocales->DisconnectDownload();
        iAvailableLocales->deleteLater();
    }
    // Allocated in the constructor's initialiser list and owned by the dialog alone.
    delete ui;
}

void PreferencesDialog::ConnectNetworkAccessManager()
{
    // Both credential requests of the dialog's own manager end in its slots. Qt expects the
    // authenticator to be filled in before the slot returns, so these have to stay direct
    // connections.
    connect(iNetworkAccessManager, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &PreferencesDialog::onProxyAuthenticationRequired);
    connect(iNetworkAccessManager, &QNetworkAccessManager::authenticationRequired, this,
            &PreferencesDialog::onAuthenticationRequired);
}

// Steps G2 to G9 depend on their order: each later size is computed from hints or heights that the
// earlier steps have settled.
void PreferencesDialog::FixGeometry()
{
    // G2
    ui->tabGeneral->adjustSize();
    UIHelpers::AdjustLabeltoFit(ui->internetAccess, QStringLiteral("#262626"), false, QString());
    // G3
    const QMargins page = ui->gridLayout_11->contentsMargins();
    const QMargins frame = ui->verticalLayout->contentsMargins();
    const int h1 = ui->internetAccess->sizeHint().height();
    const int h2 = FixToHint(ui->frameFlashEditBox_Spacer);
    const int h3 = FixToHint(ui->frameFlashPort_Spacer);
    // The new top margin has to be in place, and the layout's cached size dropped by invalidate,
    // before the frame's height is taken; otherwise the frame would be fixed at its old height.
    QMargins manual = ui->horizontalLayout_5->contentsMargins();
    manual.setTop(12);
    ui->horizontalLayout_5->setContentsMargins(manual);
    ui->horizontalLayout_5->invalidate();
    FixToHint(ui->frameProxyManual);
    // The dialog's preferred width without the side margins of the page and the outer frame. The
    // manual proxy, password and cache folder frames share it, so their edges line up.
    const int contentWidth = sizeHint().width() - page.left() - page.right() - frame.left() - frame.right();
    ui->frameProxyManual->setFixedWidth(contentWidth);
    const int h4 = ui->frameProxyManual->sizeHint().height();
    const int h5 = FixToHint(ui->frameProxyPassword);
    ui->frameProxyPassword->setFixedWidth(contentWidth);
    ui->frameRadioButtons->adjustSize();
    // The height is put together from the three rows and the layout's top margin rather than taken
    // from the frame's own hint.
    ui->frameRadioButtons->setFixedHeight(ui->frame01->sizeHint().height() + ui->frame02->sizeHint().height()
                                          + ui->frame03->sizeHint().height()
                                          + ui->verticalLayout_4->contentsMargins().top());
    ui->frameRadioButtons->adjustSize();
    const int h6 = ui->frameRadioButtons->sizeHint().height();
    ui->frameVerifyDizidovion->adjustSize();
    ui->frameVerifyDizidovion->setFixedSize(ui->frameVerifyDizidovion->sizeHint());
    const int h7 = ui->frameVerifyDizidovion->sizeHint().height();
    // Vertical margins plus the seven stacked parts: margins of 10 and 10 with parts of 30, 5, 5,
    // 80, 60, 90 and 40 give 330. A row added to this page needs its height added here too, or the
    // page is fixed too short.
    iDizidovionsHeight = page.top() + page.bottom() + h1 + h2 + h3 + h4 + h5 + h6 + h7;
    ui->tabDizidovions->setFixedHeight(iDizidovionsHeight);
    ui->tabDizidovions->adjustSize();
    // G4: after the heights were taken, so the page keeps its height.
    const bool direct = iProxyChain.Method() == ProxyChain::kDirect;
    const bool system = iProxyChain.Method() == ProxyChain::kAutoDetect;
    // A direct connection hides both groups, credentials here and host and port below; system
    // settings hide only host and port; a manual proxy hides neither.
    if (direct) {
        for (QWidget* field : {static_cast<QWidget*>(ui->labelUsername), static_cast<QWidget*>(ui->lineUsernameEdit),
                               static_cast<QWidget*>(ui->labelPassword), static_cast<QWidget*>(ui->linePasswordEdit)})
            field->hide();
    }
    if (direct || system) {
        for (QWidget* field : {static_cast<QWidget*>(ui->labelProxy), static_cast<QWidget*>(ui->lineEditHostname),
                               static_cast<QWidget*>(ui->labelPort), static_cast<QWidget*>(ui->lineEditPort)})
            field->hide();
    }
    // G5, G6
    ui->frameCacheFolder->setFixedWidth(contentWidth);
    for (QWidget* item : {ui->tabCache, ui->tabAbout, static_cast<QWidget*>(ui->tabWidget), static_cast<QWidget*>(ui->verticalFrame)})
        item->adjustSize();
    QSize pageSize(0, 0);
    // expandedTo takes the larger width and the larger height separately, so hints of 400x300 and
    // 380x350 give 400x350, a size in which each of the listed pages fits.
    for (QWidget* tab : {ui->tabGeneral, ui->tabDizidovions, ui->tabCache, ui->tabAbout})
        pageSize = pageSize.expandedTo(tab->sizeHint());
    for (QWidget* tab : {ui->tabGeneral, ui->tabDizidovions, ui->tabCache, ui->tabAbout})
        tab->setFixedSize(pageSize);
    // G7
    // The page height plus the tab bar: 27 pixels at least, more when the
    // tab bar's font makes it taller; a page taller than DIZIDOVIONS sets the
    // height, so that no page is cut at its foot.
    const int tabsHeight = qMax(iDizidovionsHeight, pageSize.height())
                           + qMax(27, ui->tabWidget->tabBar()->sizeHint().height() + 3);
    // For example, a connection page of 330, a largest page of 350 and a tab bar hint of 22 give
    // 350 + 27 = 377; a hint of 30 gives 350 + 33 = 383. The bar exceeds the minimum of 27 once
    // its hint is above 24.
    ui->tabWidget->setMaximumHeight(tabsHeight);
    ui->tabWidget->adjustSize();
    ui->tabWidget->updateGeometry();
    ui->tabWidget->setFixedHeight(tabsHeight);
    // G8
    ui->frameBottom->adjustSize();
    // The tab widget's fixed height plus the preferred height of ui->widget.
    const int bottomHeight = tabsHeight + ui->widget->sizeHint().height();
    ui->frameBottom->setMaximumHeight(bottomHeight);
    ui->frameBottom->setFixedHeight(bottomHeight);
    ui->frameBottom->adjustSize();
    // G9
    const int headerHeight = CalculateHeaderFrameHeight();
    ui->verticalFrame->adjustSize();
    const QMargins body = ui->verticalLayout->contentsMargins();
    // Header, bottom part, the body's vertical margins and the one gap between the two: 40 + 430 +
    // 10 + 10 + 6 = 496.
    const int height = headerHeight + bottomHeight + body.top() + body.bottom() + ui->verticalLayout->spacing();
    ui->verticalFrame->setMaximumHeight(height);
    ui->verticalFrame->setFixedHeight(height);
    ui->verticalFrame->adjustSize();
    // The window gets the same height as verticalFrame, so the frame is neither cut nor left with
    // a gap below it.
    setFixedHeight(height);
}

// Page numbers differ between units with and without BACKUP, so callers should find a page by its
// widget or title.
QTabWidget* PreferencesDialog::Tabs() const
{
    return ui->tabWidget;
}

QPushButton* PreferencesDialog::TestButton() const
{
    return ui->pushButtonTest;
}

QPushButton* PreferencesDialog::UploadLogsButton() const
{
    return ui->pushButtonUploadLogs;
}

// The same label carries the result of a log upload and the notice about a missing connection, so
// a text set for one replaces the other.
QLabel* PreferencesDialog::NoInternetLabel() const
{
    return ui->labelUploadLogs;
}
