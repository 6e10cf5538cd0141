#include "DeviceNavFactory.h"

#include "DeviceNav.h"
#include "DeviceNavEthernet.h"
#include "DeviceNavInDashV3.h"
#include "DeviceNavMassStorage.h"
#include "HookedSingleton.h"
#include "INavUnitManagerProducer.h"
#include "Log.h"
#include "NavUnitManager.h"
#include "SingletonHook.h"
#include "SystemConfig.h"

#include <QFileInfo>
#include <QPluginLoader>
#include <QSet>

std::atomic<DeviceNavFactory*> DeviceNavFactory::sInstance{nullptr};

namespace
{
const char* const kInstanceName = "DeviceNavFactory";
const unsigned long kVendorId = 0x7E2D;

} // namespace

DeviceNavFactory::DeviceNavFactory()
    : iHook(nullptr)
{
    const struct {
        unsigned long id;
        const char* name;
    } plugins[] = {
        {0x564C, "NavLinkManager"},
        {0x1000, "NavDashManager"},
        {0x0001, "NavStorageManager"},
        {0x5A01, "NavLinkV5Manager"},
        {0x5A05, "NavLinkV6Manager"},
    };
    for (const auto& plugin : plugins)
        iPluginPaths.insert(plugin.id, SystemConfig::GetPluginPath(QString::fromLatin1(plugin.name)));
}

DeviceNavFactory::~DeviceNavFactory() = default;

void DeviceNavFactory::Delete()
{
    Clear();
    DeviceNavFactory* self = this;
    sInstance.compare_exchange_strong(self, nullptr);
    delete this;
}

DeviceNavFactory* DeviceNavFactory::GetInstance(SingletonHook* aHook)
{
    return HookedSingleton::Resolve(sInstance, kInstanceName, aHook, [](SingletonHook* aFound) {
        auto* factory = new DeviceNavFactory();
        factory->iHook = aFound;
        return factory;
    });
}

DeviceNav* DeviceNavFactory::CreateDevice(const QString& aMUID, const QString& aUSBID, unsigned long aProductId)
{
    const DeviceNav device(aMUID.toStdWString(), aUSBID.toStdWString(), kVendorId, aProductId);
    RD_DEBUG(QStringLiteral("creating device for product: %1").arg(aProductId));
    switch (aProductId) {
    case 0x0001:
        return new DeviceNavMassStorage(device);
    case 0x1000:
        return new DeviceNavInDashV3(device);
    case 0x564C:
    case 0x5456:
    case 0x5A01:
    case 0x5A05:
        return new DeviceNavEthernet(device);
    default:
        return nullptr;
    }
}

NavUnitManager* DeviceNavFactory::CreateManager(const DeviceNav& aDevice, QObject* aParent)
{
    INavUnitManagerProducer* producer = GetInstance(nullptr)->GetProducer(NavUnitManager::DeviceGroup(aDevice));
    if (!producer)
        return nullptr;
    return producer->CreateManager(aDevice, aParent);
}

INavUnitManagerProducer* DeviceNavFactory::GetProducer(unsigned long aGroupId)
{
    const bool registered = iProducers.contains(aGroupId);
    if (!iPluginPaths.contains(aGroupId))
        iPluginPaths.insert(aGroupId, QString());
    const QString path = iPluginPaths.value(aGroupId);
    if (registered)
        return iProducers.value(aGroupId);

    // A file listed for several groups is loaded once.
    for (auto it = iPluginPaths.cbegin(); it != iPluginPaths.cend(); ++it) {
        if (it.value() != path)
            continue;
        const bool loaded = iProducers.contains(it.key());
        RD_DEBUG(QStringLiteral("Product id: %1, loaded: %2").arg(it.key()).arg(loaded ? 1 : 0));
        if (loaded)
            return iProducers.value(it.key());
    }

    if (path.isEmpty() || !QFileInfo::exists(path)) {
        RD_ERROR(kErrorPluginMissing, ErrorExtras::None(), QStringLiteral("Plugin missing: %1").arg(path));
        return nullptr;
    }

    QPluginLoader loader(path);
    if (!loader.load()) {
        RD_ERROR(kErrorPluginFailedToLoad, ErrorExtras::None(),
                 QStringLiteral("Plugin failed to load, error: %1").arg(loader.errorString()));
        return nullptr;
    }
    INavUnitManagerProducer* producer = qobject_cast<INavUnitManagerProducer*>(loader.instance());
    if (!producer) {
        RD_ERROR(kErrorPluginFailedToLoad, ErrorExtras::None(),
                 QStringLiteral("Plugin failed to load, error: %1")
                     .arg(QStringLiteral("%1 is no device-manager plug-in").arg(path)));
        return nullptr;
    }
    RD_DEBUG(QStringLiteral("path: %1, product_id: %2").arg(path).arg(aGroupId));

    const unsigned long served = producer->ProductId();
    if (served != aGroupId && iPluginPaths.value(served) != path) {
        RD_ERROR(kErrorPluginFailedToLoad, ErrorExtras::None(),
                 QStringLiteral("Plugin failed to load, error: %1")
                     .arg(QStringLiteral("%1 serves product id %2, not %3").arg(path).arg(served).arg(aGroupId)));
        return nullptr;
    }

    Register(producer);
    producer->InstallHook(iHook);
    return producer;
}

void DeviceNavFactory::Register(INavUnitManagerProducer* aProducer)
{
    if (!aProducer)
        return;
    const unsigned long id = aProducer->ProductId();
    aProducer->InstallHook(iHook);
    INavUnitManagerProducer* replaced = iProducers.value(id, nullptr);
    iProducers.insert(id, aProducer);
    // The factory owns what it holds: a producer this one replaces goes,
    // unless it is still registered under another id.
    if (replaced && replaced != aProducer && !iProducers.values().contains(replaced))
        delete replaced;
}

void DeviceNavFactory::Clear()
{
    QSet<INavUnitManagerProducer*> deleted;
    for (INavUnitManagerProducer* producer : qAsConst(iProducers)) {
        if (producer && !deleted.contains(producer)) {
            deleted.insert(producer);
            delete producer;
        }
    }
    // Deleted producers must not be handed out again.
    iProducers.clear();
}

QString DeviceNavFactory::PluginPath(unsigned long aGroupId) const
{
    return iPluginPaths.value(aGroupId);
}

void DeviceNavFactory::SetPluginPath(unsigned long aGroupId, const QString& aPath)
{
    iPluginPaths.insert(aGroupId, aPath);
}
