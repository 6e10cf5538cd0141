// A device-manager plug-in for the core manager's tests, built once per
// device group (RD_SCRIPTED_GROUP). Its root object makes
// ScriptedNavUnitManager objects; every dynamic property set on the root
// object (QPluginLoader::instance) is copied onto each new manager, so a test
// scripts the answers of a manager before the core manager creates it.

#include "HookedSingleton.h"
#include "INavUnitManagerProducer.h"
#include "ScriptedNavUnitManager.h"

#include <QObject>
#include <QVariant>

class ScriptedProducer : public QObject, public INavUnitManagerProducer
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID INavUnitManagerProducer_iid)
    Q_INTERFACES(INavUnitManagerProducer)
public:
    unsigned long ProductId() const override { return RD_SCRIPTED_GROUP; }
    void InstallHook(SingletonHook* aHook) override { HookedSingleton::InstallHook(aHook); }
    NavUnitManager* CreateManager(const DeviceNav& aDevice, QObject* aParent) const override
    {
        auto* manager = new ScriptedNavUnitManager(aDevice, RD_SCRIPTED_GROUP, aParent);
        for (const QByteArray& name : dynamicPropertyNames())
            manager->setProperty(name.constData(), property(name.constData()));
        return manager;
    }
};

#include "ScriptedDevicePlugin.moc"
