#pragma once

#include "CommonWebEnginePage.h"

// The page of the pop-up browser window: the common page's behaviour, and
// the framework's createWindow, which opens no further window.
class PopupWebEnginePage : public CommonWebEnginePage
{
    Q_OBJECT

public:
    PopupWebEnginePage(QWebEngineProfile* aProfile, bool aOpenInSystemBrowser, QObject* aParent);
    ~PopupWebEnginePage() override;
};
