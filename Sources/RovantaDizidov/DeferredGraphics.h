#pragma once

#include <QtGlobal>
#include <qwindowdefs.h>

class QWidget;

// Keeps the system's graphics driver out of the program until a web page
// needs it. On X11 the driver is loaded as soon as an OpenGL context is made
// or a window able to take one is created: the application attribute that
// shares contexts (which makes the shared context with the application
// object) and every widget window (which then picks a visual through the
// driver) would load it into each run, also into those that never show a
// page.
//
// - The main window's native window, which device detection needs at
//   start, is made as a plain raster window (NativeWindowId).
// - Right before the web-UI plug-in is loaded (it brings the web engine,
//   which wants the shared context before it is loaded), the shared context
//   is made (PrepareSharedContext).
// - Right before the graphics probe draws on the main window, its native
//   window is made anew, able to take an OpenGL context (MakeOpenGLCapable).
//
// Main thread only, after the application object exists. The shared context
// lives until the application object goes.
class DeferredGraphics
{
public:
    // The widget's native window id; a widget without a native window gets a
    // raster one, which needs no graphics driver.
    static WId NativeWindowId(QWidget* aWidget);

    // A hidden widget whose native window cannot take an OpenGL context gets
    // a new one that can (its id changes). True when the widget's native
    // window can take a context afterwards.
    static bool MakeOpenGLCapable(QWidget* aWidget);

    // Makes the context that the web engine shares with the program's
    // windows when there is none yet (of the default surface format, made
    // whether or not the driver can create it: the web engine then draws
    // without it). True when one exists afterwards.
    static bool PrepareSharedContext();
};
