/*
 * Builds the widget tree of the preferences window and keeps the pointers as members the dialog
 * works with. setupUi lays out the header and the tab widget, has one Setup method per page fill
 * it, then fixes the tab order and the texts. Pages are appended in the order the Setup methods
 * run, and the dialog selects one by index, so that order matters outside too, as do the object
 * names, which style sheets and findChild lookups depend on. Widgets and layouts belong to their
 * Qt parents, so nothing is deleted here.
 */
#include "PreferencesDialogForm.h"

#include "DialogStyles.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QTabWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {
// Creates a widget under its parent, which will delete it. The name is more than a debugging aid:
// WindowSheet selects by #name, and the dialog looks up verticalFrame, frameBottom and tabWidget
// by theirs.
template <class Widget>
Widget* Make(const char* aName, QWidget* aParent)
{
    auto* widget = new Widget(aParent);
    widget->setObjectName(QLatin1String(aName));
    return widget;
}

// Passing aParent to the constructor installs the layout on that widget and gives it ownership, so
// a widget may go through here once. Margins are in pixels, in the order left, top, right, bottom.
template <class Layout>
Layout* MakeLayout(const char* aName, QWidget* aParent, int aLeft, int aTop, int aRight, int aBottom, int aSpacing = -1)
{
    auto* layout = new Layout(aParent);
    layout->setObjectName(QLatin1String(aName));
    layout->setContentsMargins(aLeft, aTop, aRight, aBottom);
    // The default of -1 keeps the style's own spacing, while 0 is a real value and packs the items
    // without a gap.
    if (aSpacing >= 0)
        layout->setSpacing(aSpacing);
    return layout;
}

// Sizes are in points here but in pixels in the style sheets. Where a sheet sets a font, as for
// the labels and boxes inside tabWidget, it wins over the font given through setFont.
QFont Arial(int aPointSize, bool aBold)
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(aPointSize);
    font.setBold(aBold);
    return font;
}

// Expands sideways and so takes the spare width, which keeps the widgets before it at the left
// edge of their row. The layout that receives it owns it.
QSpacerItem* HorizontalSpacer()
{
    return new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
}

// The upright counterpart: placed last on a page, it takes the spare height and keeps the rows
// above together at the top.
QSpacerItem* VerticalSpacer()
{
    return new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
}

// The window's look: the frames' style rules (buttons drawn with images,
// tabs, the controls inside the pages).
QString WindowSheet()
{
    // Set on verticalFrame, so it reaches the widgets below it. A type selector matches subclasses
    // too: #tabWidget QFrame also covers labels, because QLabel derives from QFrame. The :disabled
    // rules are more specific than the plain colour rules, so the grey wins for disabled controls.
    return QStringLiteral("#verticalFrame { border: none; border-image: none; background-color: #ffffff; }\n")
           + DialogStyles::ButtonSheet(QStringLiteral("#frameBottom"), QStringLiteral("pushButtonStore"), 16, 30,
                                       QStringLiteral("SecondaryButton"), QStringLiteral("SecondaryButton"))
           + QStringLiteral(
               "#frameBottom QCheckBox { color: #454545; }\n"
               "QTabWidget::pane { border: 1px solid #D4D4D4; top: -1px; }\n"
               "QTabWidget::tab-bar { alignment: left; }\n"
               "QTabBar { background-color: #ffffff; }\n"
               "QTabBar::tab { height: 24px; color: #424542; font: bold 13px \"Arial\"; border-width: 0px 17px 0px 17px;"
               " border-image: url(:/images/Buttons_tabs/white_inactive.png) 0 17 0 17 stretch stretch; padding-top: 2px; }\n"
               "QTabBar::tab:selected { border-image: url(:/images/Buttons_tabs/underscore_green_line.png) 0 17 0 17"
               " stretch stretch; }\n"
               "QTabBar::tab:!selected { margin-bottom: 0px; }\n"
               "#tabWidget QFrame { border-image: none; }\n"
               "#tabWidget QRadioButton, #tabWidget QTimeEdit, #tabWidget QLabel, #tabWidget QLineEdit,"
               " #tabWidget QCheckBox { font: normal 12px \"Arial\"; color: #262626; }\n"
               "#tabWidget QRadioButton { spacing: 6px; }\n"
               "#tabWidget QLabel { background-color: transparent; }\n"
               "#tabWidget QCheckBox:disabled, #tabWidget QRadioButton:disabled, #tabWidget QLabel:disabled"
               " { color: #a0a2a0; }\n"
               "#tabWidget QCheckBox { padding-top: -1px; }\n"
               "#tabWidget QComboBox { font: normal 12px \"Arial\"; }\n"
               "#tabWidget QLineEdit:disabled { background-color: #f7f3f7; }\n");
}
} // namespace

