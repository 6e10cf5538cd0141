/*
 * Lets a context-menu event through to the engine's view only while a flag is set; the flag starts
 * false, so the menu begins switched off.
 */
#include "RovantaWebEngineView.h"

#include "Log.h"

#include <QContextMenuEvent>

RovantaWebEngineView::RovantaWebEngineView(QWidget* aParent)
    : QWebEngineView(aParent)
    , iShowContextMenu(false)
{
}

RovantaWebEngineView::~RovantaWebEngineView() = default;

void RovantaWebEngineView::ShowContextMenu(bool aShow)
{
    iShowContextMenu = aShow;
}

void RovantaWebEngineView::contextMenuEvent(QContextMenuEvent* aEvent)
{
    if (iShowContextMenu)
        QWebEngineView::contextMenuEvent(aEvent);
}
