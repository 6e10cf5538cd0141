#pragma once

#include "PlatformUiExport.h"

#include <functional>
#include <memory>

class QWidget;

namespace Platform {

// The window level of a top-level widget: among ordinary windows, or above
// them (the level of status windows, which stay in front of every ordinary
// window of every application).
//
// SetLevel takes the widget's native window, creating it when there is none
// yet, and moves it to the level. A hidden window keeps the level for when
// it is shown. Level reads the level in force; a widget without a native
// window is at Normal.
//
// Linux back end (QtWindowLevels): the stays-on-top hint of the native
// window (Qt::WindowStaysOnTopHint), changed on the window itself so that a
// visible window keeps its place and stays mapped (on X11 the window manager
// gets the _NET_WM_STATE_ABOVE change at once); the widget's own flags are
// kept in step. A window manager that ignores the hint leaves the window
// where it is; nothing is reported.
//
// GUI thread only; no failure is reported to the caller.
class PLATFORMUI_EXPORT WindowLevels
{
public:
    enum Level
    {
        Normal = 0,
        TopMost = 1
    };

    using Factory = std::function<std::shared_ptr<WindowLevels>()>;

    // The machine's back end, or what the factory installed with
    // SetFactory() gives (tests install a fake, see FakeWindowLevels.h).
    static std::shared_ptr<WindowLevels> Create();
    // Installs the factory used by Create() and gives the one it replaces;
    // an empty one restores the machine's back end (see PlatformFactory.h).
    static Factory SetFactory(Factory factory);

    virtual ~WindowLevels();

    virtual void SetLevel(QWidget* widget, Level level) = 0;
    virtual Level CurrentLevel(const QWidget* widget) const = 0;
};

} // namespace Platform