// Builds from the outside in: dialog, verticalFrame, header, tab widget, pages, buttons. The steps
// after the pages use members the Setup methods fill, such as comboBoxLocales and pushButtonTest,
// so they cannot move up. It suits one call per dialog, since a second would try to install
// another layout on it.
void PreferencesDialogForm::setupUi(QDialog* aDialog)
{
    // The name must be settled before the style sheet below, which builds its selector from it; a
    // name the caller has already given is kept.
    if (aDialog->objectName().isEmpty())
        aDialog->setObjectName(QStringLiteral("PreferencesDialog"));
    aDialog->setEnabled(true);
    aDialog->resize(786, 530);
    aDialog->setMinimumSize(0, 0);
    // The width cannot grow past the 786 given above, while the height is left free.
    aDialog->setMaximumSize(786, QWIDGETSIZE_MAX);
    // The maker's logo, rendered from artwork/VorlixLogo.svg.
    aDialog->setWindowIcon(QIcon(QStringLiteral(":/images/VorlixLogo.png")));
    // The white is the dialog's own: a rule without a selector would reach
    // every widget inside, the Country list's popup too, whose highlighted
    // entry then came out white on white.
    aDialog->setStyleSheet(QStringLiteral("#%1 { background-color: #ffffff; }").arg(aDialog->objectName()));

    gridLayout = new QGridLayout(aDialog);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    // A single cell without margins lets verticalFrame fill the dialog, so its white background
    // reaches the edges.
    gridLayout->setSpacing(0);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    verticalFrame = Make<QFrame>("verticalFrame", aDialog);
    verticalFrame->setMaximumWidth(786);
    verticalFrame->setFont(Arial(12, true));
    verticalFrame->setStyleSheet(WindowSheet());
    verticalFrame->setFrameShape(QFrame::NoFrame);
    verticalFrame->setLineWidth(0);
    gridLayout->addWidget(verticalFrame, 0, 0);
    verticalLayout = MakeLayout<QVBoxLayout>("verticalLayout", verticalFrame, 20, 22, 20, 20, 20);

    headerFrame = Make<QFrame>("headerFrame", verticalFrame);
    headerFrame->setLineWidth(0);
    headerVerticalLayout = MakeLayout<QVBoxLayout>("headerVerticalLayout", headerFrame, 0, 0, 0, 0, 5);
    widgetTop = Make<QWidget>("widgetTop", headerFrame);
    // The copied font is changed for widgetTop; the label inside takes its bold 18 pixel font from
    // its own style sheet instead.
    QFont tiny = widgetTop->font();
    tiny.setPointSize(1);
    widgetTop->setFont(tiny);
    widgetTop->setStyleSheet(QStringLiteral("#widgetTop { border: none; background-color: #ffffff; }"));
    auto* topLayout = MakeLayout<QHBoxLayout>("horizontalLayout_2", widgetTop, 0, 0, 0, 0, 0);
    label = Make<QLabel>("label", widgetTop);
    label->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 18px; color: #424542;"));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setIndent(0);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    topLayout->addWidget(label, 0, Qt::AlignTop);
    headerVerticalLayout->addWidget(widgetTop);
    greenLine = Make<QFrame>("greenLine", headerFrame);
    // Minimum and maximum height are both 2, so the line keeps its thickness and stretches in
    // width alone. Drawn as a plain HLine, it takes its green from the color property.
    greenLine->setMinimumHeight(2);
    greenLine->setMaximumSize(9999999, 2);
    greenLine->setFrameShape(QFrame::HLine);
    greenLine->setFrameShadow(QFrame::Plain);
    greenLine->setLineWidth(2);
    greenLine->setStyleSheet(QStringLiteral("color: #BDD731;"));
    headerVerticalLayout->addWidget(greenLine, 0, Qt::AlignBottom);
    verticalLayout->addWidget(headerFrame);

    frameBottom = Make<QFrame>("frameBottom", verticalFrame);
    frameBottom->setMinimumHeight(400);
    auto* bottomLayout = MakeLayout<QVBoxLayout>("verticalLayout_3", frameBottom, 0, 0, 0, 0, 0);
    tabWidget = Make<QTabWidget>("tabWidget", frameBottom);
    tabWidget->setEnabled(true);
    tabWidget->setFont(Arial(14, true));
    tabWidget->setTabPosition(QTabWidget::North);
    tabWidget->setTabShape(QTabWidget::Rounded);
    // With scroll buttons off, tabs that do not fit are narrowed and their titles cut at the right
    // with an ellipsis.
    tabWidget->setElideMode(Qt::ElideRight);
    tabWidget->setUsesScrollButtons(false);
    bottomLayout->addWidget(tabWidget);

    // The order gives the page indexes: GENERAL 0, DIZIDOVIONS 1, DOWNLOADS 2.
    // PreferencesDialog::ShowVerifyError jumps to index 1, so a page put in front of DIZIDOVIONS
    // would need a change there too.
    SetupGeneral();
    SetupDizidovions(aDialog);
    SetupDownloads();
    SetupBackup();
    SetupAbout();
    SetupButtons();
    // Added after tabWidget, so it sits below the pages and stays in view whichever page is open.
    bottomLayout->addWidget(widget);
    verticalLayout->addWidget(frameBottom);

    // Each call puts its second widget right after its first, so the calls form a chain and must
    // stay in this order. The widgets need to be in the same window by now, which is why this
    // follows the Setup calls.
    QWidget::setTabOrder(tabWidget, comboBoxCacheInterval);
    QWidget::setTabOrder(comboBoxCacheInterval, comboBoxLocales);
    QWidget::setTabOrder(comboBoxLocales, pushButtonExit);
    QWidget::setTabOrder(pushButtonExit, pushButtonStore);
    QWidget::setTabOrder(pushButtonStore, lineEditPort);
    QWidget::setTabOrder(lineEditPort, pushButtonTest);
    QWidget::setTabOrder(pushButtonTest, pushButtonCacheBrowse);

    // The pages above were added with empty titles and their labels and buttons without text, so
    // the texts come last, once the widgets exist.
    retranslateUi(aDialog);
    tabWidget->setCurrentIndex(0);
}

