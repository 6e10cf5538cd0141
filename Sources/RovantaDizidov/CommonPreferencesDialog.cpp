#include "CommonPreferencesDialog.h"

#include "IniFile.h"
#include "Log.h"
#include "LoginItemQuery.h"
#include "ProgramNames.h"
#include "SystemConfig.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimeEdit>

namespace {
const QString kEnvironment = QStringLiteral("Environment");
const QString kNotifications = QStringLiteral("Notifications");
const QString kCache = QStringLiteral("Cache");
const QString kDefaultLocale = QStringLiteral("en_GB");

QString TimeText(const QTime& aTime)
{
    return QStringLiteral("%1:%2").arg(aTime.hour()).arg(aTime.minute());
}
} // namespace

CommonPreferencesDialog::CommonPreferencesDialog(const QString& aPrefsFilePath,
                                                 const QList<AvailableLocales::LocalePair>& aLocales, bool aMovable,
                                                 QWidget* aParent)
    : RoundDialog(false, false, aMovable, aParent)
    , iPrefsFilePath(aPrefsFilePath)
{
    qRegisterMetaType<CommonPreferencesDialog::RestartOptions>("CommonPreferencesDialog::RestartOptions");
    for (const AvailableLocales::LocalePair& pair : aLocales)
        iLocales << new AvailableLocales::LocalePair(pair);
    iCloseNotified = false;
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "CommonPreferencesDialog"), QStringLiteral("Enter."));
    iSettings.ReadFile(aPrefsFilePath);
    // Sees which window an Escape is for before the key reaches anyone (eventFilter).
    qApp->installEventFilter(this);
}

CommonPreferencesDialog::~CommonPreferencesDialog()
{
    // The dialog base hides the window in its own destructor, which moves the
    // focus out of a field and fires its editing-finished handler: by then the
    // parts of this dialog the handler belongs to are gone. Cut the fields'
    // connections to this dialog first.
    for (QObject* child : findChildren<QObject*>())
        disconnect(child, nullptr, this, nullptr);
    qDeleteAll(iLocales);
}

QList<AvailableLocales::LocalePair> CommonPreferencesDialog::Locales() const
{
    QList<AvailableLocales::LocalePair> locales;
    for (const AvailableLocales::LocalePair* pair : iLocales)
        locales << *pair;
    return locales;
}

// --- start at log-in ---------------------------------------------------------------

void CommonPreferencesDialog::UpdateStartAtBootCheckbox(QAbstractButton* aBox)
{
    const LoginItemQuery::Result result = LoginItemQuery::Query();
    iLoginItemAtOpening = result;
    if (result == LoginItemQuery::Failed) {
        // The helper could not tell: show what was stored last time; the
        // login item is left alone unless the user changes the box.
        QString stored;
        if (iSettings.GetKeyValue(kNotifications, QStringLiteral("StartAtBoot"), stored))
            aBox->setChecked(IniFile::ToBool(stored));
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "UpdateStartAtBootCheckbox"),
                    QStringLiteral("login item state unknown, showing the stored state %1").arg(aBox->isChecked() ? 1 : 0));
    } else {
        aBox->setChecked(result == LoginItemQuery::LoginItem);
    }
    iStartAtBootShown = aBox->isChecked();
}

void CommonPreferencesDialog::WriteStartAtBootKey(QAbstractButton* aBox)
{
    const bool on = aBox->isChecked();
    iSettings.SetKeyValue(kNotifications, QStringLiteral("StartAtBoot"), IniFile::ToString(on));
    if (iLoginItemAtOpening == LoginItemQuery::Failed && on == iStartAtBootShown) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "WriteStartAtBootKey"),
                    QStringLiteral("login item state unknown and the box unchanged; login item left alone"));
        return;
    }
    const QFileInfo program(QCoreApplication::applicationFilePath());
    SystemConfig::SetSystemStartAtBoot(on, ApplicationFileName(), program.absoluteFilePath());
}

