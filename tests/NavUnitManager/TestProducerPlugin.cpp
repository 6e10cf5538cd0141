// A device-manager plug-in for tests: it serves group 0x564C, records the
// hook it is handed (property "installedHook", count "installHookCalls") and
// makes TestManager objects.

#include "HookedSingleton.h"
#include "INavUnitManagerProducer.h"
#include "TestManager.h"

#include <QObject>

class TestProducer : public QObject, public INavUnitManagerProducer
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID INavUnitManagerProducer_iid)
    Q_INTERFACES(INavUnitManagerProducer)
public:
    unsigned long ProductId() const override { return 0x564C; }
    void InstallHook(SingletonHook* aHook) override
    {
        HookedSingleton::InstallHook(aHook);
        setProperty("installedHook", QVariant::fromValue(reinterpret_cast<quintptr>(aHook)));
        setProperty("installHookCalls", property("installHookCalls").toInt() + 1);
    }
    NavUnitManager* CreateManager(const DeviceNav& aDevice, QObject* aParent) const override
    {
        auto* manager = new TestManager(aDevice, 0x564C, aParent);
        manager->setObjectName(QStringLiteral("made by test producer"));
        return manager;
    }
};

#include "TestProducerPlugin.moc"
