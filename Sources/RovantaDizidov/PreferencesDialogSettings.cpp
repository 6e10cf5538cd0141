// The preferences window: loading the settings into the controls, the texts
// of the ABOUT page and the header, the change of language, and the save.
#include "PreferencesDialog.h"

#include "AvailableLocales.h"
#include "DeviceStatusInlineServer.h"
#include "FontManager.h"
#include "IniFile.h"
#include "Log.h"
#include "PreferencesDialogForm.h"
#include "SystemConfig.h"
#include "TranslationFiles.h"
#include "UIHelpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimeEdit>
#include <QUrl>
#include <QVBoxLayout>

namespace {
// Moves the settings between iSettings and the window's controls, in both directions. The
// Initialize methods and the header code read stored values into the window, while the language
// slots keep the save button off during a download. SaveSettings goes the other way: it compares
// several controls with their stored values before overwriting them to learn whether a restart is
// needed, writes the preferences file, and emits the store signal only when that worked. A new
// language normally needs its translation file in place by then, so the download has to come
// first.
const QString kCache = QStringLiteral("Cache");
const QString kEnvironment = QStringLiteral("Environment");
const QString kProxy = QStringLiteral("Proxy");

// Stores a password only when it differs from the one kept for the user, and
// tells whether it did: an unchanged password is no change to the settings.
class ComparingPasswordStorage : public IProxyPasswordStorage
{
public:
    explicit ComparingPasswordStorage(IProxyPasswordStorage& aStorage)
        : iStorage(aStorage)
    {
    }
    void StorePassword(const QString& aUser, const QString& aPassword) override
    {
        if (iStorage.RetrievePassword(aUser) == aPassword)
            return;
        iStorage.StorePassword(aUser, aPassword);
        stored = true;
    }
    QString RetrievePassword(const QString& aUser) const override { return iStorage.RetrievePassword(aUser); }
    void RemoveLoginItems() override { iStorage.RemoveLoginItems(); }
    QString ApplicationIdentity() const override { return iStorage.ApplicationIdentity(); }
    // Empty because the object lives on the stack of SaveSettings and only borrows the storage it
    // wraps.
    void Delete() override {}

    bool stored = false;

private:
    IProxyPasswordStorage& iStorage;
};

const char* const kProxyKeys[] = {"Hostname", "Port", "Username", "Method", "PAC"};

// The placeholder stays in the list when GetKeyValue finds no key, so a key that is absent before
// and empty afterwards counts as a change. The fixed order of kProxyKeys lets two lists be
// compared entry by entry.
QStringList ProxyKeyValues(const IIniFileBase& aSettings)
{
    QStringList values;
    for (const char* key : kProxyKeys) {
        QString value = QStringLiteral("<missing>");
        aSettings.GetKeyValue(kProxy, QLatin1String(key), value);
        values << value;
    }
    return values;
}

// Leaves the paragraph, link and span open: the text after the translated sentence in
// InitializeApplicationUpdate has to close them, in the reverse order.
const char* const kBetaHead =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
    "<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">\np, li { white-space: pre-wrap; }\n"
    "</style></head><body style=\" font-family:'Arial'; font-size:12px; font-weight:400; font-style:normal;\">\n"
    "<p style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0;"
    " text-indent:0px;\"><a href=\"http://vldownloadpage/\"><span style=\" text-decoration: underline; color:#0000ff;\">";
} // namespace

// --- opening --------------------------------------------------------------------------

void PreferencesDialog::InitializeCacheItems()
{
    QString folder;
    iSettings.GetKeyValue(kCache, QStringLiteral("CacheFolder"), folder);
    ui->lineEditCacheFolder->setText(folder);
    ui->pushButtonCacheEmpty->setEnabled(HasCacheFolderFiles());
    // The two checkboxes are filled here, ahead of the lines below that read them to decide which
    // controls are enabled.
    SetCacheEnabledCheckbox(ui->checkBoxCacheEnabled);
    SetAutoDownloadsCheckbox(ui->checkBoxScheduleAutoDownloads, ui->timeEditStart, ui->timeEditEnd, false);
    // Accepts typed numbers from 1 to 120. A validator does not filter setText(), so the stored
    // text on the next line appears as it is; the edit is its parent and deletes it.
    ui->lineEditInActivity->setValidator(new QIntValidator(1, 120, ui->lineEditInActivity));
    ui->lineEditInActivity->setText(GetUserInactivityDays(false).first);
    QString disabled;
    iSettings.GetKeyValue(kCache, QStringLiteral("AutoDownloadsDisabledByInactivity"), disabled);
    ui->checkBoxDisableAutoDownload->setChecked(IniFile::ToBool(disabled));
    const bool schedule = ui->checkBoxScheduleAutoDownloads->isChecked();
    ui->checkBoxDisableAutoDownload->setEnabled(schedule);
    ui->lineEditInActivity->setEnabled(schedule);
    EnableCacheItems(ui->checkBoxCacheEnabled->isChecked());
}

