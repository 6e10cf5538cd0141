#pragma once

#include <QObject>

#include <memory>

class IApplicationNotifier;

namespace Platform {
class ApplicationShell;
}

// Hands the shell's reopen requests (a later start of the program) and the
// application becoming active to the notifier as Show(2) and Show(0). A
// reopen request writes the console line "handleReopenEvent show" first.
class ReopenEventHandler : public QObject
{
    Q_OBJECT

public:
    explicit ReopenEventHandler(QObject* aParent = nullptr);
    ~ReopenEventHandler() override;

    void listenToReopenEvent();
    void handleReopenEvent();
    void show(int aEventCode);
    void setNotifier(IApplicationNotifier* aNotifier) { iNotifier = aNotifier; }
    IApplicationNotifier* getNotifier() const { return iNotifier; }

private:
    IApplicationNotifier* iNotifier = nullptr;
    std::shared_ptr<Platform::ApplicationShell> iShell;
    QMetaObject::Connection iReopen;
};
