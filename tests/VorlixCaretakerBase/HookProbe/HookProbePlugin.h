/*
 * The root object Qt hands out for the plug-in; Q_INTERFACES is what lets qobject_cast turn that
 * QObject into an IHookProbe.
 */
#pragma once

#include "IHookProbe.h"

#include <QObject>

class HookProbePlugin : public QObject, public IHookProbe
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID IHookProbe_iid)
    Q_INTERFACES(IHookProbe)

public:
    void InstallHook(SingletonHook* aHook) override;
    SingletonHook* HookSeen() const override;
    SystemConfig* ConfigSeen() const override;
    QString PrefsPathSeen() const override;
    bool CounterStaticEmpty() const override;
    ICaretakerInstance* CountOnce() override;
};
