#pragma once

#include "IUiFacadeProducer.h"

#include <QObject>

// The web-UI plug-in's one root object: UI id 16, adopts the host's
// singleton hook, and makes controllers (WebViewShell) for the host.
class UiFacadeProducer : public QObject, public IUiFacadeProducer
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID IUiFacadeProducer_iid)
    Q_INTERFACES(IUiFacadeProducer)

public:
    explicit UiFacadeProducer(QObject* aParent = nullptr);
    ~UiFacadeProducer() override;

    unsigned long UIId() const override;
    void InstallHook(SingletonHook* aHook) override;
    UiFacade* CreateController(QObject* aParent) const override;
};
