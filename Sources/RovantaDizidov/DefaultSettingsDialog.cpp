/*
 * Builds the settings form by hand, fills it from the stored preferences and writes the choices
 * back when "Ok" is clicked. The constructor sets the order: widgets first, then the loaded
 * values, then the signal connections, and last the header and the hiding of unused rows. From
 * then on small slots keep the time edits in step with the check boxes. Saving puts each choice
 * into the shared iSettings, writes the file once and emits store() only if that worked.
 */
#include "DefaultSettingsDialog.h"

#include "DialogStyles.h"
#include "FontManager.h"
#include "IniFile.h"
#include "Log.h"
#include "UIHelpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {
// The context is fixed to the dialog's class name, so texts set from the nested Form are looked up
// under it as well. Context and source text together are the key: changing either one loses the
// translation.
QString Tr(const char* aText)
{
    return QCoreApplication::translate("DefaultSettingsDialog", aText);
}

// What follows the dash is the size, not the opposite corner: QRect(10, 20, 506, 332) gives
// "10,20-506,332".
QString RectLine(const QRect& aRect)
{
    return QStringLiteral("%1,%2-%3,%4").arg(aRect.left()).arg(aRect.top()).arg(aRect.width()).arg(aRect.height());
}

// The parent owns the new widget. The object name is more than a label for debugging: the "#name"
// selectors in the style sheets below match on it, so a renamed widget loses its rule.
template <class Widget>
Widget* Make(const char* aName, QWidget* aParent)
{
    auto* widget = new Widget(aParent);
    widget->setObjectName(QLatin1String(aName));
    return widget;
}

// An argument left at -1 keeps the font's default for that property. Weights are on QFont's 0 to
// 99 scale, where 50 is normal and 75 is bold.
QFont ArialFont(int aPointSize = -1, int aWeight = -1)
{
    QFont font(QStringLiteral("Arial"));
    if (aPointSize > 0)
        font.setPointSize(aPointSize);
    if (aWeight >= 0)
        font.setWeight(aWeight);
    return font;
}
} // namespace

// The dialog's form: every widget under its object name.
struct DefaultSettingsDialog::Form
{
    // All pointers are null until setupUi() has run. They do not own what they point to: the
    // widgets belong to their Qt parents, so deleting the Form frees only this struct.
    QVBoxLayout* dialogLayout = nullptr;
    QFrame* verticalFrame = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QFrame* headerFrame = nullptr;
    QVBoxLayout* headerVerticalLayout = nullptr;
    QWidget* widgetTop = nullptr;
    QLabel* label = nullptr;
    QFrame* greenLine = nullptr;
    QFrame* frameVisibleItems = nullptr;
    QFrame* frameStartOnBoot = nullptr;
    QCheckBox* checkBoxStartOnBoot = nullptr;
    QCheckBox* checkBoxCacheEnabled = nullptr;
    QCheckBox* checkBoxScheduleAutoDownloads = nullptr;
    QFrame* frameUpdatesSchedule = nullptr;
    QTimeEdit* timeEditStart = nullptr;
    QTimeEdit* timeEditEnd = nullptr;
    QFrame* countryFrame = nullptr;
    QLabel* label_10 = nullptr;
    QComboBox* comboBoxLocales = nullptr;
    // Stays visible itself; the constructor hides the widgets inside it one by one.
    QFrame* frameHidden = nullptr;
    QFrame* frameBoxEableAlerts = nullptr;
    QCheckBox* checkBoxEnableAlerts = nullptr;
    QLabel* labelCheckForUpdates = nullptr;
    QComboBox* comboBoxCacheInterval = nullptr;
    QWidget* widgetOk = nullptr;
    QPushButton* pushButtonOK = nullptr;

    void setupUi(QDialog* aDialog);
    void retranslateUi(QDialog* aDialog);
};