// Fills the grid row by row: start on boot, logging, the log and cache buttons, the two combo
// rows, alerts, the update interval, and in row 6 a spacer that takes the height left over.
void PreferencesDialogForm::SetupGeneral()
{
    tabGeneral = Make<QWidget>("tabGeneral", tabWidget);
    tabGeneral->setFont(Arial(14, false));
    auto* grid = MakeLayout<QGridLayout>("gridLayout_10", tabGeneral, 16, 20, 16, 9);

    auto* frameStartOnBoot = Make<QFrame>("frameStartOnBoot", tabGeneral);
    frameStartOnBoot->setMinimumSize(700, 20);
    frameStartOnBoot->setStyleSheet(QStringLiteral("#frameStartOnBoot { margin-bottom: 2px; }"));
    auto* bootGrid = MakeLayout<QGridLayout>("gridLayout_2", frameStartOnBoot, 0, 0, 0, 0, 0);
    checkBoxStartOnBoot = Make<QCheckBox>("checkBoxStartOnBoot", frameStartOnBoot);
    checkBoxStartOnBoot->setChecked(true);
    checkBoxStartOnBoot->setFocusPolicy(Qt::ClickFocus);
    bootGrid->addWidget(checkBoxStartOnBoot, 0, 0);
    bootGrid->addItem(HorizontalSpacer(), 0, 1);
    // Spans three columns so that its 700 pixel minimum width is not forced on column 0 alone,
    // where the narrower frames sit.
    grid->addWidget(frameStartOnBoot, 0, 0, 1, 3);

    frameEnableLogging = Make<QFrame>("frameEnableLogging", tabGeneral);
    frameEnableLogging->setMinimumWidth(500);
    auto* loggingLayout = MakeLayout<QVBoxLayout>("verticalLayout_16", frameEnableLogging, 0, 0, 9, 0, 7);
    checkBoxEnableLogging_Max = Make<QCheckBox>("checkBoxEnableLogging_Max", frameEnableLogging);
    checkBoxEnableLogging_Max->setMinimumHeight(17);
    loggingLayout->addWidget(checkBoxEnableLogging_Max);
    grid->addWidget(frameEnableLogging, 1, 0);

    frameLogsFolder = Make<QFrame>("frameLogsFolder", tabGeneral);
    frameLogsFolder->setMinimumWidth(700);
    auto* logsRow = MakeLayout<QHBoxLayout>("horizontalLayout_4", frameLogsFolder, 0, 6, 0, 6);
    pushButtonLogsFolder = Make<QPushButton>("pushButtonLogsFolder", frameLogsFolder);
    pushButtonClearCache = Make<QPushButton>("pushButtonClearCache", frameLogsFolder);
    pushButtonUploadLogs = Make<QPushButton>("pushButtonUploadLogs", frameLogsFolder);
    // NoFocus leaves the keyboard focus where it was when one of these is clicked, and Tab passes
    // over them.
    for (QPushButton* button : {pushButtonLogsFolder, pushButtonClearCache, pushButtonUploadLogs}) {
        button->setFocusPolicy(Qt::NoFocus);
        button->setMinimumHeight(30);
        logsRow->addWidget(button);
    }
    frameLogMarker = Make<QFrame>("frameLogMarker", frameLogsFolder);
    frameLogMarker->setMinimumSize(16, 16);
    frameLogMarker->setStyleSheet(QStringLiteral(
        "QFrame { border: none; background-color: #ffffff; background-image: url(:/images/Icon_device_connected.png);"
        " background-position: center; background-repeat: no-repeat; }"));
    // The frame owns this empty layout, so the pointer is not needed again.
    auto* markerLayout = MakeLayout<QVBoxLayout>("verticalLayout_6", frameLogMarker, 15, 0, 0, 0, 6);
    Q_UNUSED(markerLayout)
    logsRow->addWidget(frameLogMarker);
    // Starts without text. PreferencesDialog::SetNoInternetState writes a red message here and
    // hides the marker beside it.
    labelUploadLogs = Make<QLabel>("labelUploadLogs", frameLogsFolder);
    labelUploadLogs->setLineWidth(0);
    logsRow->addWidget(labelUploadLogs);
    logsRow->addItem(HorizontalSpacer());
    grid->addWidget(frameLogsFolder, 2, 0, 1, 2);

    auto* frameComboboxes = Make<QFrame>("frameComboboxes", tabGeneral);
    auto* combos = MakeLayout<QVBoxLayout>("verticalLayout_10", frameComboboxes, 0, 7, 0, 0, 18);
    auto* countryFrame = Make<QFrame>("countryFrame", frameComboboxes);
    auto* countryRow = MakeLayout<QHBoxLayout>("horizontalLayout_3", countryFrame, 0, 0, 0, 0);
    label_10 = Make<QLabel>("label_10", countryFrame);
    label_10->setTextFormat(Qt::PlainText);
    label_10->setTextInteractionFlags(Qt::NoTextInteraction);
    comboBoxLocales = Make<QComboBox>("comboBoxLocales", countryFrame);
    comboBoxLocales->setFocusPolicy(Qt::WheelFocus);
    countryRow->addWidget(label_10);
    countryRow->addWidget(comboBoxLocales);
    countryRow->addItem(HorizontalSpacer());
    combos->addWidget(countryFrame);
    auto* frameGraphicsMode = Make<QFrame>("frameGraphicsMode", frameComboboxes);
    auto* graphicsRow = MakeLayout<QHBoxLayout>("horizontalLayout_22", frameGraphicsMode, 0, 0, 0, 0);
    labelGraphicsMode = Make<QLabel>("labelGraphicsMode", frameGraphicsMode);
    comboBoxGraphicsMode = Make<QComboBox>("comboBoxGraphicsMode", frameGraphicsMode);
    graphicsRow->addWidget(labelGraphicsMode);
    graphicsRow->addWidget(comboBoxGraphicsMode);
    graphicsRow->addItem(HorizontalSpacer());
    combos->addWidget(frameGraphicsMode);
    grid->addWidget(frameComboboxes, 3, 0);

    frameTellUpdates = Make<QFrame>("frameTellUpdates", tabGeneral);
    auto* tellGrid = MakeLayout<QGridLayout>("gridLayout_3", frameTellUpdates, 0, 0, 0, 0);
    checkBoxEnableAlerts = Make<QCheckBox>("checkBoxEnableAlerts", frameTellUpdates);
    checkBoxEnableAlerts->setChecked(true);
    checkBoxEnableAlerts->setFocusPolicy(Qt::ClickFocus);
    tellGrid->addWidget(checkBoxEnableAlerts, 0, 0);
    tellGrid->addItem(HorizontalSpacer(), 0, 1);
    grid->addWidget(frameTellUpdates, 4, 0, 1, 4);

    auto* frameUpdates = Make<QFrame>("frameUpdates", tabGeneral);
    auto* updatesRow = MakeLayout<QHBoxLayout>("horizontalLayout_12", frameUpdates, 0, 0, 0, 0);
    labelCheckforUpdates = Make<QLabel>("labelCheckforUpdates", frameUpdates);
    comboBoxCacheInterval = Make<QComboBox>("comboBoxCacheInterval", frameUpdates);
    updatesRow->addWidget(labelCheckforUpdates);
    updatesRow->addWidget(comboBoxCacheInterval);
    updatesRow->addItem(HorizontalSpacer());
    grid->addWidget(frameUpdates, 5, 0);
    grid->addItem(VerticalSpacer(), 6, 0);
    tabWidget->addTab(tabGeneral, QString());
}

