/*
 * Notes each level twice: calls keeps the whole history, iLevels the latest per widget pointer.
 */
#include "FakeWindowLevels.h"

#include <QWidget>

namespace Platform {

void FakeWindowLevels::SetLevel(QWidget* widget, Level level)
{
    calls.append(Call{widget, level});
    iLevels.insert(widget, level);
}

WindowLevels::Level FakeWindowLevels::CurrentLevel(const QWidget* widget) const
{
    return iLevels.value(widget, Normal);
}

QVector<WindowLevels::Level> FakeWindowLevels::CallsFor(const QWidget* widget) const
{
    QVector<Level> levels;
    for (const Call& call : calls) {
        // The QPointer turns null once its widget is destroyed, so those calls no longer match the
        // old address.
        if (call.widget == widget)
            levels.append(call.level);
    }
    return levels;
}

} // namespace Platform
