/*
 * Builds a confirmation dialog in code and sizes it by hand to its message before showing it. The
 * constructor creates the widgets and layouts; ShowAndFixGeometry then has UpdateUI measure the
 * polished widgets, where CalculateCacheMessageHeight picks the text for iEmptyMode and fixes the
 * height of the message frame, and at last centres the dialog and runs it. The buttons end that
 * run through done. The right text is in place only after the measuring, so the dialog is to be
 * run through ShowAndFixGeometry and not by a bare exec.
 */
#include "CacheDeletionDialog.h"

#include "DialogStyles.h"
#include "Log.h"
#include "UIHelpers.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>

namespace {
QFont ArialFont(bool aBold)
{
    QFont font(QStringLiteral("Arial"));
    font.setBold(aBold);
    return font;
}

// Uses the class's tr, so that the text is looked up in the dialog's translation context although
// this is a free function.
QString EmptyModeText()
{
    return CacheDeletionDialog::tr("Emptying the folder while the automatic downloading of updates is switched on, may "
                                   "result in the updates being downloaded again at the next scheduled time");
}

QString ChangeModeText()
{
    return CacheDeletionDialog::tr("Changing the download folder while the automatic downloading of updates is switched "
                                   "on, may result in the updates being downloaded again at the next scheduled time");
}
} // namespace

