#pragma once

#include "WindowLevels.h"

namespace Platform {

// Window levels through the stays-on-top hint of the native window (see
// WindowLevels.h).
class QtWindowLevels : public WindowLevels
{
public:
    void SetLevel(QWidget* widget, Level level) override;
    Level CurrentLevel(const QWidget* widget) const override;
};

} // namespace Platform
