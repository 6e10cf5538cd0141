/*
 * Asks whether to leave the program and remembers a wish not to be asked again. The constructor
 * builds the form, reads the preference that fits the manager's state and picks the page; the
 * owner is expected to look at ShowMessage() before showing the dialog. A click on the exit button
 * runs onClose(), which uses the page chosen back then to find the key to write, and then emits
 * exitApp(). The page index thus links reading and writing: page 0 goes with the installing key,
 * page 1 with the information key.
 */
#include "ExitMessageDialog.h"

#include "CaretakerManager.h"
#include "DialogStyles.h"
#include "IniFile.h"
#include "Log.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
// The two keys are separate, so turning off the message for one situation leaves it on for the
// other.
const QString kGroup = QStringLiteral("Notifications");
const QString kInstallingKey = QStringLiteral("ExitMessageInstalling");
const QString kInformationKey = QStringLiteral("ExitMessageInformation");
} // namespace

// Holds plain pointers to the widgets. The widgets belong to their Qt parents, so deleting the
// form does not delete them.
struct ExitMessageDialog::Form
{
    QFrame* frameTop;
    QLabel* label;
    QStackedWidget* stackedWidget;
    QWidget* pageInstalling;
    QLabel* labelInstalling;
    QWidget* pageInformation;
    QLabel* labelInformation;
    QCheckBox* checkBoxNoWarning;
    QFrame* frameBottom;
    QPushButton* pushButtonCancel;
    QPushButton* pushButtonClose;

    // Creates the widgets and layouts without any translated text; RetranslateUi() has to follow
    // before the dialog is readable. The object names matter, as the style sheets select
    // "frameTop" and "frameBottom" by name.
    void setupUi(QDialog* aDialog)
    {
        aDialog->setObjectName(QStringLiteral("ExitMessageDialog"));
        aDialog->resize(338, 190);
        auto* layout = new QVBoxLayout(aDialog);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);

        frameTop = new QFrame(aDialog);
        frameTop->setObjectName(QStringLiteral("frameTop"));
        frameTop->setStyleSheet(DialogStyles::TitleBarSheet());
        auto* topLayout = new QHBoxLayout(frameTop);
        label = new QLabel(frameTop);
        label->setObjectName(QStringLiteral("label"));
        QFont titleFont = label->font();
        titleFont.setPointSize(12);
        label->setFont(titleFont);
        label->setStyleSheet(QStringLiteral("color: white;"));
        topLayout->addWidget(label);
        layout->addWidget(frameTop);

        QFont textFont = aDialog->font();
        textFont.setPointSize(10);
        stackedWidget = new QStackedWidget(aDialog);
        stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
        // Created without a parent; addWidget() on the stacked widget below takes ownership of
        // both pages.
        pageInstalling = new QWidget;
        pageInstalling->setObjectName(QStringLiteral("pageInstalling"));
        labelInstalling = new QLabel(pageInstalling);
        labelInstalling->setObjectName(QStringLiteral("labelInstalling"));
        labelInstalling->setWordWrap(true);
        labelInstalling->setFont(textFont);
        (new QVBoxLayout(pageInstalling))->addWidget(labelInstalling);
        pageInformation = new QWidget;
        pageInformation->setObjectName(QStringLiteral("pageInformation"));
        labelInformation = new QLabel(pageInformation);
        labelInformation->setObjectName(QStringLiteral("labelInformation"));
        labelInformation->setWordWrap(true);
        labelInformation->setFont(textFont);
        (new QVBoxLayout(pageInformation))->addWidget(labelInformation);
        // The order of these two calls fixes the page numbers: installing is 0, information is 1.
        // The constructor and onClose() rely on them.
        stackedWidget->addWidget(pageInstalling);
        stackedWidget->addWidget(pageInformation);
        // The stretch factor 1 gives spare height to the text page, so the title bar, check box
        // and button row keep their own height.
        layout->addWidget(stackedWidget, 1);

        checkBoxNoWarning = new QCheckBox(aDialog);
        checkBoxNoWarning->setObjectName(QStringLiteral("checkBoxNoWarning"));
        layout->addWidget(checkBoxNoWarning);

        frameBottom = new QFrame(aDialog);
        frameBottom->setObjectName(QStringLiteral("frameBottom"));
        frameBottom->setStyleSheet(QStringLiteral(
            "QFrame#frameBottom { border-width: 6px; border-image: url(:/images/backgrounds/BottomAreaStyle.png) 6 6 "
            "6 6 stretch stretch; }"));
        auto* bottomLayout = new QHBoxLayout(frameBottom);
        bottomLayout->addStretch();
        pushButtonCancel = new QPushButton(frameBottom);
        pushButtonCancel->setObjectName(QStringLiteral("pushButtonCancel"));
        // Cancel takes the keyboard focus by Tab only; a mouse click on it does not move the focus
        // there.
        pushButtonCancel->setFocusPolicy(Qt::TabFocus);
        pushButtonCancel->setStyleSheet(
            QStringLiteral("QPushButton { border-image: url(:/images/backgrounds/BlueButton.png); color: white; "
                           "padding: 4px 12px; }"));
        pushButtonClose = new QPushButton(frameBottom);
        pushButtonClose->setObjectName(QStringLiteral("pushButtonClose"));
        pushButtonClose->setStyleSheet(
            QStringLiteral("QPushButton { border-image: url(:/images/backgrounds/BlueButtonArrow.png); color: white; "
                           "padding: 4px 18px 4px 12px; }"));
        bottomLayout->addWidget(pushButtonCancel);
        bottomLayout->addWidget(pushButtonClose);
        layout->addWidget(frameBottom);

