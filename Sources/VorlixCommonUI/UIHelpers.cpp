/*
 * Stateless widget helpers that measure text, look for keyboard focus below an object, and fit a
 * label's text to its width limit.
 */
#include "UIHelpers.h"

#include <QApplication>
#include <QLabel>
#include <QTextDocument>
#include <QWidget>

#include <climits>

QRect UIHelpers::TextBoundingRect(const QString& aText, const QFontMetrics& aMetrics, int aWidth,
                                  bool aWordWrap)
{
    // A zero or negative width is measured as 1 pixel.
    const int width = qMax(1, aWidth);
    int flags = Qt::AlignLeft | Qt::AlignTop;
    if (aWordWrap)
        flags |= Qt::TextWordWrap;
    // The height is practically unlimited, so only the width shapes the result.
    const QRect box(0, 0, width, INT_MAX / 2);
    QRect needed = aMetrics.boundingRect(box, flags, aText);
    // Empty text still takes one line of height, with no width.
    if (aText.isEmpty())
        needed = QRect(0, 0, 0, aMetrics.height());
    needed.moveTopLeft(QPoint(0, 0));
    return needed;
}

bool UIHelpers::HasChildWithFocus(const QObject* aObject)
{
    if (!aObject)
        return false;
    const QWidget* focus = QApplication::focusWidget();
    if (!focus || focus == aObject)
        return false;
    // Walks up from the focus widget's parent, so focus on aObject itself doesn't count.
    for (const QObject* up = focus->parent(); up; up = up->parent()) {
        if (up == aObject)
            return true;
    }
    return false;
}

void UIHelpers::AdjustLabeltoFit(QLabel* aLabel, const QString& aColour, bool aElide, const QString& aText)
{
    if (!aLabel)
        return;
    if (!aText.isEmpty())
        aLabel->setText(aText);
    if (!aColour.isEmpty()) {
        QPalette palette = aLabel->palette();
        palette.setColor(QPalette::WindowText, QColor(aColour));
        aLabel->setPalette(palette);
    }
    int width = aLabel->maximumWidth();
    // QWIDGETSIZE_MAX is Qt's default and means no limit was set; the parent's limit is used
    // instead.
    if (width >= QWIDGETSIZE_MAX && aLabel->parentWidget())
        width = aLabel->parentWidget()->maximumWidth();
    // Rich text is left alone, since its markup would be measured and cut as plain characters.
    if (width <= 0 || width >= QWIDGETSIZE_MAX || Qt::mightBeRichText(aLabel->text()))
        return;
    const QFontMetrics metrics(aLabel->font());
    if (metrics.horizontalAdvance(aLabel->text()) <= width)
        return;
    // With a limit of 200, text 260 pixels wide is cut or wrapped, while 200 fits. Eliding
    // overwrites the label's text, so a later call needs the full text in aText again.
    if (aElide)
        aLabel->setText(metrics.elidedText(aLabel->text(), Qt::ElideRight, width));
    else
        aLabel->setWordWrap(true);
}
