#pragma once

#include "WindowLevels.h"

#include <QHash>
#include <QPointer>
#include <QVector>

namespace Platform {

// WindowLevels that records every SetLevel call and answers CurrentLevel from
// what was set (Normal for a widget it has not seen). Tests install it with
// Platform::ScopedFactory<Platform::WindowLevels> (PlatformFactory.h).
class FakeWindowLevels : public WindowLevels
{
public:
    struct Call
    {
        QPointer<QWidget> widget;
        Level level = Normal;
    };

    void SetLevel(QWidget* widget, Level level) override;
    Level CurrentLevel(const QWidget* widget) const override;

    // The calls made for one widget, in order.
    QVector<Level> CallsFor(const QWidget* widget) const;

    QVector<Call> calls;

private:
    QHash<const QWidget*, Level> iLevels;
};

} // namespace Platform
