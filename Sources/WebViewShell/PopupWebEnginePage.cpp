/*
 * Passes its three arguments on to CommonWebEnginePage and adds nothing of its own.
 */
#include "PopupWebEnginePage.h"

PopupWebEnginePage::PopupWebEnginePage(QWebEngineProfile* aProfile, bool aOpenInSystemBrowser, QObject* aParent)
    : CommonWebEnginePage(aProfile, aOpenInSystemBrowser, aParent)
{
}

PopupWebEnginePage::~PopupWebEnginePage() = default;
