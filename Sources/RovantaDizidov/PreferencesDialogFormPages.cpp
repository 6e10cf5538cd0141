/*
 * Builds the backup page, the about page and the bottom button row of the settings dialog, and
 * writes the texts for all five tabs. The Setup methods create named widgets through Make, store
 * them in the struct's members and add their pages with empty titles. retranslateUi then fills in
 * titles and texts, looking each string up through Tr, so it can run again after a translator
 * changes without rebuilding a widget. It depends on the widgets and tabs being in place, and it
 * overwrites some values that the user or other code may have set.
 */
#include "PreferencesDialogForm.h"

#include "MakerNames.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QTabWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {
// The lookup happens at the moment of the call, so the result must not be cached across a language
// change. With no matching translation, Qt hands back the source text itself, which is why the
// English strings double as keys: rewording one detaches its existing translations.
QString Tr(const char* aText)
{
    return QCoreApplication::translate("PreferencesDialog", aText);
}

// The parent passed here owns the new widget and deletes it, so callers keep a plain pointer. The
// object name is what findChild and "#name" style sheet selectors match, so renaming one can break
// code or styles that go by name.
template <class Widget>
Widget* Make(const char* aName, QWidget* aParent)
{
    auto* widget = new Widget(aParent);
    widget->setObjectName(QLatin1String(aName));
    return widget;
}

QFont Arial(int aPointSize, bool aBold)
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(aPointSize);
    font.setBold(aBold);
    return font;
}

// Ends with a semicolon so that further declarations can be appended, as label_4 does with its
// padding.
const char* const kTitleStyle = "font: bold 12px \"Arial\"; color: #424542;";

// The path must bring its own leading slash, because nothing is put between domain and path:
// "/gpl/" lands directly behind the domain.
QString MakerUrl(const char* aPath)
{
    return QStringLiteral("https://www.%1%2").arg(QLatin1String(RVL_GLOBALS::gMakerDomain), QLatin1String(aPath));
}

// Both values are placed in one arg call, so a percent sequence inside the URL, such as an encoded
// "%20", is not taken for a placeholder. They go in as HTML without escaping, so a literal
// ampersand or angle bracket in the text has to arrive already escaped.
QString Link(const QString& aUrl, const QString& aText)
{
    return QStringLiteral("<a href=\"%1\"><span style=\" font-family:'Arial'; font-size:12px;"
                          " text-decoration: underline; color:#0000ff;\">%2</span></a>")
        .arg(aUrl, aText);
}

// Leaves the html and body elements open; whoever starts a text with this head must close them at
// the end.
const char* const kRichTextHead =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
    "<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">\n"
    "p, li { white-space: pre-wrap; }\n"
    "</style></head><body style=\" font-family:'Arial'; font-size:12px; font-weight:400; font-style:normal;\">\n";
// Opens a paragraph without closing it, so each use needs its own closing tag.
const char* const kParagraph = "<p style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px;"
                               " -qt-block-indent:0; text-indent:0px;\">";
} // namespace

// Joins head, three link paragraphs, an empty paragraph as a blank line, and a closing sentence
// whose last piece also ends body and html. That sentence is put together from separately
// translated parts, and the blanks around " and " belong to the translated string: a translation
// that drops them makes the words run into the links. The links use MakerUrl, apart from the Qt
// and OpenSSL ones, which are complete addresses.
QString PreferencesDialogForm::FormLegalText()
{
    const QString p = QLatin1String(kParagraph);
    return QLatin1String(kRichTextHead) + p
           + Link(MakerUrl("/gpl/"), Tr("Vorlix software that fall under open source licenses")) + QStringLiteral("</p>\n")
           + p + Link(MakerUrl("/legal/?Page=Eula"), Tr("End User Licence Agreement")) + QStringLiteral("</p>\n") + p
           + Link(MakerUrl("/legal/privacy/"), Tr("Privacy Policy")) + QStringLiteral("</p>\n")
           + QStringLiteral("<p style=\"-qt-paragraph-type:empty; margin-top:0px; margin-bottom:0px; margin-left:0px;"
                            " margin-right:0px; -qt-block-indent:0; text-indent:0px;\"><br /></p>\n")
           + p + Tr("Rovanta Dizidov is built using ")
           + Link(QStringLiteral("https://www.qt.io/"), Tr("Qt Open Source edition")) + Tr(" and ")
           + Link(QStringLiteral("https://www.openssl.org/"), QStringLiteral("OpenSSL")) + QStringLiteral(".</p></body></html>");
}

