#pragma once

class QWidget;

// The plug-in's own window-level helpers: top-most puts the widget's window
// above ordinary windows, normal puts it back among them. Each takes the
// widget's native window, creating it when there is none yet, and writes the
// old and the new level to the log at trace level. The level is set through
// the platform's window levels (Platform::WindowLevels). GUI thread only.
class WindowLevel
{
public:
    static void SetWindowLevelTopMost(QWidget* aWidget);
    static void SetWindowLevelNormal(QWidget* aWidget);
};