// --- language and update interval ----------------------------------------------------

void CommonPreferencesDialog::SetLocalesComboBox(QComboBox* aBox)
{
    aBox->setSizeAdjustPolicy(QComboBox::AdjustToContentsOnFirstShow);
    for (const AvailableLocales::LocalePair* pair : qAsConst(iLocales))
        aBox->addItem(QStringLiteral("%1 (%2)").arg(pair->name, pair->language), pair->locale);
    QString stored;
    iSettings.GetKeyValue(kEnvironment, QStringLiteral("Locale"), stored);
    int index = aBox->findData(stored, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0 || stored.isEmpty())
        index = aBox->findData(kDefaultLocale, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        aBox->setCurrentIndex(index);
    iInitialLocaleIndex = aBox->currentIndex();
}

void CommonPreferencesDialog::SetUpdateOptionComboBox(QComboBox* aBox)
{
    QString stored;
    iSettings.GetKeyValue(kEnvironment, QStringLiteral("UpdateDeviceOption"), stored);
    bool ok = false;
    const int index = stored.toInt(&ok);
    aBox->setCurrentIndex(ok ? index : 0);
}

void CommonPreferencesDialog::WriteUpdateOptionKey(QComboBox* aBox)
{
    iSettings.SetKeyValue(kEnvironment, QStringLiteral("UpdateDeviceOption"), QStringLiteral("%1").arg(aBox->currentIndex()));
}

// --- cache and automatic downloads ------------------------------------------------------

void CommonPreferencesDialog::SetCacheEnabledCheckbox(QAbstractButton* aBox)
{
    QString stored;
    if (iSettings.GetKeyValue(kCache, QStringLiteral("CacheEnabled"), stored)) {
        aBox->setChecked(IniFile::ToBool(stored));
    } else {
        iSettings.SetKeyValue(kCache, QStringLiteral("CacheEnabled"), QStringLiteral("true"));
        aBox->setChecked(true);
    }
}

void CommonPreferencesDialog::WriteCacheEnabledKey(QAbstractButton* aBox)
{
    iSettings.SetKeyValue(kCache, QStringLiteral("CacheEnabled"), QVariant(aBox->isChecked()));
}

void CommonPreferencesDialog::WriteEnableAlertsKey(QAbstractButton* aBox)
{
    iSettings.SetKeyValue(kNotifications, QStringLiteral("EnableAlerts"), QVariant(aBox->isChecked()));
}

void CommonPreferencesDialog::UpdateAutoDownloadsControls(QAbstractButton* aBox, QTimeEdit* aStart, QTimeEdit* aEnd,
                                                          bool aCacheEnabled)
{
    if (!aCacheEnabled)
        aBox->setChecked(false);
    aBox->setEnabled(aCacheEnabled);
    const bool times = aCacheEnabled && aBox->isChecked();
    aStart->setEnabled(times);
    aEnd->setEnabled(times);
}

bool CommonPreferencesDialog::SetAutoDownloadsCheckbox(QAbstractButton* aBox, QTimeEdit* aStart, QTimeEdit* aEnd,
                                                       bool aCacheEnabled)
{
    QString text;
    bool reset = iSettings.GetKeyValue(kCache, QStringLiteral("AutoDownloadsReset"), text) && IniFile::ToBool(text);
    bool enabled = false;
    if (!reset && aCacheEnabled) {
        // Once, the first time a settings dialog opens with the cache on.
        iSettings.SetKeyValue(kCache, QStringLiteral("AutoDownloadsReset"), QStringLiteral("true"));
        enabled = true;
        reset = true;
    } else {
        text.clear();
        enabled = iSettings.GetKeyValue(kCache, QStringLiteral("AutoDownloadsEnabled"), text) && IniFile::ToBool(text);
    }
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "SetAutoDownloadsCheckbox"),
                QStringLiteral("Auto downloads is enabled %1").arg(enabled ? 1 : 0));
    aBox->setChecked(enabled);

    const QTime start = IniFile::GetTimeFromPrefs(iSettings, kCache, QLatin1String(RVL_GLOBALS::gAutoDownloadsStartTime));
    const QTime end = IniFile::GetTimeFromPrefs(iSettings, kCache, QLatin1String(RVL_GLOBALS::gAutoDownloadsEndTime));
    aStart->setTime(start.isValid() ? start : QTime(16, 0));
    aEnd->setTime(end.isValid() ? end : QTime(20, 0));
    aEnd->setMinimumTime(aStart->time().addSecs(3600));
    aStart->setEnabled(enabled);
    aEnd->setEnabled(enabled);
    if (!HasAutoDownloadsService()) {
        aBox->setEnabled(false);
        aStart->setEnabled(false);
        aEnd->setEnabled(false);
    }
    return reset;
}