// Places everything at fixed coordinates instead of using a page layout, so a text that grows in
// translation does not push its neighbours down. label_7, for example, starts at 150 and is 71
// high, which leaves it the rows up to 220 before label_11 begins at 230; longer text is cut off.
void PreferencesDialogForm::SetupBackup()
{
    tabBackup = Make<QWidget>("tabBackup", tabWidget);
    tabBackup->setFont(Arial(14, false));
    label_4 = Make<QLabel>("label_4", tabBackup);
    label_4->setGeometry(10, 20, 151, 16);
    label_4->setStyleSheet(QLatin1String(kTitleStyle) + QStringLiteral(" padding-top: -3px;"));
    // Takes the row and button pointers by reference, so the assignments inside land in the
    // struct's members. With the layout margins at zero, the button gets the full 21 pixels of its
    // row.
    const auto optionRow = [this](QWidget*& aRow, const char* aRowName, const QRect& aPlace, QRadioButton*& aButton,
                                  const char* aButtonName) {
        aRow = Make<QWidget>(aRowName, tabBackup);
        aRow->setGeometry(aPlace);
        auto* layout = new QHBoxLayout(aRow);
        layout->setContentsMargins(0, 0, 0, 0);
        aButton = Make<QRadioButton>(aButtonName, aRow);
        layout->addWidget(aButton);
    };
    optionRow(horizontalLayoutWidget, "horizontalLayoutWidget", QRect(10, 49, 591, 21), radioButtonBackupLimit,
              "radioButtonBackupLimit");
    optionRow(horizontalLayoutWidget_2, "horizontalLayoutWidget_2", QRect(9, 69, 591, 21), radioButtonAlways,
              "radioButtonAlways");
    optionRow(horizontalLayoutWidget_3, "horizontalLayoutWidget_3", QRect(9, 89, 591, 21), radioButtonNever,
              "radioButtonNever");
    // Three rows of their own: one exclusive choice all the same.
    auto* backupGroup = new QButtonGroup(tabBackup);
    backupGroup->setObjectName(QStringLiteral("backupButtonGroup"));
    // Qt makes radio buttons exclude one another by themselves only when they share a parent. Each
    // of these has its own row widget as parent, so without the group all three could be checked
    // at once.
    for (QRadioButton* button : {radioButtonBackupLimit, radioButtonAlways, radioButtonNever})
        backupGroup->addButton(button);
    verticalLayoutWidget = Make<QWidget>("verticalLayoutWidget", tabBackup);
    verticalLayoutWidget->setGeometry(10, 50, 591, 61);
    // This widget spans 50 to 110 and the rows span 49 to 109, so they overlap. Being created
    // later, it would lie on top and catch the clicks meant for the radio buttons; lowering it
    // puts it behind them.
    verticalLayoutWidget->lower();
    label_6 = Make<QLabel>("label_6", tabBackup);
    label_6->setGeometry(10, 140, 661, 20);
    label_6->setStyleSheet(QLatin1String(kTitleStyle));
    label_7 = Make<QLabel>("label_7", tabBackup);
    label_7->setGeometry(10, 150, 661, 71);
    label_7->setWordWrap(true);
    label_11 = Make<QLabel>("label_11", tabBackup);
    label_11->setGeometry(10, 230, 661, 16);
    label_11->setStyleSheet(QLatin1String(kTitleStyle));
    label_12 = Make<QLabel>("label_12", tabBackup);
    label_12->setGeometry(10, 250, 631, 61);
    label_12->setWordWrap(true);
    // The title stays empty until retranslateUi finds the page with indexOf and names it.
    tabWidget->addTab(tabBackup, QString());
}