// Lays out the proxy page in seven grid rows: title, radio buttons, login, host and port, two
// spacer frames, and the test button with its marker. The dialog is passed in just as the parent
// of the button group. Which fields show for a method is decided in the radio slots of
// PreferencesDialog, not here.
void PreferencesDialogForm::SetupDizidovions(QDialog* aDialog)
{
    tabDizidovions = Make<QWidget>("tabDizidovions", tabWidget);
    tabDizidovions->setFont(Arial(14, false));
    gridLayout_11 = MakeLayout<QGridLayout>("gridLayout_11", tabDizidovions, 16, 20, 16, 9, 0);

    internetAccess = Make<QLabel>("internetAccess", tabDizidovions);
    internetAccess->setStyleSheet(QStringLiteral("font: bold 14px \"Arial\"; color: #424542; padding-top: -3px;"));
    gridLayout_11->addWidget(internetAccess, 0, 0);

    frameRadioButtons = Make<QFrame>("frameRadioButtons", tabDizidovions);
    frameRadioButtons->setMinimumHeight(58);
    verticalLayout_4 = MakeLayout<QVBoxLayout>("verticalLayout_4", frameRadioButtons, 0, 8, 0, 0, 0);
    // Takes the frame and button pointers by reference, so a call fills the members directly. aTop
    // is the gap above the row: 0 for the first radio button, 8 for the two after it.
    const auto radioRow = [this](QFrame*& aFrame, const char* aFrameName, const char* aLayoutName, int aTop,
                                 QRadioButton*& aButton, const char* aButtonName) {
        aFrame = Make<QFrame>(aFrameName, frameRadioButtons);
        auto* row = MakeLayout<QHBoxLayout>(aLayoutName, aFrame, 0, aTop, 0, 0, 0);
        aButton = Make<QRadioButton>(aButtonName, aFrame);
        aButton->setMinimumHeight(14);
        aButton->setFocusPolicy(Qt::NoFocus);
        row->addWidget(aButton);
        verticalLayout_4->addWidget(aFrame);
    };
    radioRow(frame01, "frame01", "horizontalLayout_11", 0, radioButtonDirect, "radioButtonDirect");
    radioRow(frame02, "frame02", "horizontalLayout_13", 8, radioButtonSystemSettings, "radioButtonSystemSettings");
    radioRow(frame03, "frame03", "horizontalLayout_14", 8, radioButtonManual, "radioButtonManual");
    radioButtonDirect->setChecked(true);
    // By themselves, radio buttons are exclusive just among siblings, and each of these sits in a
    // frame of its own. Without the group, more than one could be checked at a time.
    buttonGroup = new QButtonGroup(aDialog);
    buttonGroup->setObjectName(QStringLiteral("buttonGroup"));
    buttonGroup->setExclusive(true);
    buttonGroup->addButton(radioButtonDirect);
    buttonGroup->addButton(radioButtonSystemSettings);
    buttonGroup->addButton(radioButtonManual);
    gridLayout_11->addWidget(frameRadioButtons, 1, 0);

    frameProxyPassword = Make<QFrame>("frameProxyPassword", tabDizidovions);
    frameProxyPassword->setMinimumSize(708, 46);
    // The left margin of 20 indents the login rows under the radio buttons, in line with the proxy
    // row below, which uses the same 20.
    auto* passwordRows = MakeLayout<QVBoxLayout>("verticalLayout_5", frameProxyPassword, 20, 10, 0, 0, 10);
    // The row layout is made without a parent, since aParent already has aRows as its layout;
    // addLayout then hands it over. The label and edit are parented to aParent, as layouts do not
    // own widgets.
    const auto editRow = [](QFrame* aParent, QVBoxLayout* aRows, const char* aRowName, QLabel*& aLabel,
                            const char* aLabelName, QLineEdit*& aEdit, const char* aEditName) {
        auto* row = new QHBoxLayout;
        row->setObjectName(QLatin1String(aRowName));
        row->setSpacing(6);
        aLabel = Make<QLabel>(aLabelName, aParent);
        aLabel->setMinimumHeight(18);
        aEdit = Make<QLineEdit>(aEditName, aParent);
        aEdit->setMinimumHeight(18);
        row->addWidget(aLabel);
        row->addWidget(aEdit);
        aRows->addLayout(row);
    };
    editRow(frameProxyPassword, passwordRows, "horizontalLayout_19", labelUsername, "labelUsername", lineUsernameEdit,
            "lineUsernameEdit");
    editRow(frameProxyPassword, passwordRows, "horizontalLayout_20", labelPassword, "labelPassword", linePasswordEdit,
            "linePasswordEdit");
    labelPassword->setMinimumWidth(labelUsername->sizeHint().width());
    gridLayout_11->addWidget(frameProxyPassword, 2, 0);

    frameProxyManual = Make<QFrame>("frameProxyManual", tabDizidovions);
    frameProxyManual->setMinimumSize(708, 20);
    horizontalLayout_5 = MakeLayout<QHBoxLayout>("horizontalLayout_5", frameProxyManual, 20, 0, 0, 0, 6);
    labelProxy = Make<QLabel>("labelProxy", frameProxyManual);
    labelProxy->setMinimumHeight(18);
    lineEditHostname = Make<QLineEdit>("lineEditHostname", frameProxyManual);
    // Host and port start disabled, in keeping with the direct method checked above;
    // PreferencesDialog::onManual enables them.
    lineEditHostname->setEnabled(false);
    lineEditHostname->setMinimumHeight(18);
    lineEditHostname->setFocusPolicy(Qt::StrongFocus);
    labelPort = Make<QLabel>("labelPort", frameProxyManual);
    labelPort->setMinimumHeight(18);
    lineEditPort = Make<QLineEdit>("lineEditPort", frameProxyManual);
    lineEditPort->setEnabled(false);
    lineEditPort->setMaximumWidth(40);
    // Five characters are enough for 65535 but also admit 99999, so the length does not replace
    // the range check in PreferencesDialog::StartDizidovionTest.
    lineEditPort->setMaxLength(5);
    lineEditPort->setMinimumHeight(18);
    // A braced list in a range for needs one element type, so the labels and edits are cast to
    // QWidget pointers.
    for (QWidget* item : {static_cast<QWidget*>(labelProxy), static_cast<QWidget*>(lineEditHostname),
                          static_cast<QWidget*>(labelPort), static_cast<QWidget*>(lineEditPort)})
        horizontalLayout_5->addWidget(item);
    gridLayout_11->addWidget(frameProxyManual, 3, 0);

    // An empty frame whose layout margins of 30 and 12 hold open at least 42 pixels above the test
    // button. The next frame has no margins and asks for no height.
    frameFlashEditBox_Spacer = Make<QFrame>("frameFlashEditBox_Spacer", tabDizidovions);
    MakeLayout<QVBoxLayout>("verticalLayout_11", frameFlashEditBox_Spacer, 0, 30, 0, 12);
    gridLayout_11->addWidget(frameFlashEditBox_Spacer, 4, 0);
    frameFlashPort_Spacer = Make<QFrame>("frameFlashPort_Spacer", tabDizidovions);
    MakeLayout<QVBoxLayout>("verticalLayout_12", frameFlashPort_Spacer, 0, 0, 0, 0);
    gridLayout_11->addWidget(frameFlashPort_Spacer, 5, 0);

    frameVerifyDizidovion = Make<QFrame>("frameVerifyDizidovion", tabDizidovions);
    frameVerifyDizidovion->setMinimumHeight(30);
    auto* verifyRow = MakeLayout<QHBoxLayout>("horizontalLayout_7", frameVerifyDizidovion, 0, 0, 0, 0);
    pushButtonTest = Make<QPushButton>("pushButtonTest", frameVerifyDizidovion);
    pushButtonTest->setMinimumHeight(30);
    pushButtonTest->setMaximumHeight(30);
    pushButtonTest->setFont(Arial(12, true));
    pushButtonTest->setFocusPolicy(Qt::NoFocus);
    // The picture set here is a starting value: PreferencesDialog::SetDizidovionMarker replaces
    // the whole style sheet when a test result is shown.
    frameMarker = Make<QFrame>("frameMarker", frameVerifyDizidovion);
    frameMarker->setMinimumSize(16, 16);
    frameMarker->setStyleSheet(QStringLiteral(
        "QFrame { border: none; background-image: url(:/images/Icon_device_connected.png);"
        " background-position: center; background-repeat: no-repeat; }"));
    verifyRow->addWidget(pushButtonTest);
    verifyRow->addWidget(frameMarker);
    verifyRow->addItem(HorizontalSpacer());
    gridLayout_11->addWidget(frameVerifyDizidovion, 6, 0);
    tabWidget->addTab(tabDizidovions, QString());
}

