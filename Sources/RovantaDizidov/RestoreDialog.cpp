/*
 * Builds the restore prompt in the constructor and then sizes it to its texts. FitGeometry finds
 * the widgets again by the object names given here, so names and lookups must change together. The
 * height grows from the inside out: the wrapped texts are measured, their sum gives the frame's
 * height, and header, spacing and margins turn that into the dialog's. The buttons and the link
 * are connected last and only pass signals on.
 */
#include "RestoreDialog.h"

#include "DialogStyles.h"
#include "Log.h"
#include "MakerNames.h"
#include "UIHelpers.h"

#include <QAction>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {
// The context is spelled out because a free function has no tr(); without a translation the
// English text comes back.
QString Tr(const char* aText)
{
    return QCoreApplication::translate("RestoreDialog", aText);
}

// A size of 0 or less keeps the default point size: the title and the buttons pass -1, the message
// labels 12.
QFont Arial(int aPointSize, bool aBold)
{
    QFont font(QStringLiteral("Arial"));
    if (aPointSize > 0)
        font.setPointSize(aPointSize);
    font.setBold(aBold);
    return font;
}

// The name is the handle by which FitGeometry finds the label. The format is set before the text,
// so a PlainText label does not read its text as markup.
QLabel* MessageLabel(const char* aName, const QString& aText, Qt::TextFormat aFormat, QWidget* aParent)
{
    auto* label = new QLabel(aParent);
    label->setObjectName(QLatin1String(aName));
    label->setFont(Arial(12, false));
    label->setScaledContents(true);
    label->setTextFormat(aFormat);
    label->setWordWrap(true);
    label->setText(aText);
    return label;
}

// Opens html, body and p. The constructor appends the translated text, which opens an a and a
// span, and then a tail that closes all five, so the three parts must keep the same nesting.
const char* const kCareHead =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
    "<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">\np, li { white-space: pre-wrap; }\n"
    "</style></head><body style=\" font-family:'Arial'; font-size:12pt; font-weight:400; font-style:normal;\">\n"
    "<p style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0;"
    " text-indent:0px;\">";
} // namespace