void PreferencesDialog::InitializeApplicationUpdate(const VersionInfo& aVersionInfo)
{
    if (aVersionInfo.runningBeta) {
        ui->labelCurrentVersion->setText(tr("Rovanta Dizidov Beta Version %CURRENTVERSION%"));
        ReplaceText(ui->labelCurrentVersion, QStringLiteral("%CURRENTVERSION%"), aVersionInfo.currentVersion);
        ui->label_betamessage->setTextFormat(Qt::RichText);
        // The three-argument arg() fills all places in one pass, so a percent sign with a digit in
        // a translated text is not taken for another place.
        ui->label_betamessage->setText(
            QStringLiteral("%1%2%3")
                .arg(QLatin1String(kBetaHead),
                     tr("If you no longer want to use the Beta version, you can download the current released version "
                        "from our website."),
                     QStringLiteral("</span></a></p></body></html>")));
        ui->label_betamessage->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
        // UniqueConnection keeps a second call from connecting the slot twice, which would run it
        // twice for one click.
        connect(ui->label_betamessage, &QLabel::linkActivated, this, &PreferencesDialog::linkClicked, Qt::UniqueConnection);
    } else {
        ReplaceText(ui->labelCurrentVersion, QStringLiteral("%CURRENTVERSION%"), aVersionInfo.currentVersion);
        ui->label_betamessage->hide();
    }
}

void PreferencesDialog::SetLegalText()
{
    QString text = PreferencesDialogForm::FormLegalText();
    // The window's own text: the three links and an empty last paragraph.
    const int last = text.lastIndexOf(QStringLiteral("<p style=\" margin-top:0px;"));
    if (last >= 0)
        text = text.left(last)
               + QStringLiteral("<p style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px;"
                                " -qt-block-indent:0; text-indent:0px;\"><span style=\" font-family:'Arial';"
                                " font-size:12px;\"></span></p></body></html>");
    ui->labelLegal->setText(text);
    ui->labelLegal->adjustSize();
}

void PreferencesDialog::RemoveBodyAttributes(QLabel* aLabel)
{
    QString text = aLabel->text();
    const int start = text.indexOf(QStringLiteral("<body"));
    if (start < 0)
        return;
    const int end = text.indexOf(QLatin1Char('>'), start);
    if (end < 0)
        return;
    // Skips the 5 characters of the opening bracket and the word body: with the tag at 0 and its
    // closing bracket at 15, 10 characters go from position 5 on, leaving a bare tag. A tag
    // already bare has its bracket at 5 and loses none.
    text.remove(start + 5, end - start - 5);
    aLabel->setText(text);
}

void PreferencesDialog::ReplaceText(QLabel* aLabel, const QString& aPlaceholder, const QString& aValue)
{
    QString text = aLabel->text();
    text.replace(aPlaceholder, aValue, Qt::CaseSensitive);
    aLabel->setText(text);
}

// Returns 0 for a missing key, an empty value or text that is not a plain decimal number, such as
// 12x, so 0 stands for no usable id.
unsigned PreferencesDialog::LastDizidovedProductId() const
{
    QString text;
    iSettings.GetKeyValue(QStringLiteral("LastDizidovedDevice"), QStringLiteral("ProductId"), text);
    bool ok = false;
    const unsigned id = text.toUInt(&ok, 10);
    return ok ? id : 0;
}

void PreferencesDialog::WriteProxySettings()
{
    iSettings.SetKeyValue(kProxy, QStringLiteral("Method"), iProxyChain.MethodName());
    iSettings.SetKeyValue(kProxy, QStringLiteral("Port"), QStringLiteral("%1").arg(iProxyChain.Port()));
    iSettings.SetKeyValue(kProxy, QStringLiteral("Hostname"), iProxyChain.Hostdisplayname());
    iSettings.SetKeyValue(kProxy, QStringLiteral("Username"), iProxyChain.Username());
    iSettings.SetKeyValue(kProxy, QStringLiteral("ProxyRequiresPassword"),
                          IniFile::ToString(iProxyChain.IsProxyRequiresPassword()));
    iSettings.SetKeyValue(kProxy, QStringLiteral("PAC"), iProxyChain.PAC());
}