// Creates the widgets from the top of the dialog to the bottom; the order of the addWidget() and
// addLayout() calls is the order on screen. To be called once per dialog, and before anything else
// uses the pointers.
void DefaultSettingsDialog::Form::setupUi(QDialog* aDialog)
{
    // The name must be set before the style sheet below, which builds its selector from it:
    // "#DefaultSettingsDialog { ... }". A name given earlier is kept and used instead.
    if (aDialog->objectName().isEmpty())
        aDialog->setObjectName(QStringLiteral("DefaultSettingsDialog"));
    aDialog->resize(506, 332);
    aDialog->setMaximumWidth(700);
    aDialog->setFont(ArialFont(12, 75));
    // The white is the dialog's own: a rule without a selector would reach
    // every widget inside, the Country list's popup too, whose highlighted
    // entry then came out white on white.
    aDialog->setStyleSheet(QStringLiteral("#%1 { background-color: rgb(255, 255, 255); }").arg(aDialog->objectName()));

    dialogLayout = new QVBoxLayout(aDialog);
    dialogLayout->setSpacing(0);
    dialogLayout->setContentsMargins(0, 0, 0, 0);
    verticalFrame = Make<QFrame>("verticalFrame", aDialog);
    verticalFrame->setMaximumWidth(786);
    // These rules reach every descendant of the frame, so a new label, check box or combo box in
    // it gets the 12 px Arial without further work. Only the first rule and the button rule are
    // tied to a single widget by its name.
    verticalFrame->setStyleSheet(
        QStringLiteral("#verticalFrame { border: none; border-image: none; background-color: rgb(255, 255, 255); }\n")
        + DialogStyles::PrimaryButtonRule(QStringLiteral("QPushButton#pushButtonOK"), 16, 30)
        + QStringLiteral("QFrame { border-image: none; }\n"
                         "QLabel, QTimeEdit, QRadioButton { font: normal 12px \"Arial\"; color: #262626; }\n"
                         "QRadioButton { spacing: 6px; }\n"
                         "QLabel { border: none; }\n"
                         "QCheckBox { color: #262626; font: normal 12px \"Arial\"; padding-top: -1px; }\n"
                         "QComboBox { font: normal 12px \"Arial\"; }\n"));
    dialogLayout->addWidget(verticalFrame);
    verticalLayout = new QVBoxLayout(verticalFrame);
    verticalLayout->setContentsMargins(20, 22, 20, 20);
    verticalLayout->setSpacing(12);

    headerFrame = Make<QFrame>("headerFrame", verticalFrame);
    headerFrame->setMaximumWidth(700);
    headerVerticalLayout = new QVBoxLayout(headerFrame);
    headerVerticalLayout->setObjectName(QStringLiteral("headerVerticalLayout"));
    headerVerticalLayout->setSpacing(5);
    headerVerticalLayout->setContentsMargins(0, 0, 0, 0);
    widgetTop = Make<QWidget>("widgetTop", headerFrame);
    widgetTop->setStyleSheet(QStringLiteral("#widgetTop { background-color: #ffffff; border: none; }"));
    auto* topLayout = new QHBoxLayout(widgetTop);
    topLayout->setContentsMargins(0, 0, 0, 0);
    label = Make<QLabel>("label", widgetTop);
    // A widget's own sheet wins over its ancestors' sheets, so the title is not held to the 12 px
    // that verticalFrame sets for labels.
    label->setStyleSheet(QStringLiteral("color: #424542; font-size: 18px; font-weight: bold;"));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setIndent(0);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    topLayout->addWidget(label);
    headerVerticalLayout->addWidget(widgetTop);
    greenLine = Make<QFrame>("greenLine", headerFrame);
    greenLine->setFrameShape(QFrame::HLine);
    greenLine->setFrameShadow(QFrame::Plain);
    greenLine->setLineWidth(2);
    greenLine->setFixedHeight(2);
    // A plain horizontal line is painted in the foreground colour, so "color" and not
    // "background-color" tints it. Line width and fixed height are both 2, so the line fills the
    // widget.
    greenLine->setStyleSheet(QStringLiteral("color: #BDD731;"));
    headerVerticalLayout->addWidget(greenLine);
    verticalLayout->addWidget(headerFrame);

    frameVisibleItems = Make<QFrame>("frameVisibleItems", verticalFrame);
    auto* visible = new QVBoxLayout(frameVisibleItems);
    visible->setContentsMargins(0, 0, 0, 0);
    visible->setSpacing(8);
    frameStartOnBoot = Make<QFrame>("frameStartOnBoot", frameVisibleItems);
    frameStartOnBoot->setStyleSheet(QStringLiteral("#frameStartOnBoot { margin-bottom: 6px; }"));
    auto* bootLayout = new QHBoxLayout(frameStartOnBoot);
    bootLayout->setContentsMargins(0, 0, 0, 0);
    checkBoxStartOnBoot = Make<QCheckBox>("checkBoxStartOnBoot", frameStartOnBoot);
    // Only the state of the bare form; the constructor hands the box to
    // UpdateStartAtBootCheckbox() at its end.
    checkBoxStartOnBoot->setChecked(true);
    checkBoxStartOnBoot->setFont(ArialFont(-1, 50));
    checkBoxStartOnBoot->setFocusPolicy(Qt::ClickFocus);
    bootLayout->addWidget(checkBoxStartOnBoot);
    visible->addWidget(frameStartOnBoot);
    checkBoxCacheEnabled = Make<QCheckBox>("checkBoxCacheEnabled", frameVisibleItems);
    checkBoxCacheEnabled->setChecked(true);
    checkBoxCacheEnabled->setFocusPolicy(Qt::ClickFocus);
    visible->addWidget(checkBoxCacheEnabled);

    // Made without a parent; addLayout() below gives it to the column, which owns it from then on.
    // The widgets put into it already have frameVisibleItems as their parent.
    auto* scheduleRow = new QHBoxLayout;
    scheduleRow->setSpacing(15);
    checkBoxScheduleAutoDownloads = Make<QCheckBox>("checkBoxScheduleAutoDownloads", frameVisibleItems);
    scheduleRow->addWidget(checkBoxScheduleAutoDownloads);
    frameUpdatesSchedule = Make<QFrame>("frameUpdatesSchedule", frameVisibleItems);
    frameUpdatesSchedule->setMaximumWidth(340);
    auto* times = new QHBoxLayout(frameUpdatesSchedule);
    times->setContentsMargins(0, 0, 0, 0);
    timeEditStart = Make<QTimeEdit>("timeEditStart", frameUpdatesSchedule);
    timeEditStart->setFixedHeight(25);
    timeEditEnd = Make<QTimeEdit>("timeEditEnd", frameUpdatesSchedule);
    timeEditEnd->setFixedHeight(25);
    // 24-hour display with leading zeros whatever the system's locale: five past seven in the
    // evening reads "19:05".
    timeEditStart->setDisplayFormat(QStringLiteral("HH:mm"));
    timeEditEnd->setDisplayFormat(QStringLiteral("HH:mm"));
    times->addWidget(timeEditStart);
    times->addWidget(timeEditEnd);
    times->addStretch(1);
    scheduleRow->addWidget(frameUpdatesSchedule);
    scheduleRow->addStretch(1);
    visible->addLayout(scheduleRow);

    countryFrame = Make<QFrame>("countryFrame", frameVisibleItems);
    countryFrame->setFixedHeight(41);
    auto* country = new QHBoxLayout(countryFrame);
    country->setContentsMargins(0, 0, 0, 0);
    label_10 = Make<QLabel>("label_10", countryFrame);
    comboBoxLocales = Make<QComboBox>("comboBoxLocales", countryFrame);
    comboBoxLocales->setMaximumHeight(21);
    comboBoxLocales->setFocusPolicy(Qt::WheelFocus);
    country->addWidget(label_10);
    country->addWidget(comboBoxLocales);
    country->addStretch(1);
    visible->addWidget(countryFrame);
    verticalLayout->addWidget(frameVisibleItems);

    frameHidden = Make<QFrame>("frameHidden", verticalFrame);
    auto* hidden = new QVBoxLayout(frameHidden);
    hidden->setContentsMargins(0, 0, 0, 0);
    frameBoxEableAlerts = Make<QFrame>("frameBoxEableAlerts", frameHidden);
    auto* alerts = new QHBoxLayout(frameBoxEableAlerts);
    alerts->setContentsMargins(0, 0, 0, 0);
    checkBoxEnableAlerts = Make<QCheckBox>("checkBoxEnableAlerts", frameBoxEableAlerts);
    checkBoxEnableAlerts->setChecked(true);
    alerts->addWidget(checkBoxEnableAlerts);
    hidden->addWidget(frameBoxEableAlerts);
    auto* interval = new QHBoxLayout;
    labelCheckForUpdates = Make<QLabel>("labelCheckForUpdates", frameHidden);
    comboBoxCacheInterval = Make<QComboBox>("comboBoxCacheInterval", frameHidden);
    interval->addWidget(labelCheckForUpdates);
    interval->addWidget(comboBoxCacheInterval);
    interval->addStretch(1);
    hidden->addLayout(interval);
    verticalLayout->addWidget(frameHidden);
    // Takes up the spare height, so the button row stays at the bottom edge when the dialog is
    // taller than its contents.
    verticalLayout->addStretch(1);

    widgetOk = Make<QWidget>("widgetOk", verticalFrame);
    widgetOk->setFixedHeight(30);
    auto* okRow = new QHBoxLayout(widgetOk);
    okRow->setContentsMargins(0, 0, 0, 0);
    okRow->addStretch(1);
    pushButtonOK = Make<QPushButton>("pushButtonOK", widgetOk);
    pushButtonOK->setMinimumSize(80, 30);
    pushButtonOK->setFlat(true);
    // As the dialog's default button it answers the Enter key, although it never takes the
    // keyboard focus itself.
    pushButtonOK->setAutoDefault(false);
    pushButtonOK->setDefault(true);
    pushButtonOK->setFocusPolicy(Qt::NoFocus);
    okRow->addWidget(pushButtonOK);
    verticalLayout->addWidget(widgetOk);

    // The widgets have no text until this call, which therefore has to come after the last of them
    // is made.
    retranslateUi(aDialog);
}

