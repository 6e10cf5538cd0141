#pragma once

#include <QWebEngineView>

// The view of the main web-view window and of the pop-up window; it shows
// the engine's context menu only when allowed (ShowContextMenu).
class RovantaWebEngineView : public QWebEngineView
{
    Q_OBJECT

public:
    explicit RovantaWebEngineView(QWidget* aParent);
    ~RovantaWebEngineView() override;

    void ShowContextMenu(bool aShow);
    bool ContextMenuShown() const { return iShowContextMenu; }

protected:
    void contextMenuEvent(QContextMenuEvent* aEvent) override;

private:
    bool iShowContextMenu;
};
