/*
 * Builds a small notice with a coloured title strip, a link label and a Close button, and turns
 * user actions into signals for the owner. The constructor creates the form, fills in the texts,
 * makes the connections and then starts the fading. SetNotificationText can be called later and
 * adapts the height to the new text.
 */
#include "MacNotificationDialog.h"

#include "DialogStyles.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

struct MacNotificationDialog::Form
{
    QFrame* frameTop;
    QLabel* label;
    QFrame* frame;
    QLabel* updatelink;
    QPushButton* pushButtonExit;

    void setupUi(QDialog* aDialog)
    {
        aDialog->setObjectName(QStringLiteral("MacNotificationDialog"));
        aDialog->resize(374, 89);
        // The selector names this dialog's object name, so the white background is not handed on
        // to the widgets inside it.
        aDialog->setStyleSheet(QStringLiteral("QDialog#MacNotificationDialog { background-color: white; }"));
        aDialog->setWindowIcon(QIcon(QStringLiteral(":/images/VorlixLogo.png")));
        auto* layout = new QVBoxLayout(aDialog);
        layout->setContentsMargins(0, 0, 0, 6);
        layout->setSpacing(4);

        frameTop = new QFrame(aDialog);
        frameTop->setObjectName(QStringLiteral("frameTop"));
        frameTop->setStyleSheet(DialogStyles::TitleBarSheet());
        auto* topLayout = new QHBoxLayout(frameTop);
        topLayout->setContentsMargins(8, 2, 8, 2);
        label = new QLabel(frameTop);
        label->setObjectName(QStringLiteral("label"));
        QFont titleFont = label->font();
        titleFont.setPointSize(12);
        label->setFont(titleFont);
        label->setStyleSheet(QStringLiteral("color: white;"));
        topLayout->addWidget(label);
        layout->addWidget(frameTop);

        frame = new QFrame(aDialog);
        frame->setObjectName(QStringLiteral("frame"));
        auto* frameLayout = new QHBoxLayout(frame);
        frameLayout->setContentsMargins(8, 0, 8, 0);
        updatelink = new QLabel(frame);
        updatelink->setObjectName(QStringLiteral("updatelink"));
        updatelink->setWordWrap(true);
        updatelink->setTextFormat(Qt::RichText);
        // Links can be reached with mouse and keyboard, but the text cannot be selected.
        updatelink->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        frameLayout->addWidget(updatelink, 1);
        pushButtonExit = new QPushButton(frame);
        pushButtonExit->setObjectName(QStringLiteral("pushButtonExit"));
        pushButtonExit->setStyleSheet(
            QStringLiteral("QPushButton { border-image: url(:/images/backgrounds/BlueButton.png); color: white; "
                           "padding: 4px 12px; }"));
        frameLayout->addWidget(pushButtonExit, 0, Qt::AlignBottom);
        layout->addWidget(frame, 1);
    }

    void retranslateUi(QDialog* aDialog)
    {
        aDialog->setWindowTitle(MacNotificationDialog::tr("Rovanta Dizidov"));
        label->setText(MacNotificationDialog::tr("Rovanta Dizidov"));
        updatelink->setText(MacNotificationDialog::tr("Lorem ipsum dolor sit amet, consectetur adipiscing elit."));
        pushButtonExit->setText(MacNotificationDialog::tr("Close"));
    }
};

MacNotificationDialog::MacNotificationDialog(QWidget* aParent)
    : RoundDialog(true, true, true, aParent)
    , ui(new Form)
{
    // The form's pointers have no starting values, so setupUi must run before anything else uses
    // them.
    ui->setupUi(this);
    ui->retranslateUi(this);
    setModal(false);
    connect(ui->updatelink, &QLabel::linkActivated, this, &MacNotificationDialog::onLinkActivated);
    // Joins the click to the closeDialog signal: the button closes nothing itself, it asks the
    // owner.
    connect(ui->pushButtonExit, &QPushButton::clicked, this, &RoundDialog::closeDialog);
    startAutoFade();
}

MacNotificationDialog::~MacNotificationDialog()
{
    delete ui;
}

QLabel* MacNotificationDialog::LinkLabel() const
{
    return ui->updatelink;
}

void MacNotificationDialog::SetNotificationText(const QString& aText)
{
    // The label's size hint is taken before and after the change, because the difference is what
    // the dialog's height has to follow.
    const QSize before = ui->updatelink->sizeHint();
    ui->updatelink->setText(aText);
    const QSize after = ui->updatelink->sizeHint();
    const bool wider = after.width() > before.width();
    const int taller = after.height() - before.height();
    // A text that is neither wider nor taller leaves the size alone, so a shorter text does not
    // shrink the dialog.
    if (!wider && taller < 1)
        return;
    // At unchanged width a gain of 15 or more is reduced by 10, a smaller one is used in full:
    // from 16 to 32 the label gains 16 and the dialog grows by 6, from 16 to 30 it grows by 14.
    const int grow = !wider && taller >= 15 ? taller - 10 : taller;
    resize(width(), height() + grow);
}

void MacNotificationDialog::onLinkActivated(const QString& aLink)
{
    // Hidden before the signal goes out, so the notice is off the screen while the receivers
    // handle the link.
    hide();
    emit linkClicked(aLink);
}

void MacNotificationDialog::onApplicationStateChanged(ApplicationState)
{
    // The new state itself does not matter, which is why the parameter has no name.
    emit closeDialog();
}
