#include "QtWindowLevels.h"

#include <QWidget>
#include <QWindow>

namespace Platform {

void QtWindowLevels::SetLevel(QWidget* widget, Level level)
{
    if (!widget)
        return;
    QWidget* window = widget->window();
    // Creates the native window when there is none yet.
    window->winId();
    Qt::WindowFlags flags = window->windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, level == TopMost);
    // QWidget::setWindowFlags would re-create the native window and hide a
    // visible one; the native window takes the hint as it is, and the widget
    // only records it.
    window->overrideWindowFlags(flags);
    if (QWindow* handle = window->windowHandle())
        handle->setFlags(flags);
}

WindowLevels::Level QtWindowLevels::CurrentLevel(const QWidget* widget) const
{
    if (!widget)
        return Normal;
    const QWindow* handle = widget->window()->windowHandle();
    if (!handle)
        return Normal;
    return handle->flags().testFlag(Qt::WindowStaysOnTopHint) ? TopMost : Normal;
}

} // namespace Platform