// Sets texts only, so it can run again on a finished form: every Tr() is looked up anew and
// follows the translators installed at that moment.
void DefaultSettingsDialog::Form::retranslateUi(QDialog* aDialog)
{
    aDialog->setWindowTitle(QStringLiteral("Rovanta Dizidov"));
    label->setText(Tr("WELCOME TO ROVANTA DIZIDOV"));
    checkBoxStartOnBoot->setText(Tr("Start Rovanta Dizidov when the computer starts (recommended)"));
    checkBoxCacheEnabled->setText(Tr("Download updates on my computer (recommended)"));
    checkBoxScheduleAutoDownloads->setText(Tr("Automatically download updates between"));
    label_10->setText(Tr("Country:"));
    checkBoxEnableAlerts->setText(Tr("Tell me when updates are available (recommended)"));
    labelCheckForUpdates->setText(Tr("Check for available updates:"));
    // Without clear() a second run would leave eight entries instead of four. Clearing also drops
    // the selection, and filling the empty list selects entry 0, so a caller that wants to keep
    // the choice must restore it, as RetranslateUi() does.
    comboBoxCacheInterval->clear();
    comboBoxCacheInterval->insertItems(0, {Tr("Every day"), Tr("Every week"), Tr("Every month"), Tr("Only at start-up")});
    pushButtonOK->setText(Tr("Ok"));
}