CacheDeletionDialog::CacheDeletionDialog(bool aEmptyMode, QWidget* aParent)
    : RoundDialog(false, false, false, aParent)
    , iEmptyMode(aEmptyMode)
{
    setObjectName(QStringLiteral("CacheDeletionDialog"));
    // The width of 441 is the one UpdateUI starts from: less the 10 pixel margins on both sides it
    // leaves 421 for the message frame. The height is replaced after measuring.
    resize(441, 185);
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(12);
    setFont(font);
    setStyleSheet(QStringLiteral("background-color: rgb(255, 255, 255); border-width: 0px; border-image: none;"));

    gridLayout = new QGridLayout(this);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(0);
    gridLayout->setContentsMargins(10, 10, 10, 10);
    FrameCacheMessage = new QFrame(this);
    FrameCacheMessage->setObjectName(QStringLiteral("FrameCacheMessage"));
    gridLayout_2 = new QGridLayout(FrameCacheMessage);
    gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
    gridLayout_2->setContentsMargins(0, 0, 0, 0);
    gridLayout_2->setVerticalSpacing(2);
    labelCacheDeletion = new QLabel(FrameCacheMessage);
    labelCacheDeletion->setObjectName(QStringLiteral("labelCacheDeletion"));
    labelCacheDeletion->setMinimumHeight(30);
    labelCacheDeletion->setFont(ArialFont(true));
    labelCacheDeletion->setStyleSheet(QStringLiteral(
        "font: bold 18px \"Arial\"; color: #262626; background-color: transparent; border-image: none;"));
    gridLayout_2->addWidget(labelCacheDeletion, 0, 0);
    greenLine = new QFrame(FrameCacheMessage);
    greenLine->setObjectName(QStringLiteral("greenLine"));
    greenLine->setMinimumHeight(4);
    greenLine->setMaximumSize(9999999, 4);
    greenLine->setFrameShape(QFrame::HLine);
    greenLine->setFrameShadow(QFrame::Plain);
    greenLine->setLineWidth(4);
    greenLine->setStyleSheet(QStringLiteral("color: #BDD731;"));
    gridLayout_2->addWidget(greenLine, 1, 0);
    labelCacheMessage = new QLabel(FrameCacheMessage);
    labelCacheMessage->setObjectName(QStringLiteral("labelCacheMessage"));
    labelCacheMessage->setMinimumHeight(20);
    // Plain text keeps a translation from being read as rich text. The word wrap makes the height
    // depend on the width, which is why the width is settled before the text is measured.
    labelCacheMessage->setTextFormat(Qt::PlainText);
    labelCacheMessage->setWordWrap(true);
    labelCacheMessage->setStyleSheet(
        QStringLiteral("font: 12px \"Arial\"; color: #262626; background-color: transparent;"));
    gridLayout_2->addWidget(labelCacheMessage, 2, 0);
    checkBoxNoWarning = new QCheckBox(FrameCacheMessage);
    checkBoxNoWarning->setObjectName(QStringLiteral("checkBoxNoWarning"));
    checkBoxNoWarning->setMinimumHeight(15);
    checkBoxNoWarning->setFont(ArialFont(false));
    checkBoxNoWarning->setStyleSheet(
        QStringLiteral("font: 12px \"Arial\"; color: #262626; background-color: transparent;"));
    gridLayout_2->addWidget(checkBoxNoWarning, 3, 0);
    gridLayout->addWidget(FrameCacheMessage, 0, 0);

    widgetOk = new QWidget(this);
    widgetOk->setObjectName(QStringLiteral("widgetOk"));
    widgetOk->setFixedHeight(35);
    widgetOk->setStyleSheet(DialogStyles::ButtonSheet(QString(), QStringLiteral("pushButtonOK"), 12, 24,
                                                      QStringLiteral("SecondaryButtonDisabled"),
                                                      QStringLiteral("PrimaryButtonDisabled")));
    auto* row = new QHBoxLayout(widgetOk);
    row->setObjectName(QStringLiteral("horizontalLayout"));
    row->setSpacing(10);
    row->setContentsMargins(0, 10, 0, 0);
    row->addItem(new QSpacerItem(87, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    pushButtonCancel = new QPushButton(widgetOk);
    pushButtonCancel->setObjectName(QStringLiteral("pushButtonCancel"));
    pushButtonCancel->setFixedHeight(24);
    pushButtonCancel->setStyleSheet(QStringLiteral("QPushButton {}"));
    pushButtonOK = new QPushButton(widgetOk);
    pushButtonOK->setObjectName(QStringLiteral("pushButtonOK"));
    pushButtonOK->setMinimumWidth(80);
    pushButtonOK->setMaximumHeight(24);
    pushButtonOK->setAutoDefault(false);
    // The default button answers Enter, so the keyboard can confirm although NoFocus below keeps
    // both buttons from taking the focus.
    pushButtonOK->setDefault(true);
    for (QPushButton* button : {pushButtonCancel, pushButtonOK}) {
        button->setFont(ArialFont(true));
        button->setFocusPolicy(Qt::NoFocus);
        button->setFlat(true);
        row->addWidget(button);
    }
    gridLayout->addWidget(widgetOk, 1, 0);
    RetranslateUi();

    // setWindowFlags replaces all flags set before, and it hides a window that is already visible,
    // so it belongs here ahead of the first show.
    setWindowFlags(Qt::Dialog);
    SetFixGeometryOnResize(false);
    connect(pushButtonCancel, &QPushButton::clicked, this, &CacheDeletionDialog::onCancelDialog);
    connect(pushButtonOK, &QPushButton::clicked, this, &CacheDeletionDialog::onCloseDialog);
}

// The raw pointer members own nothing: each widget and layout has a Qt parent that deletes it.
CacheDeletionDialog::~CacheDeletionDialog() = default;

void CacheDeletionDialog::RetranslateUi()
{
    setWindowTitle(QStringLiteral("Rovanta Dizidov"));
    labelCacheDeletion->setText(tr("Confirm removal of downloaded data"));
    // The emptying text is set for both modes; CalculateCacheMessageHeight overwrites it with the
    // one for iEmptyMode before the dialog is shown.
    labelCacheMessage->setText(EmptyModeText());
    checkBoxNoWarning->setText(tr("Don't show this message anymore."));
    pushButtonCancel->setText(tr("Cancel"));
    pushButtonOK->setText(tr("Confirm"));
}

void CacheDeletionDialog::onCloseDialog()
{
    done(QDialog::Accepted);
}

void CacheDeletionDialog::onCancelDialog()
{
    done(QDialog::Rejected);
}

bool CacheDeletionDialog::ShowMessageAgain() const
{
    return !checkBoxNoWarning->isChecked();
}

// Fixes the message frame's height for a frame aWidth pixels wide and returns it. The heights of
// title, line, message and tick box are added to the margins and row gaps, so a widget added to
// the frame has to be added to this sum too. Returns 0 and changes nothing when the frame has no
// grid layout.
int CacheDeletionDialog::CalculateCacheMessageHeight(int aWidth)
{
    const QByteArray name = Log::ClassFunction(this, "CalculateCacheMessageHeight");
    const char* function = name.constData();
    auto* layout = qobject_cast<QGridLayout*>(FrameCacheMessage->layout());
    if (!layout)
        return 0;
    const QMargins margins = layout->contentsMargins();
    const int textWidth = aWidth - margins.left() - margins.right();
    RD_TRACE_AS(function, QStringLiteral("max width for text in dialog %1 excluding margins %2").arg(aWidth).arg(textWidth));
    labelCacheDeletion->adjustSize();
    // The title does not wrap, so a long translation widens the whole column: with 421 available
    // and a title of 450, the width becomes 453.
    const int width = qMax(textWidth, labelCacheDeletion->sizeHint().width() + 3);
    RD_TRACE_AS(function, QStringLiteral("max width for text in dialog %1").arg(width));
    // All four get the same fixed width before any height is read, because the height of wrapped
    // text follows from its width.
    for (QWidget* item : {static_cast<QWidget*>(labelCacheDeletion), static_cast<QWidget*>(labelCacheMessage),
                          static_cast<QWidget*>(checkBoxNoWarning), static_cast<QWidget*>(greenLine)}) {
        item->setFixedWidth(width);
        item->adjustSize();
    }
    int height = margins.top() + margins.bottom();
    RD_TRACE_AS(function, QStringLiteral("frame height + margins height %1").arg(height));
    height += labelCacheDeletion->sizeHint().height();
    RD_TRACE_AS(function, QStringLiteral("frame height + title height %1").arg(height));
    height += greenLine->sizeHint().height();
    RD_TRACE_AS(function, QStringLiteral("frame height + green line height %1").arg(height));

    const QString message = iEmptyMode ? EmptyModeText() : ChangeModeText();
    const QRect bounds = UIHelpers::TextBoundingRect(message, QFontMetrics(labelCacheMessage->font()), width,
                                                     labelCacheMessage->wordWrap());
    // QRect's right and bottom edges are inclusive, hence the 1: edges 0 and 399 make 400 pixels.
    const int boundWidth = bounds.right() - bounds.left() + 1;
    const int boundHeight = bounds.bottom() - bounds.top() + 1;
    RD_TRACE_AS(function, QStringLiteral("bounding width %1 height %2").arg(boundWidth).arg(boundHeight));
    RD_TRACE_AS(function, QStringLiteral("Text height %1").arg(boundHeight));
    // A measured text of 400 by 28 gives a minimum of 403 by 38. The sum below takes the larger of
    // this minimum height and the size hint's, so the 10 extra pixels are not lost from the frame.
    labelCacheMessage->setMinimumWidth(boundWidth + 3);
    labelCacheMessage->setMinimumHeight(boundHeight + 10);
    labelCacheMessage->setText(message);
    labelCacheMessage->resize(boundWidth, boundHeight);
    labelCacheMessage->adjustSize();
    // The label's minimum height counts too: the layout gives it at least that.
    height += labelCacheMessage->sizeHint().expandedTo(labelCacheMessage->minimumSize()).height();
    RD_TRACE_AS(function, QStringLiteral("frame height + message height %1").arg(height));
    RD_TRACE_AS(function, QStringLiteral("real text height %1").arg(labelCacheMessage->height()));
    height += checkBoxNoWarning->sizeHint().height();
    RD_TRACE_AS(function, QStringLiteral("frame height + warning height %1").arg(height));
    // Four rows have three gaps between them: with the spacing of 2 that is 6 pixels.
    height += 3 * layout->verticalSpacing();
    RD_TRACE_AS(function, QStringLiteral("Frame height %1").arg(height));
    FrameCacheMessage->setMinimumHeight(height);
    FrameCacheMessage->setFixedHeight(height);
    FrameCacheMessage->resize(FrameCacheMessage->width(), height);
    FrameCacheMessage->adjustSize();
    return height;
}

// Sizes the dialog from the inside out: outer margins, message frame, button row and the layout's
// spacing are added up, and the sum becomes the maximum height. The centring needs the resulting
// size, so this has to run before it.
void CacheDeletionDialog::UpdateUI()
{
    const QByteArray name = Log::ClassFunction(this, "UpdateUI");
    const char* function = name.constData();
    auto* layout = qobject_cast<QGridLayout*>(this->layout());
    if (!layout)
        return;
    // The labels' style sheets give their fonts: measure with those.
    ensurePolished();
    // findChildren goes through all levels, so the labels inside the frame are reached as well as
    // the frame itself.
    for (QWidget* child : findChildren<QWidget*>())
        child->ensurePolished();
    const QMargins margins = layout->contentsMargins();
    RD_TRACE_AS(function, QStringLiteral("dialog width, height (%1, %2)").arg(width()).arg(height()));
    RD_TRACE_AS(function, QStringLiteral("dialog margins left, top, right, bottom: (%1, %2, %3, %4)")
                              .arg(margins.left())
                              .arg(margins.top())
                              .arg(margins.right())
                              .arg(margins.bottom()));
    int height = margins.top() + margins.bottom();
    RD_TRACE_AS(function, QStringLiteral("dialog height + margins height %1").arg(height));
    height += CalculateCacheMessageHeight(width() - margins.left() - margins.right());
    RD_TRACE_AS(function, QStringLiteral("dialog height + message height %1").arg(height));
    height += widgetOk->sizeHint().height();
    RD_TRACE_AS(function, QStringLiteral("dialog height + button height %1").arg(height));
    height += layout->verticalSpacing();
    RD_TRACE_AS(function, QStringLiteral("dialog height + spacing heights %1").arg(height));
    RD_DEBUG_AS(function, QStringLiteral("Cache deletion dialog height is %1").arg(height));
    adjustSize();
    setMaximumHeight(height);
    resize(width(), sizeHint().height());
    updateGeometry();
}

int CacheDeletionDialog::ShowAndFixGeometry(const QRect& aRect)
{
    const QByteArray name = Log::ClassFunction(this, "ShowAndFixGeometry");
    const char* function = name.constData();
    UpdateUI();
    QRect g = geometry();
    RD_TRACE_AS(function, QStringLiteral("Initial frame rect:  (%1,%2): %3 - %4").arg(g.left()).arg(g.top()).arg(g.width()).arg(g.height()));
    RD_TRACE_AS(function, QStringLiteral("dialog geometry left %1, top %2, right %3, bottom %4")
                              .arg(aRect.left())
                              .arg(aRect.top())
                              .arg(aRect.right())
                              .arg(aRect.bottom()));
    // Both spans are right minus left, one less than the width, so the ones cancel out. For aRect
    // from 100 to 900 and a dialog 441 wide, left is 100 + (800 - 440) / 2 = 280. A dialog larger
    // than aRect gives a negative difference and sticks out on both sides.
    const int left = aRect.left() + ((aRect.right() - aRect.left()) - (g.right() - g.left())) / 2;
    const int top = aRect.top() + ((aRect.bottom() - aRect.top()) - (g.bottom() - g.top())) / 2;
    g.moveTo(left, top);
    RD_TRACE_AS(function, QStringLiteral("New rect :  (%1,%2): %3 - %4").arg(g.left()).arg(g.top()).arg(g.width()).arg(g.height()));
    setGeometry(g);
    // The modality has to be set before exec shows the window. With it only the dialog's parent
    // windows are blocked, whereas exec on its own would block the whole application.
    setWindowModality(Qt::WindowModal);
    return exec();
}
