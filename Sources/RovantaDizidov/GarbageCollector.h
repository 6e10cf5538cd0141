#pragma once

#include <QWidget>

// An invisible widget that adopts widgets which are to go away: an adopted
// widget leaves its old parent at once (and is hidden with that) and is
// deleted by the event loop later. The collector logs what it holds; its own
// deletion takes whatever it still holds with it. The main window keeps one
// at a time and replaces it now and then. Main thread.
class GarbageCollector : public QWidget
{
    Q_OBJECT

public:
    explicit GarbageCollector(QWidget* aParent = nullptr);
    ~GarbageCollector() override;

    void AddObject(QWidget* aWidget);
    // One debug line "Collector has child <name>" per child, in order.
    void ListChildren();

    bool event(QEvent* aEvent) override;
};