// --- construction ------------------------------------------------------------------

DefaultSettingsDialog::DefaultSettingsDialog(const QString& aPreferencesPath,
                                             const QList<AvailableLocales::LocalePair>& aLocales, QWidget* aParent)
    : CommonPreferencesDialog(aPreferencesPath, aLocales, true, aParent)
    , ui(new Form)
{
    // The whole form has to exist before the loading below, which works on its widgets directly.
    setModal(true);
    ui->setupUi(this);
    adjustSize();
    updateGeometry();

    QString alerts;
    iSettings.GetKeyValue(QStringLiteral("Notifications"), QStringLiteral("EnableAlerts"), alerts);
    ui->checkBoxEnableAlerts->setChecked(IniFile::ToBool(alerts));
    SetUpdateOptionComboBox(ui->comboBoxCacheInterval);
    SetLocalesComboBox(ui->comboBoxLocales);
    // Must come before the two calls below: both read the state of this box to learn whether
    // downloads are enabled.
    SetCacheEnabledCheckbox(ui->checkBoxCacheEnabled);
    // The result is kept until saving, where GetUserInactivityDays() takes it.
    iAutoDownloadsReset = SetAutoDownloadsCheckbox(ui->checkBoxScheduleAutoDownloads, ui->timeEditStart, ui->timeEditEnd,
                                                   ui->checkBoxCacheEnabled->isChecked());
    // Called by hand because the box's signal is not connected yet, so loading its state has not
    // reached the controls that depend on it.
    UpdateAutoDownloadsControls(ui->checkBoxScheduleAutoDownloads, ui->timeEditStart, ui->timeEditEnd,
                                ui->checkBoxCacheEnabled->isChecked());

    // Connected only after the stored values are in place, so that loading them does not run the
    // slots.
    connect(ui->pushButtonOK, &QPushButton::clicked, this, &DefaultSettingsDialog::onSaveSettings);
    connect(ui->checkBoxCacheEnabled, &QCheckBox::stateChanged, this, &DefaultSettingsDialog::onEnableCacheStateChanged);
    connect(ui->checkBoxScheduleAutoDownloads, &QCheckBox::toggled, this,
            &DefaultSettingsDialog::onAutoDownloadsScheduleToggled);
    connect(ui->timeEditStart, &QTimeEdit::editingFinished, this, &CommonPreferencesDialog::onStartTimeEditFinished);

    // A virtual call during construction ends in this class's version; an override in a class
    // derived from this one would not run here.
    UpdateHeaderSettings();
    // Hidden widgets take no room in a layout, so the frame is sized again after this. They keep
    // their loaded values, which onSaveSettings() writes back.
    ui->frameBoxEableAlerts->hide();
    ui->comboBoxCacheInterval->hide();
    ui->labelCheckForUpdates->hide();
    ui->verticalFrame->adjustSize();
    UpdateStartAtBootCheckbox(ui->checkBoxStartOnBoot);
}