// Call it once per window: the address is appended to the label's present text, and a second call
// would append it again.
void PreferencesDialog::ShowNotProductionNotice()
{
    QString muid;
    iSettings.GetKeyValue(QStringLiteral("LastDizidovedDevice"), QStringLiteral("MUID"), muid);
    DeviceStatusInlineServer* store = DeviceStatusInlineServer::GetInstance();
    if (!store || !store->IsNotProductionEnvironment(muid))
        return;
    QString feed;
    iSettings.GetKeyValue(QStringLiteral("Config"), QStringLiteral("ConfigurationFeedURL"), feed);
    QUrl url(feed, QUrl::TolerantMode);
    url.setScheme(QStringLiteral("http"));
    // Host and port only: user information in the address is never shown.
    ui->notProductionEnvironment->setText(ui->notProductionEnvironment->text() + QStringLiteral(", URL: ")
                                          + url.adjusted(QUrl::RemoveUserInfo).authority());
    ui->notProductionEnvironment->show();
}

// --- header and language ---------------------------------------------------------------

void PreferencesDialog::UpdateHeaderSettings()
{
    QString locale;
    iSettings.GetKeyValue(kEnvironment, QStringLiteral("Locale"), locale);
    // CreateFont hands over a new object; the label keeps its own copy, so it is deleted right
    // after use.
    QFont* font = FontManager::CreateFont(QLatin1String(FontManager::kBrandFamily), locale, QStringLiteral("Calibri"), 13);
    ui->label->setFont(*font);
    delete font;
    UIHelpers::AdjustLabeltoFit(ui->label, QStringLiteral("#424542"), false, QString());
    ui->label->adjustSize();
    ui->headerFrame->adjustSize();
    ui->headerFrame->setFixedHeight(CalculateHeaderFrameHeight());
}

// Uses the height the label asks for, not its present one. A hint of 20, a spacing of 6 and a line
// of 2 give 28.
int PreferencesDialog::CalculateHeaderFrameHeight()
{
    return ui->label->sizeHint().height() + ui->headerVerticalLayout->spacing() + ui->greenLine->height();
}

void PreferencesDialog::RetranslateUi()
{
    ui->retranslateUi(this);
}

void PreferencesDialog::onComboLocaleModified(int aComboBoxIndex)
{
    // Neither an empty selection (-1) nor the initial entry starts a download.
    if (aComboBoxIndex == -1 || aComboBoxIndex == iInitialLocaleIndex)
        return;
    // Saving is held back until the download has ended, because SaveSettings refuses a language
    // whose file is not there yet. The loop returns as soon as it has asked for the file, and
    // onLocaleDownloadFinished enables the button.
    ui->pushButtonStore->setEnabled(false);
    const QString locale = ui->comboBoxLocales->itemData(aComboBoxIndex).toString();
    for (const AvailableLocales::LocalePair* pair : qAsConst(iLocales)) {
        if (pair->locale != locale)
            continue;
        const QString key = locale + QStringLiteral(".TranslationVersion");
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onComboLocaleModified"), QStringLiteral("remove key %1").arg(key));
        iSettings.RemoveKey(kEnvironment, key);
        iAvailableLocales->GetTranslationFile(locale); // ends with localeReady
        return;
    }
    // Reached when no entry of iLocales matches: no download runs, so no signal would enable the
    // button.
    ui->pushButtonStore->setEnabled(true);
}

void PreferencesDialog::onLocaleDownloadFinished()
{
    // The arrival of the file is not checked here; SaveSettings does that and keeps the stored
    // language when it is missing.
    ui->pushButtonStore->setEnabled(true);
}

void PreferencesDialog::onPreferencesChanged(const QString& aSection, const QString& aKey, const QString& aValue)
{
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onPreferencesChanged"),
                QStringLiteral("section %1 key change %2 to %3").arg(aSection, aKey, aValue));
    iSettings.SetKeyValue(aSection, aKey, aValue);
}

void PreferencesDialog::onComboGraphicModesModified(int aComboBoxIndex)
{
    Q_UNUSED(aComboBoxIndex)
}

void PreferencesDialog::onCloseDialog()
{
    SetCloseNotified();
    emit closeDialog();
}

// --- saving ------------------------------------------------------------------------------

