#pragma once

#include <QtPlugin>

class QObject;
class SingletonHook;
class UiFacade;

// The root object of a UI plug-in. UiFacadeFactory finds it through the
// interface id below (the same text in host and plug-in) and asks it for
// controllers.
class IUiFacadeProducer
{
public:
    virtual ~IUiFacadeProducer() {}
    // The UI id the producer serves (16 for the web UI).
    virtual unsigned long UIId() const = 0;
    // The plug-in adopts the host process's singleton hook.
    virtual void InstallHook(SingletonHook* aHook) = 0;
    // A new controller with that parent; the caller owns it.
    virtual UiFacade* CreateController(QObject* aParent) const = 0;
};

#define IUiFacadeProducer_iid "com.vorlix.MyVorlixCK.IUiFacadeProducer/1.0"
Q_DECLARE_INTERFACE(IUiFacadeProducer, IUiFacadeProducer_iid)