// Stacks the page in frames, one per concern, so that a group can be disabled as a unit.
// PreferencesDialog::EnableApplicationRestartOptions does this with frameCache01, frameCacheFolder
// and frameCacheEmpty while the application is busy.
void PreferencesDialogForm::SetupDownloads()
{
    tabCache = Make<QWidget>("tabCache", tabWidget);
    tabCache->setFont(Arial(14, false));
    verticalLayout_9 = MakeLayout<QVBoxLayout>("verticalLayout_9", tabCache, 16, 20, 16, 20);

    frameCache01 = Make<QFrame>("frameCache01", tabCache);
    auto* cacheGrid = MakeLayout<QGridLayout>("gridLayout_5", frameCache01, 0, 0, 0, 0);
    checkBoxCacheEnabled = Make<QCheckBox>("checkBoxCacheEnabled", frameCache01);
    checkBoxCacheEnabled->setChecked(true);
    checkBoxCacheEnabled->setFocusPolicy(Qt::ClickFocus);
    cacheGrid->addWidget(checkBoxCacheEnabled, 0, 0);
    cacheGrid->addItem(HorizontalSpacer(), 0, 1);
    verticalLayout_9->addWidget(frameCache01);

    frameAutoDownload = Make<QFrame>("frameAutoDownload", tabCache);
    auto* autoGrid = MakeLayout<QGridLayout>("gridLayout_9", frameAutoDownload, 0, 0, 0, 0);
    autoGrid->setHorizontalSpacing(15);
    autoGrid->setVerticalSpacing(0);
    checkBoxScheduleAutoDownloads = Make<QCheckBox>("checkBoxScheduleAutoDownloads", frameAutoDownload);
    autoGrid->addWidget(checkBoxScheduleAutoDownloads, 0, 0);
    frameUpdatesSchedule = Make<QFrame>("frameUpdatesSchedule", frameAutoDownload);
    auto* times = MakeLayout<QHBoxLayout>("horizontalLayout_15", frameUpdatesSchedule, 5, 0, 0, 0);
    timeEditStart = Make<QTimeEdit>("timeEditStart", frameUpdatesSchedule);
    timeEditEnd = Make<QTimeEdit>("timeEditEnd", frameUpdatesSchedule);
    // HH is the 24-hour form with a leading zero, so five past seven in the evening shows as
    // 19:05. Seconds are not shown.
    for (QTimeEdit* edit : {timeEditStart, timeEditEnd}) {
        edit->setFixedHeight(25);
        edit->setDisplayFormat(QStringLiteral("HH:mm"));
        times->addWidget(edit);
    }
    times->addItem(HorizontalSpacer());
    autoGrid->addWidget(frameUpdatesSchedule, 0, 1);
    verticalLayout_9->addWidget(frameAutoDownload);

    frameDisableAutoDownload = Make<QFrame>("frameDisableAutoDownload", tabCache);
    auto* disableGrid = MakeLayout<QGridLayout>("gridLayout_7", frameDisableAutoDownload, 0, 0, 0, 0);
    checkBoxDisableAutoDownload = Make<QCheckBox>("checkBoxDisableAutoDownload", frameDisableAutoDownload);
    disableGrid->addWidget(checkBoxDisableAutoDownload, 0, 0);
    frameInActivity = Make<QFrame>("frameInActivity", frameDisableAutoDownload);
    // The left margin of 20 sets this row in below the checkbox it belongs to, whose state helps
    // decide whether lineEditInActivity is enabled.
    auto* inactivityRow = MakeLayout<QHBoxLayout>("horizontalLayout_17", frameInActivity, 20, 6, 0, 0);
    labelDisableAuto = Make<QLabel>("labelDisableAuto", frameInActivity);
    labelDisableAuto->setMinimumWidth(160);
    labelDisableAuto->setMaximumHeight(30);
    // With wrapping on, a long text breaks into lines of at least 160 pixels instead of pushing
    // the edit to the right.
    labelDisableAuto->setWordWrap(true);
    labelDisableAuto->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lineEditInActivity = Make<QLineEdit>("lineEditInActivity", frameInActivity);
    lineEditInActivity->setFixedWidth(50);
    inactivityRow->addWidget(labelDisableAuto);
    inactivityRow->addWidget(lineEditInActivity);
    inactivityRow->addItem(HorizontalSpacer());
    disableGrid->addWidget(frameInActivity, 1, 0);
    verticalLayout_9->addWidget(frameDisableAutoDownload);

    frameCacheFolder = Make<QFrame>("frameCacheFolder", tabCache);
    frameCacheFolder->setFixedHeight(30);
    auto* folderRow = MakeLayout<QHBoxLayout>("horizontalLayout_10", frameCacheFolder, 0, 0, 0, 0, 15);
    frameCacheFolder01 = Make<QFrame>("frameCacheFolder01", frameCacheFolder);
    frameCacheFolder01->setFixedHeight(24);
    auto* folderInner = MakeLayout<QHBoxLayout>("horizontalLayout_21", frameCacheFolder01, 0, 3, 0, 3);
    labelCacheFolder = Make<QLabel>("labelCacheFolder", frameCacheFolder01);
    labelCacheFolder->setMinimumHeight(22);
    lineEditCacheFolder = Make<QLineEdit>("lineEditCacheFolder", frameCacheFolder01);
    lineEditCacheFolder->setMinimumSize(400, 20);
    lineEditCacheFolder->setFocusPolicy(Qt::StrongFocus);
    folderInner->addWidget(labelCacheFolder);
    folderInner->addWidget(lineEditCacheFolder);
    folderRow->addWidget(frameCacheFolder01);
    pushButtonCacheBrowse = Make<QPushButton>("pushButtonCacheBrowse", frameCacheFolder);
    pushButtonCacheBrowse->setFixedHeight(30);
    pushButtonCacheBrowse->setFont(Arial(12, true));
    // A click on the button does not by itself take the focus from lineEditCacheFolder.
    pushButtonCacheBrowse->setFocusPolicy(Qt::NoFocus);
    folderRow->addWidget(pushButtonCacheBrowse);
    verticalLayout_9->addWidget(frameCacheFolder);

    frameCacheEmpty = Make<QFrame>("frameCacheEmpty", tabCache);
    frameCacheEmpty->setFixedHeight(30);
    auto* emptyRow = MakeLayout<QHBoxLayout>("horizontalLayout_18", frameCacheEmpty, 0, 0, 0, 0);
    pushButtonCacheEmpty = Make<QPushButton>("pushButtonCacheEmpty", frameCacheEmpty);
    pushButtonCacheEmpty->setFixedHeight(30);
    pushButtonCacheEmpty->setFont(Arial(12, true));
    pushButtonCacheEmpty->setFocusPolicy(Qt::NoFocus);
    emptyRow->addWidget(pushButtonCacheEmpty);
    emptyRow->addItem(HorizontalSpacer());
    verticalLayout_9->addWidget(frameCacheEmpty);
    // Stands directly in the page, outside frameCacheEmpty, so it is not greyed when that frame is
    // disabled.
    labelCacheClear = Make<QLabel>("labelCacheClear", tabCache);
    labelCacheClear->setMaximumHeight(30);
    labelCacheClear->setWordWrap(true);
    labelCacheClear->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    verticalLayout_9->addWidget(labelCacheClear);

    frameCache02 = Make<QFrame>("frameCache02", tabCache);
    auto* sleepGrid = MakeLayout<QGridLayout>("gridLayout_4", frameCache02, 0, 0, 0, 0);
    checkBoxPreventSleep = Make<QCheckBox>("checkBoxPreventSleep", frameCache02);
    checkBoxPreventSleep->setChecked(true);
    checkBoxPreventSleep->setFocusPolicy(Qt::ClickFocus);
    // A widget's own sheet takes precedence over those of its ancestors, so this colour replaces
    // the #262626 that WindowSheet gives the checkboxes of the pages.
    checkBoxPreventSleep->setStyleSheet(QStringLiteral("color: #454545;"));
    sleepGrid->addWidget(checkBoxPreventSleep, 0, 0);
    sleepGrid->addItem(HorizontalSpacer(), 0, 1);
    verticalLayout_9->addWidget(frameCache02);
    // Takes the remaining height; without it the frames would be spread over the page.
    verticalLayout_9->addItem(VerticalSpacer());
    tabWidget->addTab(tabCache, QString());
}