// Stacks the page from top to bottom in one vertical layout, so the order of the addWidget and
// addItem calls is the order on screen.
void PreferencesDialogForm::SetupAbout()
{
    tabAbout = Make<QWidget>("tabAbout", tabWidget);
    tabAbout->setFont(Arial(14, false));
    verticalLayout_7 = new QVBoxLayout(tabAbout);
    verticalLayout_7->setObjectName(QStringLiteral("verticalLayout_7"));
    verticalLayout_7->setContentsMargins(16, 20, 16, 20);
    labelText = Make<QLabel>("labelText", tabAbout);
    labelText->setTextFormat(Qt::RichText);
    labelText->setWordWrap(true);
    labelText->setMargin(0);
    verticalLayout_7->addWidget(labelText);
    verticalLayout_7->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));
    labelCurrentVersion = Make<QLabel>("labelCurrentVersion", tabAbout);
    labelCurrentVersion->setWordWrap(true);
    labelCurrentVersion->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    verticalLayout_7->addWidget(labelCurrentVersion);
    frameBoxBeta = Make<QFrame>("frameBoxBeta", tabAbout);
    auto* betaGrid = new QGridLayout(frameBoxBeta);
    betaGrid->setObjectName(QStringLiteral("gridLayout_6"));
    betaGrid->setContentsMargins(0, 0, 0, 0);
    checkBoxBeta = Make<QCheckBox>("checkBoxBeta", frameBoxBeta);
    // The box can take focus by a click but is skipped when the user moves through the page with
    // the Tab key.
    checkBoxBeta->setFocusPolicy(Qt::ClickFocus);
    betaGrid->addWidget(checkBoxBeta, 0, 0);
    betaGrid->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 1);
    verticalLayout_7->addWidget(frameBoxBeta);
    label_betamessage = Make<QLabel>("label_betamessage", tabAbout);
    label_betamessage->setWordWrap(true);
    // Set directly and not through Tr; retranslateUi does not touch this label, so the text is the
    // same in every language.
    label_betamessage->setText(QStringLiteral("If you no longer want to use the Beta version, you can download the current "
                                              "released version from our website."));
    verticalLayout_7->addWidget(label_betamessage);
    notProductionEnvironment = Make<QLabel>("notProductionEnvironment", tabAbout);
    notProductionEnvironment->setStyleSheet(QStringLiteral("color: #aa0000;"));
    notProductionEnvironment->setTextFormat(Qt::PlainText);
    verticalLayout_7->addWidget(notProductionEnvironment);
    verticalLayout_7->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));
    frameLegal = Make<QFrame>("frameLegal", tabAbout);
    frameLegal->setMaximumWidth(706);
    auto* legalLayout = new QVBoxLayout(frameLegal);
    legalLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    legalLayout->setContentsMargins(0, 3, 20, 3);
    labelLegal = Make<QLabel>("labelLegal", frameLegal);
    labelLegal->setStyleSheet(QStringLiteral("font: bold 12px \"Arial\"; color: #424542; padding: 0px;"));
    labelLegal->setTextFormat(Qt::RichText);
    labelLegal->setWordWrap(true);
    labelLegal->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    labelLegal->setFocusPolicy(Qt::ClickFocus);
    labelLegal->setLineWidth(1);
    // A click on a link does not open a browser by itself. The label emits linkActivated with the
    // address instead, and a slot connected to that signal has to act on it. The interaction flag
    // below is what makes the links clickable.
    labelLegal->setOpenExternalLinks(false);
    labelLegal->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    legalLayout->addWidget(labelLegal);
    verticalLayout_7->addWidget(frameLegal);
    tabWidget->addTab(tabAbout, QString());
}

void PreferencesDialogForm::SetupButtons()
{
    widget = Make<QWidget>("widget", frameBottom);
    auto* row = new QHBoxLayout(widget);
    row->setObjectName(QStringLiteral("horizontalLayout"));
    row->setSpacing(20);
    row->setContentsMargins(0, 20, 0, 0);
    // Takes up all spare width to the left, which keeps the two buttons at the right edge.
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    pushButtonExit = Make<QPushButton>("pushButtonExit", widget);
    pushButtonStore = Make<QPushButton>("pushButtonStore", widget);
    // The order in this list is the order on screen, left to right.
    for (QPushButton* button : {pushButtonExit, pushButtonStore}) {
        // Minimum and maximum height are both 30, so the height is fixed, while the width starts
        // at 60 and can grow with a longer translated caption.
        button->setMinimumSize(60, 30);
        button->setMaximumHeight(30);
        button->setFont(Arial(12, true));
        // Clicking a button leaves the keyboard focus where it was, so a line edit being typed in
        // does not lose focus, and does not emit editingFinished, just because a button was
        // pressed.
        button->setFocusPolicy(Qt::NoFocus);
        button->setFlat(true);
        row->addWidget(button);
    }
    pushButtonStore->setAutoDefault(false);
    // As the dialog's default button it is pressed by the Enter key, unless a focused auto-default
    // button or another widget takes the key first.
    pushButtonStore->setDefault(true);
}