void PreferencesDialog::SaveSettings()
{
    const QByteArray function = Log::ClassFunction(this, "SaveSettings");
    SetCloseNotified();
    // Turns true when the cache folder, the cache switch, the backup choice or the proxy differs
    // from what is stored; each comparison has to come before its key is overwritten.
    bool restart = false;
    WriteEnableAlertsKey(ui->checkBoxEnableAlerts);
    iSettings.SetKeyValue(kCache, QStringLiteral("PreventSleep"), QVariant(ui->checkBoxPreventSleep->isChecked()));
    QString text;
    iSettings.GetKeyValue(kEnvironment, QStringLiteral("UpdateDeviceOption"), text);
    // A missing or non-numeric value reads as 0, so with the first entry chosen nothing is
    // written.
    if (text.toInt() != ui->comboBoxCacheInterval->currentIndex())
        WriteUpdateOptionKey(ui->comboBoxCacheInterval);
    iSettings.SetKeyValue(kEnvironment, QStringLiteral("EnableLimitedLogging_Max"),
                          QVariant(ui->checkBoxEnableLogging_Max->isChecked()));

    // Stays empty when the language is unchanged or refused, and the store signal passes that on
    // as no new language.
    QString newLocale;
    if (ui->comboBoxLocales->currentIndex() >= 0) {
        const QString locale = ui->comboBoxLocales->currentData().toString();
        QString stored;
        iSettings.GetKeyValue(kEnvironment, QStringLiteral("Locale"), stored);
        if (locale != stored) {
            // The locale names a file: one off the locale pattern names none.
            const bool fileThere = TranslationFiles::IsValidLocale(locale)
                                   && QFileInfo::exists(SystemConfig::GetUserLocalePath(locale, true, true, true));
            if (fileThere || locale == QLatin1String("en_GB")) {
                iSettings.SetKeyValue(kEnvironment, QStringLiteral("Locale"), locale);
                newLocale = locale;
            } else {
                RD_DEBUG_AS(function.constData(),
                            QStringLiteral("Attempted change of locale to %1 but the languagefile has not been downloaded")
                                .arg(locale));
            }
        }
    }

    QString folder;
    iSettings.GetKeyValue(kCache, QStringLiteral("CacheFolder"), folder);
    if (ui->lineEditCacheFolder->text() != folder) {
        iSettings.SetKeyValue(kCache, QStringLiteral("CacheFolder"), ui->lineEditCacheFolder->text());
        restart = true;
    }
    iSettings.SetKeyValue(kEnvironment, QStringLiteral("Beta"), QVariant(ui->checkBoxBeta->isChecked()));
    // Cleared because a missing key may leave the variable as it was, and the UpdateDeviceOption
    // value would then be read as the cache switch.
    text.clear();
    iSettings.GetKeyValue(kCache, QStringLiteral("CacheEnabled"), text);
    if (ui->checkBoxCacheEnabled->isChecked() != IniFile::ToBool(text))
        restart = true;
    WriteCacheEnabledKey(ui->checkBoxCacheEnabled);
    WriteAutoDownloadsKey(ui->checkBoxScheduleAutoDownloads, ui->timeEditStart, ui->timeEditEnd);
    iSettings.SetKeyValue(kCache, QStringLiteral("AutoDownloadsDisabledByInactivity"),
                          QVariant(ui->checkBoxDisableAutoDownload->isChecked()));
    iSettings.SetKeyValue(kCache, QStringLiteral("AutoDownloadsUserInactivity"), ui->lineEditInActivity->text());

    if (LastDizidovedProductId() == kInDashGeneration3ProductId) {
        // Overrides what WriteCacheEnabledKey wrote from the checkbox, so for this product the
        // cache stays on whatever the control shows; it has to come after that call.
        iSettings.SetKeyValue(kCache, QStringLiteral("CacheEnabled"), QStringLiteral("true"));
        // With no button chosen this stays empty, which equals a missing stored value: neither a
        // write nor a restart follows.
        QString choice;
        if (ui->radioButtonBackupLimit->isChecked())
            choice = QStringLiteral("Limit");
        else if (ui->radioButtonAlways->isChecked())
            choice = QStringLiteral("Always");
        else if (ui->radioButtonNever->isChecked())
            choice = QStringLiteral("Never");
        QString stored;
        iSettings.GetKeyValue(QStringLiteral("Rollback"), QStringLiteral("EnableBackup"), stored);
        if (choice != stored) {
            iSettings.SetKeyValue(QStringLiteral("Rollback"), QStringLiteral("EnableBackup"), choice);
            restart = true;
        }
    }

    ReadProxyControls();
    if (iPasswordStorage) {
        // A change is a proxy key that now reads differently, or a password
        // that differs from the one kept.
        const QStringList before = ProxyKeyValues(iSettings);
        ComparingPasswordStorage storage(*iPasswordStorage);
        iProxyChain.StoreSettings(iSettings, storage);
        // The password is not among ProxyKeyValues, so a change of it alone shows up only in
        // storage.stored.
        if (storage.stored || ProxyKeyValues(iSettings) != before) {
            iProxyUnsaved = false;
            restart = true;
        }
    }
    WriteStartAtBootKey(ui->checkBoxStartOnBoot);

    // On failure no store signal is sent; the close mark is taken back and the button enabled, so
    // the user can try again.
    if (!WritePreferencesFile()) {
        ClearCloseNotified();
        ui->pushButtonStore->setEnabled(true);
        return;
    }
    // Sent after the file is written, so a restarted program finds the new values there.
    emit store(restart ? RestartApplication : NoRestart, newLocale);
}