// Frees the struct of pointers; the widgets themselves go afterwards with the dialog, their Qt
// ancestor.
DefaultSettingsDialog::~DefaultSettingsDialog()
{
    delete ui;
}

// The button stays the dialog's; the pointer is good only while the dialog lives.
QPushButton* DefaultSettingsDialog::SaveButton() const
{
    return ui->pushButtonOK;
}

// --- slots and hooks ---------------------------------------------------------------

void DefaultSettingsDialog::onSaveSettings()
{
    const QByteArray function = Log::ClassFunction(this, "onSaveSettings");
    // Set before anything is stored and taken back below if the file cannot be written, so it
    // remains set only after a successful save.
    SetCloseNotified();
    WriteEnableAlertsKey(ui->checkBoxEnableAlerts);
    WriteUpdateOptionKey(ui->comboBoxCacheInterval);

    // These two values stand when the country list has no selection (index -1): no restart is
    // asked for and store() carries an empty locale.
    RestartOptions option = NoRestart;
    QString locale;
    if (ui->comboBoxLocales->currentIndex() >= 0) {
        // The locale comes from the entry's data, not from the text the user sees.
        locale = ui->comboBoxLocales->currentData().toString();
        RD_DEBUG_AS(function.constData(), QStringLiteral("The locale is: %1").arg(locale));
        QString stored;
        iSettings.GetKeyValue(QStringLiteral("Environment"), QStringLiteral("Locale"), stored);
        // Only a real change is stored and asks for a restart. With "en_US" stored, choosing
        // "de_DE" gives RestartApplication; choosing "en_US" again leaves NoRestart, and the
        // locale is still passed on with store().
        if (locale != stored) {
            iSettings.SetKeyValue(QStringLiteral("Environment"), QStringLiteral("Locale"), locale);
            option = RestartApplication;
        }
    }
    WriteStartAtBootKey(ui->checkBoxStartOnBoot);
    WriteAutoDownloadsKey(ui->checkBoxScheduleAutoDownloads, ui->timeEditStart, ui->timeEditEnd);
    iSettings.SetKeyValue(QStringLiteral("Cache"), QStringLiteral("AutoDownloadsDisabledByInactivity"),
                          IniFile::ToString(ui->checkBoxScheduleAutoDownloads->isChecked()));
    // The second member tells whether there is a value to store; when it is false the key keeps
    // what it has.
    const QPair<QString, bool> inactivity = GetUserInactivityDays(iAutoDownloadsReset);
    if (inactivity.second)
        iSettings.SetKeyValue(QStringLiteral("Cache"), QStringLiteral("AutoDownloadsUserInactivity"), inactivity.first);
    WriteCacheEnabledKey(ui->checkBoxCacheEnabled);

    // Up to here the keys were only changed in iSettings; this puts them into the file. On failure
    // the function ends without store(), so receivers never hear of settings that were not
    // written.
    if (!WritePreferencesFile()) {
        ClearCloseNotified();
        return;
    }
    emit store(option, locale);
}

// The state has three possible values, and only Qt::Checked counts as enabled; unchecked and
// partially checked both pass false.
void DefaultSettingsDialog::onEnableCacheStateChanged(int aState)
{
    UpdateAutoDownloadsControls(ui->checkBoxScheduleAutoDownloads, ui->timeEditStart, ui->timeEditEnd,
                                aState == Qt::Checked);
}