void CommonPreferencesDialog::WriteAutoDownloadsKey(QAbstractButton* aBox, QTimeEdit* aStart, QTimeEdit* aEnd)
{
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "WriteAutoDownloadsKey"),
                QStringLiteral("AutoDownloads is enabled %1").arg(aBox->isChecked() ? 1 : 0));
    iSettings.SetKeyValue(kCache, QStringLiteral("AutoDownloadsEnabled"), QVariant(aBox->isChecked()));
    iSettings.SetKeyValue(kCache, QLatin1String(RVL_GLOBALS::gAutoDownloadsStartTime), TimeText(aStart->time()));
    iSettings.SetKeyValue(kCache, QLatin1String(RVL_GLOBALS::gAutoDownloadsEndTime), TimeText(aEnd->time()));
}

bool CommonPreferencesDialog::HasAutoDownloadsService() const
{
    QString address;
    return iSettings.GetKeyValue(QStringLiteral("App"), QStringLiteral("autodownloads"), address) && !address.isEmpty();
}

QPair<QString, bool> CommonPreferencesDialog::GetUserInactivityDays(bool aForceDefault) const
{
    QString stored;
    iSettings.GetKeyValue(kCache, QStringLiteral("AutoDownloadsUserInactivity"), stored);
    bool ok = false;
    const int days = stored.toInt(&ok, 10);
    if (!aForceDefault && ok && days >= 1 && days <= 120)
        return qMakePair(stored, false);
    return qMakePair(QStringLiteral("100"), true);
}

QTime CommonPreferencesDialog::MinimumTime(const QTime& aStart)
{
    const QTime later = aStart.addSecs(3600);
    RD_DEBUG_AS("CommonPreferencesDialog::MinimumTime",
                QStringLiteral("the minimum end time %1:%2").arg(later.hour()).arg(later.minute()));
    return aStart.hour() == 23 ? aStart : later;
}

void CommonPreferencesDialog::onStartTimeEditFinished()
{
    auto* edit = qobject_cast<QTimeEdit*>(sender());
    if (!edit)
        return;
    const QTime start = edit->time();
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onStartTimeEditFinished"),
                QStringLiteral("the new start time %1:%2").arg(start.hour()).arg(start.minute()));
    SetEndTimeMinimum(start);
}

// --- saving -------------------------------------------------------------------------