        stackedWidget->setCurrentIndex(1);
    }
};

// Decides once, at construction, whether the message is wanted and which page it has. A later
// change of the manager's state does not alter the dialog.
ExitMessageDialog::ExitMessageDialog(CaretakerManager* aManager, QWidget* aParent)
    : RoundDialog(false, false, true, aParent)
    , ui(new Form)
    , iManager(aManager)
{
    ui->setupUi(this);
    RetranslateUi();
    // Without a manager there are no preferences to read: iShowMessage stays false and the buttons
    // stay unconnected.
    if (!iManager)
        return;
    // Only the state BusyInstalling selects the installing key and page; every other state gets
    // the information page.
    const bool installing = iManager->State() == BusyInstalling;
    QString value;
    iManager->Preferences().GetKeyValue(kGroup, installing ? kInstallingKey : kInformationKey, value);
    iShowMessage = IniFile::ToBool(value);
    if (!iShowMessage)
        return;
    connect(ui->pushButtonClose, &QPushButton::clicked, this, &ExitMessageDialog::onClose);
    // Goes straight to the base class signal, so cancelling saves nothing, even with the box
    // ticked.
    connect(ui->pushButtonCancel, &QPushButton::clicked, this, &RoundDialog::closeDialog);
    // A ticked box means "stop showing", the reverse of the stored value, so it starts clear
    // whenever the message is still on.
    ui->checkBoxNoWarning->setChecked(false);
    if (installing) {
        ui->stackedWidget->setCurrentIndex(0);
        ui->labelInstalling->setText(
            tr("Q-Deck Toolbox is currently installing new items. Please don't disconnect your Q-Deck memory card or "
               "exit Q-Deck Toolbox until installation is complete."));
    } else {
        ui->stackedWidget->setCurrentIndex(1);
        ui->labelInformation->setText(
            tr("Q-Deck Toolbox helps you manage the contents and services for your Q-Deck memory card. Are you sure "
               "you want to exit Q-Deck Toolbox?"));
    }
    ui->labelInformation->adjustSize();
    // Replaces the 338 by 190 size from setupUi() by the one the layout asks for, now that the
    // texts are in place.
    adjustSize();
}

ExitMessageDialog::~ExitMessageDialog()
{
    // Frees only the struct; the widgets go with the dialog in the base class destructor.
    delete ui;
}

// Sets the texts of both pages, whichever is current. The constructor calls it before reading the
// preference, so a dialog that is not to be shown has its texts as well.
void ExitMessageDialog::RetranslateUi()
{
    setWindowTitle(tr("Rovanta Dizidov"));
    ui->label->setText(tr("Q-Deck Toolbox"));
    ui->labelInstalling->setText(
        tr("Q-Deck Toolbox is currently installing new items. Please don't disconnect your Q-Deck memory card or "
           "exit Q-Deck Toolbox until installation is complete."));
    ui->labelInformation->setText(
        tr("Q-Deck Toolbox helps you manage the contents and services for your Q-Deck memory card. Are you sure you "
           "want to exit Q-Deck Toolbox?"));
    ui->checkBoxNoWarning->setText(tr("Don't show this message anymore."));
    ui->pushButtonCancel->setText(tr("Cancel"));
    ui->pushButtonClose->setText(tr("Exit"));
}

void ExitMessageDialog::onClose()
{
    // The dialog disappears first, so it is no longer on screen while the preference is written
    // and the slots of exitApp() run.
    hide();
    if (ui->checkBoxNoWarning->isChecked() && iManager) {
        // The key comes from the page shown, not from the manager's present state: if an
        // installation ended while the dialog was open on page 0, the answer is still stored under
        // the installing key the user was asked about.
        const QString key = ui->stackedWidget->currentIndex() == 1 ? kInformationKey : kInstallingKey;
        // A handle of its own on the preferences file: written at once.
        IniFile preferences(iManager->Preferences());
        preferences.SetKeyValue(kGroup, key, IniFile::ToString(false));
        // Keeps ShowMessage() in step with the value just stored.
        iShowMessage = false;
    }
    // Emitted with or without the tick; the box affects later exits, not this one.
    emit exitApp();
}
