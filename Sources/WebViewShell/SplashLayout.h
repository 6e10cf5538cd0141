#pragma once

#include <QRect>

class QFrame;
class QLabel;
class QWidget;

// Placement and layout steps the splash screens share. The placements are
// pure functions of rectangles; halvings are integer divisions that truncate
// toward zero, and nothing is clipped to a screen.
class SplashLayout
{
public:
    // The dialog's rectangle moved so that it is centred over the area: left
    // = area.left + (area.width - dialog.width) / 2, top likewise. A smaller
    // area gives a negative offset.
    static QRect CenteredOver(const QRect& aDialog, const QRect& aArea);
    // The dialog's rectangle centred in an area of the available size, taken
    // as screen coordinates from (0, 0): the area's own left and top are not
    // added.
    static QRect CenteredInSize(const QRect& aDialog, const QRect& aAvailable);
    // The primary screen's available area (without panels and docks); empty
    // without a screen.
    static QRect AvailableArea();

    // Re-lays out a frame: invalidates its layout, adjusts its size, polishes
    // it, updates its geometry and repaints the given rectangle of it.
    static void ReLayOut(QWidget* aFrame, const QRect& aRepaint);
    // Sizes a word-wrapped label to its text laid out in aWidth pixels, lets
    // it adjust its size and returns the height of its size hint. aDialog is
    // repainted over its contents rectangle.
    static int FitLabel(QLabel* aLabel, int aWidth, QWidget* aDialog, bool aFixHeight);
};