bool CommonPreferencesDialog::WritePreferencesFile()
{
    const QString path = SystemConfig::GetPrefsIniPath();
    if (iSettings.WriteFile(path))
        return true;
    RD_ERROR_AS(RD_CLASS_FUNCTION(this, "WritePreferencesFile"), 0, ErrorExtras::None(),
                QStringLiteral("The preferences file %1 could not be written; the settings were not saved").arg(path));
    QMessageBox box(QMessageBox::Warning, ApplicationDisplayName(),
                    tr("Rovanta Dizidov could not save your settings. Please check that the file %1 can be written.")
                        .arg(QDir::toNativeSeparators(path)),
                    QMessageBox::NoButton, this, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.setObjectName(QStringLiteral("saveFailedBox"));
    box.setTextFormat(Qt::PlainText);
    QPushButton* ok = box.addButton(tr("Ok"), QMessageBox::YesRole);
    box.setDefaultButton(ok);
    box.exec();
    return false;
}

// --- keyboard, closing and language --------------------------------------------------------

void CommonPreferencesDialog::keyPressEvent(QKeyEvent* aEvent)
{
    if (aEvent->key() == Qt::Key_Escape) {
        RD_TRACE_AS(RD_CLASS_FUNCTION(this, "keyPressEvent"), QStringLiteral("Escape key pressed"));
        // The press of the Escape that closed an open list comes here too
        // once the list is gone; it does not count.
        if (!iEscapeClosedList)
            iEscapePressed = true;
        iEscapeClosedList = false;
        aEvent->accept();
        return;
    }
    QDialog::keyPressEvent(aEvent);
}

bool CommonPreferencesDialog::OwnsOpenPopup() const
{
    return IsOwnPopup(QApplication::activePopupWidget());
}

bool CommonPreferencesDialog::IsOwnPopup(const QObject* aObject) const
{
    const auto* widget = qobject_cast<const QWidget*>(aObject);
    if (!widget || widget->window()->windowType() != Qt::Popup)
        return false;
    for (; widget; widget = widget->parentWidget()) {
        if (widget == this)
            return true;
    }
    return false;
}

bool CommonPreferencesDialog::eventFilter(QObject* aWatched, QEvent* aEvent)
{
    // Every key press is first offered as a shortcut override to whatever
    // has the keyboard, an open list among them, which closes on Escape
    // while the override is offered to it. So each Escape starts here, and
    // what an earlier one left is dropped: whether this one closes a list
    // is decided anew (offered while one of the dialog's lists is open, or
    // to the list itself as it closes), and a press an earlier Escape left
    // (its release went to the list's window, or nowhere, and never came
    // here) no longer counts. Nothing of one Escape outlives it.
    if (aEvent->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(aEvent);
        if (key->key() == Qt::Key_Escape && !key->isAutoRepeat()) {
            iEscapePressed = false;
            iEscapeClosedList = isVisible() && (OwnsOpenPopup() || IsOwnPopup(aWatched));
        }
    }
    return RoundDialog::eventFilter(aWatched, aEvent);
}

void CommonPreferencesDialog::keyReleaseEvent(QKeyEvent* aEvent)
{
    if (aEvent->key() == Qt::Key_Escape) {
        aEvent->accept();
        // A held key repeats its release: the dialog ends once.
        if (aEvent->isAutoRepeat() || iCloseNotified)
            return;
        // Only a press that reached the dialog ends it. A drop-down list or a
        // message box takes the press to close itself, and the release then
        // arrives here on its own.
        const bool pressedHere = iEscapePressed;
        iEscapePressed = false;
        iEscapeClosedList = false;
        if (!pressedHere) {
            RD_TRACE_AS(RD_CLASS_FUNCTION(this, "keyReleaseEvent"),
                        QStringLiteral("Escape key released after a press taken elsewhere, dialog stays"));
            return;
        }
        RD_TRACE_AS(RD_CLASS_FUNCTION(this, "keyReleaseEvent"), QStringLiteral("Escape key released, cancelling dialog"));
        iCloseNotified = true;
        emit closeDialog();
        return;
    }
    QWidget::keyReleaseEvent(aEvent);
}

void CommonPreferencesDialog::closeEvent(QCloseEvent* aEvent)
{
    if (!iCloseNotified)
        emit closeDialog();
    QDialog::closeEvent(aEvent);
}

void CommonPreferencesDialog::changeEvent(QEvent* aEvent)
{
    if (aEvent->type() == QEvent::LanguageChange) {
        RetranslateUi();
        aEvent->accept();
        return;
    }
    QWidget::changeEvent(aEvent);
}