// toggled() also comes when code changes the box, not just on a click, so the two time edits
// follow in both cases.
void DefaultSettingsDialog::onAutoDownloadsScheduleToggled(bool aChecked)
{
    ui->timeEditStart->setEnabled(aChecked);
    ui->timeEditEnd->setEnabled(aChecked);
}

// The limit is what MinimumTime() makes of the start time, not the start time as given. The edit
// corrects itself: with a new minimum of 10:00, an end time of 09:00 becomes 10:00.
void DefaultSettingsDialog::SetEndTimeMinimum(const QTime& aStartTime)
{
    ui->timeEditEnd->setMinimumTime(MinimumTime(aStartTime));
}

// Fits the title to the stored locale. The steps build on each other: the font decides the label's
// size, and the label's size decides the fixed height of the header, so a font change has to go
// through all of them.
void DefaultSettingsDialog::UpdateHeaderSettings()
{
    const QByteArray function = Log::ClassFunction(this, "UpdateHeaderSettings");
    QString locale;
    iSettings.GetKeyValue(QStringLiteral("Environment"), QStringLiteral("Locale"), locale);
    // The font is allocated for this call and must be deleted here; setFont() takes a copy, so the
    // label does not depend on it.
    QFont* font = FontManager::CreateFont(QLatin1String(FontManager::kBrandFamily), locale, QStringLiteral("Arial"), 13);
    ui->label->setFont(*font);
    UIHelpers::AdjustLabeltoFit(ui->label, QStringLiteral("#424542"), false, QString());
    ui->label->adjustSize();
    ui->headerFrame->adjustSize();
    ui->headerFrame->setFixedHeight(CalculateHeaderFrameHeight());
    delete font;
    // The position is relative to the label's parent, not to the screen.
    const QRect geometry = ui->label->geometry();
    RD_TRACE_AS(function.constData(), QStringLiteral("Header label geometry: ") + RectLine(geometry));
    const QFontMetrics metrics(ui->label->font());
    RD_TRACE_AS(function.constData(), QStringLiteral("Font info: %1, %2").arg(metrics.ascent()).arg(metrics.descent()));
}

// Adds up the header's column: spacing 5, the label's preferred height and the 2 px line, so a
// label that wants 28 px gives 35. The margins are zero and left out; if setupUi() gives the
// header margins, they have to be added here.
int DefaultSettingsDialog::CalculateHeaderFrameHeight()
{
    const int height = ui->headerVerticalLayout->spacing() + ui->label->sizeHint().height() + ui->greenLine->height();
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "CalculateHeaderFrameHeight"), QStringLiteral("height %1").arg(height));
    return height;
}

void DefaultSettingsDialog::RetranslateUi()
{
    // Refilling the list resets the selection to entry 0. With "Every month" (index 2) chosen, the
    // index is kept here and set again below; this relies on the entries keeping their order.
    const int index = ui->comboBoxCacheInterval->currentIndex();
    ui->retranslateUi(this);
    ui->comboBoxCacheInterval->setCurrentIndex(index);
}

void DefaultSettingsDialog::ShowDialogAndFixGeometry(const QRect& aTrayIconRect)
{
    Q_UNUSED(aTrayIconRect)
    const QByteArray function = Log::ClassFunction(this, "ShowDialogAndFixGeometry");
    // The geometry without the window manager's frame; title bar and borders are not counted in
    // the centring.
    QRect frame = geometry();
    RD_TRACE_AS(function.constData(), QStringLiteral("Initial frame rect:     ") + RectLine(frame));
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    RD_TRACE_AS(function.constData(), QStringLiteral("dialog geometry left %1, top %2, right %3, bottom %4")
                                          .arg(frame.left())
                                          .arg(frame.top())
                                          .arg(frame.right())
                                          .arg(frame.bottom()));
    // Half the screen's free size less half the dialog's: 1920 x 1040 and a dialog of 506 x 332
    // give left 960 - 253 = 707 and top 520 - 166 = 354. moveLeft() and moveTop() shift the
    // rectangle and keep its size, which setLeft() and setTop() would not.
    frame.moveLeft(available.width() / 2 - frame.width() / 2);
    frame.moveTop(available.height() / 2 - frame.height() / 2);
    RD_TRACE_AS(function.constData(), QStringLiteral("New rect    :       ") + RectLine(frame));
    // Placed before it is shown, so that it does not appear elsewhere first; activation comes last
    // because it only works on a visible window.
    setGeometry(frame);
    show();
    activateWindow();
}
