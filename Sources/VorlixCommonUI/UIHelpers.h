#pragma once

#include "VorlixCommonUIExport.h"

#include <QFontMetrics>
#include <QRect>
#include <QString>

class QLabel;
class QObject;

// Small helpers for laying out widgets. GUI thread only.
class VORLIXCOMMONUI_EXPORT UIHelpers
{
public:
    // The rectangle, at (0, 0), that the text needs when laid out with the
    // metrics' font in a box aWidth pixels wide: with aWordWrap the text
    // breaks at word boundaries (a word longer than the width overhangs it),
    // without it only at its own line breaks. An empty text gives a rectangle
    // of zero width and one line's height. Widths below 1 count as 1.
    static QRect TextBoundingRect(const QString& aText, const QFontMetrics& aMetrics, int aWidth,
                                  bool aWordWrap);

    // Makes the label's text fit the width the label may take (its maximum
    // width, else its parent's): aText, when not empty, becomes its text;
    // aColour (such as "#424542"), when not empty, its text colour (a style
    // sheet of the label still wins). A plain text wider than that width is
    // elided at its end (aElide) or wrapped at word boundaries. A label
    // without a bounded width is left as it is.
    static void AdjustLabeltoFit(QLabel* aLabel, const QString& aColour, bool aElide, const QString& aText);

    // True when the widget holding the keyboard focus is a descendant of
    // aObject (aObject itself does not count); false for null.
    static bool HasChildWithFocus(const QObject* aObject);
};
