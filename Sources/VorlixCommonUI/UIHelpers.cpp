#include "UIHelpers.h"

#include <QApplication>
#include <QWidget>

#include <climits>

QRect UIHelpers::TextBoundingRect(const QString& aText, const QFontMetrics& aMetrics, int aWidth,
                                  bool aWordWrap)
{
    const int width = qMax(1, aWidth);
    int flags = Qt::AlignLeft | Qt::AlignTop;
    if (aWordWrap)
        flags |= Qt::TextWordWrap;
    const QRect box(0, 0, width, INT_MAX / 2);
    QRect needed = aMetrics.boundingRect(box, flags, aText);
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
    for (const QObject* up = focus->parent(); up; up = up->parent()) {
        if (up == aObject)
            return true;
    }
    return false;
}