// The flags given to RoundDialog mean no fade when the pointer leaves, no close after a fade, and
// a dialog that can be dragged.
RestoreDialog::RestoreDialog(const QString& aDate, QWidget* aParent)
    : RoundDialog(false, false, true, aParent)
    , iDate(aDate)
{
    setObjectName(QStringLiteral("RestoreDialog"));
    setEnabled(true);
    setWindowTitle(QStringLiteral("Rovanta Dizidov"));
    setWindowIcon(QIcon(QStringLiteral(":/images/VorlixLogo.png")));
    resize(547, 387);
    setMinimumWidth(547);
    setStyleSheet(QStringLiteral("background-color: rgb(255, 255, 255);"));
    auto* preferences = new QAction(this);
    preferences->setObjectName(QStringLiteral("actionPreferences"));
    preferences->setCheckable(true);
    preferences->setMenuRole(QAction::PreferencesRole);
    preferences->setText(Tr("Preferences"));

    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout_2"));
    layout->setSpacing(0);
    layout->setContentsMargins(10, 10, 6, 0);

    auto* frameTop = new QFrame(this);
    frameTop->setObjectName(QStringLiteral("frameTop"));
    frameTop->setFrameShape(QFrame::NoFrame);
    frameTop->setFrameShadow(QFrame::Plain);
    auto* topRow = new QHBoxLayout(frameTop);
    topRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    topRow->setSpacing(0);
    topRow->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(Tr("Restore SD card"), frameTop);
    title->setObjectName(QStringLiteral("label"));
    title->setFont(Arial(-1, true));
    title->setStyleSheet(QStringLiteral("color: #424542; font-size: 18px; font-weight: bold;"));
    title->setTextFormat(Qt::PlainText);
    title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    title->setIndent(0);
    title->setTextInteractionFlags(Qt::NoTextInteraction);
    title->setFrameShape(QFrame::NoFrame);
    title->setLineWidth(0);
    topRow->addWidget(title);
    topRow->addItem(new QSpacerItem(389, 17, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layout->addWidget(frameTop);

    auto* greenLine = new QFrame(this);
    greenLine->setObjectName(QStringLiteral("greenLine"));
    greenLine->setFrameShape(QFrame::HLine);
    greenLine->setFrameShadow(QFrame::Plain);
    greenLine->setLineWidth(2);
    greenLine->setMinimumHeight(2);
    greenLine->setMaximumSize(9999999, 2);
    greenLine->setStyleSheet(QStringLiteral("color: #BDD731;"));
    layout->addWidget(greenLine);

    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setEnabled(true);
    // 531 plus the dialog layout's side margins of 10 and 6 makes 547, the dialog's own minimum
    // width.
    frame->setMinimumWidth(531);
    frame->setFont(Arial(12, true));
    frame->setMouseTracking(true);
    frame->setFrameShape(QFrame::NoFrame);
    frame->setLineWidth(1);
    frame->setStyleSheet(QStringLiteral("QCheckBox { color: #454545; }\n")
                         + DialogStyles::ButtonSheet(QString(), QStringLiteral("pushButtonRestore"), 16, 30,
                                                     QStringLiteral("SecondaryButton"), QStringLiteral("SecondaryButton")));
    auto* body = new QVBoxLayout(frame);
    body->setObjectName(QStringLiteral("verticalLayout"));
    body->setSpacing(10);
    body->setContentsMargins(0, 10, 0, 0);
    layout->addWidget(frame);

    body->addWidget(MessageLabel("updatelink",
                                 Tr("The memory card has become corrupted. You can use a backup to restore the memory "
                                    "card, or you can let brisk Media-System try to recover the memory card."),
                                 Qt::AutoText, frame));
    // The date comes from the device: inserted as it came, shown as plain text.
    QString backup = Tr("There is a backup on your computer from %BACKUPTIMESTAMP%. We recommend that you restore this "
                        "backup. Click the [Restore] button to start the restore process. Note: You may lose "
                        "information and apps you installed on this memory card after the backup was created.");
    // Done after the translation, so a translated text must keep the mark or the date is not
    // shown. Unlike arg(), replace() leaves other percent signs alone.
    backup.replace(QStringLiteral("%BACKUPTIMESTAMP%"), aDate, Qt::CaseSensitive);
    body->addWidget(MessageLabel("label_BackupMessage", backup, Qt::PlainText, frame));
    body->addWidget(MessageLabel("label_Cancel",
                                 Tr("You can also click the [Cancel] button to end this task. If you do this the memory "
                                    "card will not be updated. Remove the memory card and insert it in the brisk "
                                    "Media-System memory card slot. Some of the data on the memory card might not be "
                                    "accessible. The brisk Media-System will try to recover the memory card."),
                                 Qt::AutoText, frame));
    const QString careText =
        Tr("If the problem persists, contact <a href=\"https://www.vorlix.com/support/\"><span style=\" "
           "text-decoration: underline; color:#0000ff;\">Customer Care");
    auto* care = MessageLabel("label_CustomerCare",
                              QLatin1String(kCareHead) + careText + QStringLiteral("</span></a></p></body></html>"),
                              Qt::RichText, frame);
    // With this off, QLabel emits linkActivated on a click instead of opening the address, and the
    // connection below passes it on as linkClicked.
    care->setOpenExternalLinks(false);
    care->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    body->addWidget(care);
    // Takes up spare height above the buttons. FitGeometry looks for it as the first spacer item
    // directly in this layout.
    body->addItem(new QSpacerItem(531, 1, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto* buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    buttons->setSpacing(10);
    QMargins margins = buttons->contentsMargins();
    margins.setRight(10);
    buttons->setContentsMargins(margins);
    buttons->addItem(new QSpacerItem(289, 30, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* cancel = new QPushButton(Tr("Cancel"), frame);
    cancel->setObjectName(QStringLiteral("pushButtonCancel"));
    cancel->setMinimumSize(101, 30);
    cancel->setMaximumHeight(30);
    auto* restoreButton = new QPushButton(Tr("Restore"), frame);
    restoreButton->setObjectName(QStringLiteral("pushButtonRestore"));
    restoreButton->setMinimumSize(131, 30);
    restoreButton->setStyleSheet(QString());
    restoreButton->setAutoDefault(false);
    // Enter or Return in the dialog clicks the default button, here Restore, although neither
    // button can take the focus.
    restoreButton->setDefault(true);
    for (QPushButton* button : {cancel, restoreButton}) {
        button->setFont(Arial(-1, true));
        button->setFocusPolicy(Qt::NoFocus);
        button->setFlat(true);
        buttons->addWidget(button);
    }
    body->addLayout(buttons);
    auto* tail = new QWidget(frame);
    tail->setObjectName(QStringLiteral("widget"));
    body->addWidget(tail);

    // Runs after the last widget is in place, because it uses the widgets it looks up without a
    // null check.
    FitGeometry();
    connect(restoreButton, &QPushButton::clicked, this, &RestoreDialog::restore);
    connect(cancel, &QPushButton::clicked, this, &RestoreDialog::closeDialog);
    connect(care, &QLabel::linkActivated, this, &RestoreDialog::linkClicked);
}

// Only the width is fixed for good. The height given is an interim size: adjustSize() ends by
// resizing the label to its size hint. FitGeometry therefore adds up its own measured heights and
// does not read them back from the labels.
void RestoreDialog::FitLabel(QLabel* aLabel, int aWidth, int aHeight)
{
    if (!aLabel)
        return;
    aLabel->setFixedWidth(aWidth);
    aLabel->resize(aWidth, aHeight);
    aLabel->ensurePolished();
    aLabel->updateGeometry();
    aLabel->repaint();
    aLabel->adjustSize();
}

// Adds the title's size hint, the row's spacing and the margins of the frame itself, which are not
// those of its layout. With spacing and margins at 0, a hint of 22 gives 22.
int RestoreDialog::CalculateHeaderFrameHeight()
{
    auto* frameTop = findChild<QFrame*>(QStringLiteral("frameTop"));
    auto* title = findChild<QLabel*>(QStringLiteral("label"));
    const QMargins margins = frameTop->contentsMargins();
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "CalculateHeaderFrameHeight"),
                QStringLiteral("frameTop margins:Left %1, Top %2, Right %3, Bottom %4  ")
                    .arg(margins.left())
                    .arg(margins.top())
                    .arg(margins.right())
                    .arg(margins.bottom()));
    const int height = title->sizeHint().height() + frameTop->layout()->spacing() + margins.top() + margins.bottom();
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "CalculateHeaderFrameHeight"), QStringLiteral("height %1").arg(height));
    return height;
}

// Works in two passes. The first estimates the frame's height from the measured texts and fixes
// it, so that the layouts can be activated; the second corrects the estimate by the places the
// layout gave the spacer and the Cancel button. Only then is the dialog's height fixed.
void RestoreDialog::FitGeometry()
{
    const QByteArray name = Log::ClassFunction(this, "RestoreDialog");
    const char* function = name.constData();
    auto* frame = findChild<QFrame*>(QStringLiteral("frame"));
    auto* frameTop = findChild<QFrame*>(QStringLiteral("frameTop"));
    auto* title = findChild<QLabel*>(QStringLiteral("label"));
    auto* cancel = findChild<QPushButton*>(QStringLiteral("pushButtonCancel"));
    auto* care = findChild<QLabel*>(QStringLiteral("label_CustomerCare"));
    auto* body = qobject_cast<QVBoxLayout*>(frame->layout());
    QSpacerItem* spacer = nullptr;
    // spacerItem() is null for widgets and nested layouts. The labels fill indexes 0 to 3, so the
    // loop stops at 4; the spacer beside the buttons lies in a nested layout.
    for (int i = 0; i < body->count() && !spacer; ++i)
        spacer = body->itemAt(i)->spacerItem();

    const QSize hint = sizeHint();
    const QMargins outer = layout()->contentsMargins();
    RD_TRACE_AS(function, QStringLiteral("Restore Dialog margins left:%1 right:%2").arg(outer.left()).arg(outer.right()));
    // With a hint of 547 and margins of 10 and 6 the frame is 531 wide; the body's side margins
    // are 0, so the texts wrap at 531 as well.
    const int frameWidth = hint.width() - outer.left() - outer.right();
    RD_TRACE_AS(function, QStringLiteral("frame width = %1").arg(frameWidth));
    const QMargins inner = body->contentsMargins();
    const int textWidth = frameWidth - inner.left() - inner.right();

    int labelsHeight = 0;
    // The first strings must match the names given to MessageLabel. The customer-care label is not
    // in the list, since its HTML has to become plain text before it is measured.
    const QList<QPair<const char*, const char*>> labels = {{"updatelink", "Update link height :%1 "},
                                                           {"label_BackupMessage", "label_BackupMessage link height :%1 "},
                                                           {"label_Cancel", "label_Cancel link height :%1 "}};
    for (const auto& entry : labels) {
        auto* label = findChild<QLabel*>(QLatin1String(entry.first));
        const QFontMetrics metrics(label->font());
        if (qstrcmp(entry.first, "label_Cancel") == 0)
            RD_TRACE_AS(function, QStringLiteral("Cancel font metrics av char width = %1, av char height = %2")
                                      .arg(metrics.averageCharWidth())
                                      .arg(metrics.height()));
        const QRect r = UIHelpers::TextBoundingRect(label->text(), metrics, textWidth, true);
        // QRect's bottom() is top + height - 1, so the 1 is added back: a top of 0 and a bottom of
        // 44 are 45 pixels.
        const int height = r.bottom() - r.top() + 1;
        FitLabel(label, r.right() - r.left() + 1, height);
        RD_TRACE_AS(function, QString::fromLatin1(entry.second).arg(height));
        labelsHeight += height;
    }
    // The label's text is a whole HTML page; measuring that string would count the tags, so the
    // document reduces it to the visible words.
    QTextDocument document;
    document.setHtml(care->text());
    const QString plain = document.toPlainText();
    const QFontMetrics careMetrics(care->font());
    const int plainWidth = careMetrics.boundingRect(plain.trimmed()).width();
    // A short text is measured at its own width, a longer one wraps: with 531 available, 400 stays
    // 400 and 700 becomes 531.
    const int careWidth = qMin(textWidth, plainWidth);
    RD_TRACE_AS(function, QStringLiteral("Customer care label metrics width:%1, Msg text Width %2, Width = %3 ")
                              .arg(textWidth)
                              .arg(plainWidth)
                              .arg(careWidth));
    RD_TRACE_AS(function, QStringLiteral("Customer care font metrics av char width = %1, av char height = %2")
                              .arg(careMetrics.averageCharWidth())
                              .arg(careMetrics.height()));
    const QRect careRect = UIHelpers::TextBoundingRect(plain, careMetrics, careWidth, true);
    const int careHeight = careRect.bottom() - careRect.top() + 1;
    FitLabel(care, textWidth, careHeight);
    RD_TRACE_AS(function, QStringLiteral("label_CustomerCare link height :%1 ").arg(careHeight));
    labelsHeight += careHeight;

    frameTop->setFixedWidth(hint.width());
    title->adjustSize();
    frameTop->adjustSize();

    const int labelCount = frame->findChildren<QLabel*>().size();
    const int spacing = body->spacing();
    const int spacerHeight = spacer ? spacer->sizeHint().height() : 0;
    RD_TRACE_AS(function, QStringLiteral("labels height %1, frame spacing %2, Vertical spacer height %3")
                              .arg(labelsHeight)
                              .arg(spacing)
                              .arg(spacerHeight));
    // The title is not inside the frame, so labelCount is 4. With labels of 200 in total: 200 + 4
    // * 10 + 1 for the spacer + 10 for the top margin + 30 for the button gives 281.
    int frameHeight = labelsHeight + spacing * labelCount + spacerHeight + inner.top() + inner.bottom() + cancel->height();
    frame->setFixedWidth(frameWidth);
    frame->setFixedHeight(frameHeight);
    frame->adjustSize();
    // Lay the dialog out at that height before measuring the frame's items.
    layout()->activate();
    body->activate();
    if (spacer) {
        const QRect s = spacer->geometry();
        // Top minus bottom is 1 minus the height, so all but one pixel of the stretched spacer
        // comes off: a spacer from 240 to 259 changes the height by -19.
        frameHeight += s.top() - s.bottom();
    }
    // Adds the distance from the customer-care text to the button as laid out: a bottom of 239 and
    // a top of 270 add 31. Both are children of the frame, so their coordinates compare directly.
    frameHeight += cancel->geometry().top() - care->geometry().bottom();
    frame->setFixedHeight(frameHeight);
    frame->adjustSize();

    const int header = CalculateHeaderFrameHeight();
    const int dialogHeight = header + frameHeight + layout()->spacing() + outer.top() + outer.bottom();
    RD_TRACE_AS(function, QStringLiteral("frame height = %1 + HeaderFrameHeight = %2 + layout spacing = %3 + Top margin = "
                                         "%4 + Bottom Margin = %5 + Restore dialog height = %6")
                              .arg(frameHeight)
                              .arg(header)
                              .arg(layout()->spacing())
                              .arg(outer.top())
                              .arg(outer.bottom())
                              .arg(dialogHeight));
    // From here on the height cannot change, so the adjustSize() below can only affect the width.
    setFixedHeight(dialogHeight);
    resize(hint.width(), dialogHeight);
    adjustSize();
}
