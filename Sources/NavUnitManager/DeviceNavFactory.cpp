/*
 * Turns product ids into device records and device records into managers. CreateDevice() needs
 * only the product table, whereas CreateManager() goes through the process-wide instance to
 * GetProducer(). That method answers from the producers already held by the loader, or loads a
 * plug-in, checks which group it serves and registers it before handing it out. The hook stored at
 * creation is passed to the producers during registration.
 */
#include "DeviceNavFactory.h"

#include "DeviceNav.h"
#include "DeviceNavEthernet.h"
#include "DeviceNavInDashV3.h"
#include "DeviceNavMassStorage.h"
#include "HookedSingleton.h"
#include "INavUnitManagerProducer.h"
#include "Log.h"
#include "NavUnitManager.h"
#include "PluginLoader.h"
#include "ProductTable.h"
#include "SingletonHook.h"
#include "SystemConfig.h"

std::atomic<DeviceNavFactory*> DeviceNavFactory::sInstance{nullptr};

namespace
{
const char* const kInstanceName = "DeviceNavFactory";
const char* const kGetProducer = "DeviceNavFactory::GetProducer";

// Only Missing has its own error code; the other failure kinds, NotAProducer included, are logged
// as a failed load.
void ReportFailure(PluginLoader<INavUnitManagerProducer>::Failure aFailure, const QString& aText)
{
    using Failure = PluginLoader<INavUnitManagerProducer>::Failure;
    if (aFailure == Failure::Missing)
        RD_ERROR_AS(kGetProducer, DeviceNavFactory::kErrorPluginMissing, ErrorExtras::None(),
                    QStringLiteral("Plugin missing: %1").arg(aText));
    else
        RD_ERROR_AS(kGetProducer, DeviceNavFactory::kErrorPluginFailedToLoad, ErrorExtras::None(),
                    QStringLiteral("Plugin failed to load, error: %1").arg(aText));
}

} // namespace

DeviceNavFactory::DeviceNavFactory()
    : iPlugins(new PluginLoader<INavUnitManagerProducer>(
          {kGetProducer, LoggerDefs::Debug, "Product id", "device-manager plug-in"}, ReportFailure))
    , iHook(nullptr)
{
    for (const ProductTable::Row& row : ProductTable::kRows) {
        // A row with an empty plug-in name gets no path here. The name is dereferenced, so a row
        // must hold an empty string rather than null.
        if (*row.plugin)
            iPlugins->SetPath(row.productId, SystemConfig::GetPluginPath(QString::fromLatin1(row.plugin)));
    }
}

DeviceNavFactory::~DeviceNavFactory() = default;

void DeviceNavFactory::Delete()
{
    Clear();
    DeviceNavFactory* self = this;
    // Forgets the instance only if the pointer still refers to this object; another factory stored
    // there stays. On a mismatch the exchange overwrites self with the value it found, so the
    // deletion below uses this.
    sInstance.compare_exchange_strong(self, nullptr);
    delete this;
}

DeviceNavFactory* DeviceNavFactory::GetInstance(SingletonHook* aHook)
{
    return HookedSingleton::Resolve(sInstance, kInstanceName, aHook, [](SingletonHook* aFound) {
        auto* factory = new DeviceNavFactory();
        // Set before the factory is handed to Resolve(), because Register() passes iHook on to
        // each producer.
        factory->iHook = aFound;
        return factory;
    });
}

DeviceNav* DeviceNavFactory::CreateDevice(const QString& aMUID, const QString& aUSBID, unsigned long aProductId)
{
    const DeviceNav device(aMUID.toStdWString(), aUSBID.toStdWString(), ProductTable::kVendorId, aProductId);
    RD_DEBUG(QStringLiteral("creating device for product: %1").arg(aProductId));
    const ProductTable::Row* row = ProductTable::Find(aProductId);
    if (!row)
        return nullptr;
    // Each concrete class is built from the temporary record above, and the caller receives the
    // new object.
    switch (row->kind) {
    case ProductTable::Kind::MassStorage:
        return new DeviceNavMassStorage(device);
    case ProductTable::Kind::InDash:
        return new DeviceNavInDashV3(device);
    case ProductTable::Kind::Network:
        return new DeviceNavEthernet(device);
    // A product of this kind is in the table but gets null, the same answer as an unknown id.
    case ProductTable::Kind::InDashNoRecord:
        break;
    }
    return nullptr;
}

NavUnitManager* DeviceNavFactory::CreateManager(const DeviceNav& aDevice, QObject* aParent)
{
    // Producers are looked up by device group, so the record is first reduced to its group.
    INavUnitManagerProducer* producer = GetInstance(nullptr)->GetProducer(NavUnitManager::DeviceGroup(aDevice));
    if (!producer)
        return nullptr;
    return producer->CreateManager(aDevice, aParent);
}

INavUnitManagerProducer* DeviceNavFactory::GetProducer(unsigned long aGroupId)
{
    if (INavUnitManagerProducer* producer = iPlugins->Find(aGroupId))
        return producer;
    INavUnitManagerProducer* producer = iPlugins->Load(aGroupId);
    if (!producer)
        return nullptr;

    const QString path = iPlugins->Path(aGroupId);
    const unsigned long served = producer->ProductId();
    // A producer may name another id than the requested one if the same file is listed for both.
    // For example, when groups 1 and 2 both list file x, a request for 1 accepts a producer
    // answering 2. If 2 lists file y or nothing, the request fails and nothing is registered.
    if (served != aGroupId && iPlugins->Path(served) != path) {
        ReportFailure(PluginLoader<INavUnitManagerProducer>::Failure::NotAProducer,
                      QStringLiteral("%1 serves product id %2, not %3").arg(path).arg(served).arg(aGroupId));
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
    // Insert() returns the producer that held the id before. Registering the same pointer again
    // returns that very pointer, which must survive.
    INavUnitManagerProducer* replaced = iPlugins->Insert(id, aProducer);
    // The factory owns what it holds: a producer this one replaces goes,
    // unless it is still registered under another id.
    if (replaced && replaced != aProducer && !iPlugins->Holds(replaced))
        delete replaced;
}

void DeviceNavFactory::Clear()
{
    // Deleted producers must not be handed out again.
    iPlugins->DeleteProducers();
}

QString DeviceNavFactory::PluginPath(unsigned long aGroupId) const
{
    return iPlugins->Path(aGroupId);
}

void DeviceNavFactory::SetPluginPath(unsigned long aGroupId, const QString& aPath)
{
    iPlugins->SetPath(aGroupId, aPath);
}
