#include "RestoreDialog.h"

#include "MakerNames.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QString Tr(const char* aText)
{
    return QCoreApplication::translate("RestoreDialog", aText);
}

QLabel* MessageLabel(const char* aName, const QString& aText, Qt::TextFormat aFormat, QWidget* aParent)
{
    auto* label = new QLabel(aParent);
    label->setObjectName(QLatin1String(aName));
    label->setTextFormat(aFormat);
    label->setWordWrap(true);
    label->setText(aText);
    return label;
}
} // namespace

RestoreDialog::RestoreDialog(const QString& aDate, QWidget* aParent)
    : RoundDialog(false, false, true, aParent)
    , iDate(aDate)
{
    setObjectName(QStringLiteral("RestoreDialog"));
    setWindowTitle(QStringLiteral("Rovanta Dizidov"));
    setMinimumWidth(547);
    resize(547, 387);
    setStyleSheet(QStringLiteral("background-color: rgb(255, 255, 255);"));

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(10, 10, 6, 0);

    auto* title = MessageLabel("label", Tr("Restore SD card"), Qt::PlainText, this);
    title->setStyleSheet(QStringLiteral("color: #424542; font-size: 18px; font-weight: bold;"));
    layout->addWidget(title);

    auto* greenLine = new QFrame(this);
    greenLine->setObjectName(QStringLiteral("greenLine"));
    greenLine->setFrameShape(QFrame::HLine);
    greenLine->setFixedHeight(2);
    greenLine->setStyleSheet(QStringLiteral("color: #BDD731;"));
    layout->addWidget(greenLine);

    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("frame"));
    auto* body = new QVBoxLayout(frame);
    body->setSpacing(10);
    body->setContentsMargins(0, 10, 0, 0);
    layout->addWidget(frame);

    body->addWidget(MessageLabel("updatelink",
                                 Tr("The memory card has become corrupted. You can use a backup to restore the memory "
                                    "card, or you can let brisk Media-System try to recover the memory card."),
                                 Qt::PlainText, frame));
    // The date comes from the device: shown as plain text.
    QString backup = Tr("There is a backup on your computer from %BACKUPTIMESTAMP%. We recommend that you restore this "
                        "backup. Click the [Restore] button to start the restore process. Note: You may lose "
                        "information and apps you installed on this memory card after the backup was created.");
    backup.replace(QStringLiteral("%BACKUPTIMESTAMP%"), aDate, Qt::CaseSensitive);
    body->addWidget(MessageLabel("label_BackupMessage", backup, Qt::PlainText, frame));
    body->addWidget(MessageLabel("label_Cancel",
                                 Tr("You can also click the [Cancel] button to end this task. If you do this the memory "
                                    "card will not be updated. Remove the memory card and insert it in the brisk "
                                    "Media-System memory card slot. Some of the data on the memory card might not be "
                                    "accessible. The brisk Media-System will try to recover the memory card."),
                                 Qt::PlainText, frame));
    const QString supportUrl = QStringLiteral("https://www.%1/support/").arg(QLatin1String(RVL_GLOBALS::gMakerDomain));
    const QString careText =
        Tr("If the problem persists, contact <a href=\"%1\"><span style=\" text-decoration: underline; "
           "color:#0000ff;\">Customer Care")
            .arg(supportUrl);
    auto* care = MessageLabel("label_CustomerCare",
                              QStringLiteral("<html><body style=\" font-family:'Arial'; font-size:12pt;\"><p>")
                                  + careText + QStringLiteral("</span></a></p></body></html>"),
                              Qt::RichText, frame);
    care->setOpenExternalLinks(false);
    care->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    connect(care, &QLabel::linkActivated, this, &RestoreDialog::linkClicked);
    body->addWidget(care);
    body->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    auto* cancel = new QPushButton(Tr("Cancel"), frame);
    cancel->setObjectName(QStringLiteral("pushButtonCancel"));
    cancel->setMinimumSize(101, 30);
    cancel->setFocusPolicy(Qt::NoFocus);
    auto* restoreButton = new QPushButton(Tr("Restore"), frame);
    restoreButton->setObjectName(QStringLiteral("pushButtonRestore"));
    restoreButton->setMinimumSize(131, 30);
    restoreButton->setFocusPolicy(Qt::NoFocus);
    restoreButton->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(restoreButton);
    body->addLayout(buttons);

    connect(restoreButton, &QPushButton::clicked, this, &RestoreDialog::restore);
    connect(cancel, &QPushButton::clicked, this, &RestoreDialog::closeDialog);
}
