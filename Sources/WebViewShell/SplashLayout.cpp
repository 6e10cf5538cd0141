/*
 * Computes where a splash dialog goes and fits frames and labels to their contents. The placements
 * work on plain rectangles, the other functions run Qt's sizing steps on the widgets passed in,
 * and no state is kept between calls.
 */
#include "SplashLayout.h"

#include "Log.h"
#include "UIHelpers.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QWidget>

// Each span is one less than the width, which cancels out in the difference. A dialog 400 wide
// over an area with left 100 and width 1000 gets left 100 + (999 - 399) / 2 = 400.
QRect SplashLayout::CenteredOver(const QRect& aDialog, const QRect& aArea)
{
    // (right - left) of both, as the inclusive coordinates give them.
    const int left = aArea.left() + ((aArea.right() - aArea.left()) - (aDialog.right() - aDialog.left())) / 2;
    const int top = aArea.top() + ((aArea.bottom() - aArea.top()) - (aDialog.bottom() - aDialog.top())) / 2;
    return QRect(QPoint(left, top), aDialog.size());
}

QRect SplashLayout::CenteredInSize(const QRect& aDialog, const QRect& aAvailable)
{
    // The same dialog and area give 300 here.
    const int left = ((aAvailable.right() - aAvailable.left()) - (aDialog.right() - aDialog.left())) / 2;
    const int top = ((aAvailable.bottom() - aAvailable.top()) - (aDialog.bottom() - aDialog.top())) / 2;
    return QRect(QPoint(left, top), aDialog.size());
}

QRect SplashLayout::AvailableArea()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void SplashLayout::ReLayOut(QWidget* aFrame, const QRect& aRepaint)
{
    if (!aFrame)
        return;
    if (QLayout* layout = aFrame->layout())
        layout->invalidate();
    // The layout was invalidated first so that this measures the current contents and not a cached
    // size hint.
    aFrame->adjustSize();
    aFrame->ensurePolished();
    aFrame->updateGeometry();
    aFrame->update(aRepaint);
}

int SplashLayout::FitLabel(QLabel* aLabel, int aWidth, QWidget* aDialog, bool aFixHeight)
{
    const QRect needed = UIHelpers::TextBoundingRect(aLabel->text(), QFontMetrics(aLabel->font()), aWidth, true);
    RD_TRACE(QStringLiteral("text needs %1 x %2 in %3").arg(needed.width()).arg(needed.height()).arg(aWidth));
    if (aFixHeight)
        aLabel->setFixedHeight(needed.height());
    aLabel->resize(needed.width(), needed.height());
    aLabel->ensurePolished();
    aLabel->updateGeometry();
    if (aDialog) {
        aLabel->update(aDialog->contentsRect());
        RD_TRACE(QStringLiteral("dialog contents %1 x %2")
                     .arg(aDialog->contentsRect().width())
                     .arg(aDialog->contentsRect().height()));
    }
    // This replaces the size set by resize() above; a height fixed by aFixHeight still bounds it.
    aLabel->adjustSize();
    const int height = aLabel->sizeHint().height();
    RD_TRACE(QStringLiteral("label height %1").arg(height));
    return height;
}
