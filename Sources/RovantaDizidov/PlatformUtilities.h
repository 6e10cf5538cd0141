#pragma once

// The application's dock (task-bar) presence through the application shell's
// activation policy: regular (0, shown), accessory (1, not shown),
// prohibited (2). Each step writes console lines (the shell's console,
// standard error, at every log level; never the log file) with the policy
// before and after. Main thread.

// Regular policy and activation of the application.
void AddApplicationIconToDock();
// Accessory policy; prohibited when the shell refuses accessory.
void RemoveApplicationIconFromDock();
// True when the policy is regular or accessory.
bool UIIsEditable();
// True when the policy is accessory or prohibited.
bool IsBackgroundAppOrAgent();

class QWidget;

// Puts the widget's native window on the top-most level (above ordinary
// windows) or back on the normal level, through the platform's window
// levels; console lines give the level before and after ("%1" as a number,
// 0 for a widget without a native window).
void SetWindowLevelTopMost(QWidget* aWidget);
void SetWindowLevelNormal(QWidget* aWidget);