// Runs after all pages are built and can be repeated. It does more than swap captions: it resets
// the interval list, the folder field, the version label and two style sheets, so values shown in
// them have to be applied again afterwards.
void PreferencesDialogForm::retranslateUi(QDialog* aDialog)
{
    aDialog->setWindowTitle(QStringLiteral("Rovanta Dizidov"));
    label->setText(Tr("SETTINGS"));

    checkBoxStartOnBoot->setText(Tr("Start Rovanta Dizidov when the computer starts (recommended)"));
    checkBoxEnableLogging_Max->setText(Tr("Enable detailed log files for Rovanta Dizidov"));
    pushButtonLogsFolder->setText(Tr("Go to Logs"));
    pushButtonClearCache->setText(Tr("Clear Cache"));
    pushButtonUploadLogs->setText(Tr("Upload Logs"));
    labelUploadLogs->setText(Tr("Uploads logs details"));
    label_10->setText(Tr("Country:"));
    labelGraphicsMode->setText(Tr("Graphics mode:"));
    checkBoxEnableAlerts->setText(Tr("Tell me when updates are available (recommended)"));
    labelCheckforUpdates->setText(Tr("Check for available updates:"));
    // Without clearing first, a second run would add four more entries. Clearing also drops the
    // selection, and the refilled list starts again at its first entry; both steps can emit index
    // change signals to connected slots.
    comboBoxCacheInterval->clear();
    // The position carries the meaning whatever the language: 0 is every day, 1 every week, 2
    // every month, 3 only at start-up. Reordering the entries changes what a stored index stands
    // for.
    comboBoxCacheInterval->insertItems(0, {Tr("Every day"), Tr("Every week"), Tr("Every month"), Tr("Only at start-up")});
    tabWidget->setTabText(tabWidget->indexOf(tabGeneral), Tr("GENERAL"));

    // Removes any style sheet set on the page itself, so page styling applied by other code is
    // lost on each language change.
    tabDizidovions->setStyleSheet(QString());
    internetAccess->setText(Tr("Specify how Rovanta Dizidov accesses the internet:"));
    radioButtonDirect->setText(Tr("Direct connection to the internet (default)"));
    radioButtonSystemSettings->setText(Tr("Use System Settings"));
    radioButtonManual->setText(Tr("Manual proxy configuration:"));
    labelUsername->setText(Tr("Username:"));
    labelPassword->setText(Tr("Password:"));
    labelProxy->setText(Tr("Proxy:"));
    labelPort->setText(Tr("Port:"));
    pushButtonTest->setText(Tr("Verify connection"));
    tabWidget->setTabText(tabWidget->indexOf(tabDizidovions), Tr("DIZIDOVIONS"));

    checkBoxCacheEnabled->setText(Tr("Download updates on my computer (recommended)"));
    checkBoxScheduleAutoDownloads->setText(Tr("Automatically download updates between"));
    checkBoxDisableAutoDownload->setText(Tr("Disable the automatic downloads of updates after a period of inactivity"));
    labelDisableAuto->setText(Tr("Number of days of inactivity"));
    labelCacheFolder->setText(Tr("Download folder:"));
    lineEditCacheFolder->setText(QString());
    pushButtonCacheBrowse->setText(Tr("Browse"));
    pushButtonCacheEmpty->setText(Tr("Empty download folder"));
    labelCacheClear->setText(Tr("This can be useful to remove old and unused downloads from your computer."));
    checkBoxPreventSleep->setText(Tr("Prevent computer from turning itself off while downloading"));
    tabWidget->setTabText(tabWidget->indexOf(tabCache), Tr("DOWNLOADS"));

    label_4->setText(Tr("Backup/Restore Settings:"));
    radioButtonBackupLimit->setText(
        Tr("Create a backup, but install smaller updates directly on the memory card (recommended)."));
    radioButtonAlways->setText(Tr("Install all updates using a backup and copy the backup back to the memory card."));
    radioButtonNever->setText(Tr("Do not use a backup. Install all updates directly on the memory card."));
    label_6->setText(Tr("Information:"));
    label_7->setText(Tr("Updates can be made either directly to the memory card or to a backup stored on your computer. "
                        "Having a backup is safer, but first creating a backup, updating the backup then copying the "
                        "complete backup back to the memory card will take more time."));
    label_11->setText(Tr("Note:"));
    label_12->setText(Tr("To prevent corruption of the file system on the memory card, do not eject the memory card while "
                         "Rovanta Dizidov  is updating. Also, when Rovanta Dizidov Toolbox says the memory card is "
                         "up-to-date, please use safe-eject to remove the memory card from your computer."));
    // indexOf gives -1 when the page is not in the tab widget, for instance after removeTab, which
    // takes the tab away but leaves the page object alive. The labels above can still be set in
    // that case; only the tab title has nowhere to go.
    if (tabWidget->indexOf(tabBackup) >= 0)
        tabWidget->setTabText(tabWidget->indexOf(tabBackup), Tr("BACKUP"));

    labelText->setStyleSheet(QStringLiteral("QFrame { border-image: none; }"));
    labelText->setText(Tr("<p>&copy; Vorlix. All rights reserved.</p>"));
    // Writes the marker %CURRENTVERSION% literally, replacing any version number the label showed
    // before.
    labelCurrentVersion->setText(Tr("Rovanta Dizidov Version %CURRENTVERSION%"));
    checkBoxBeta->setText(Tr("Install Beta versions when available"));
    notProductionEnvironment->setText(Tr("Rovanta Dizidov is not pointing to Production"));
    notProductionEnvironment->setAccessibleName(QString());
    // The whole rich text is rebuilt here, since its link captions are translated while it is
    // being put together.
    labelLegal->setText(FormLegalText());
    tabWidget->setTabText(tabWidget->indexOf(tabAbout), Tr("ABOUT"));

    pushButtonExit->setText(Tr("Cancel"));
    pushButtonStore->setText(Tr("Save settings"));
}
