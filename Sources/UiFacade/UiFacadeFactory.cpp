/*
 * Serves UI controllers by id from plug-ins. CreateController finds the one factory through a
 * static pointer, GetProducer returns a registered producer or has the plug-in loader fetch it,
 * and that producer builds the controller. A freshly loaded producer goes through Register, which
 * gives it the hook before filing it. The hook stores the factory by name, so GetInstance must run
 * once with a hook before the static calls that pass null can find anything.
 */
#include "UiFacadeFactory.h"

#include "IUiFacadeProducer.h"
#include "Log.h"
#include "PluginLoader.h"
#include "SingletonHook.h"
#include "SystemConfig.h"
#include "UiFacade.h"

#include <QPluginLoader>

UiFacadeFactory* UiFacadeFactory::sInstance = nullptr;

namespace
{
const char kInstanceName[] = "UiFacadeFactory";
} // namespace

UiFacadeFactory::UiFacadeFactory()
    : iPlugins(new PluginLoader<IUiFacadeProducer>(
          {"UiFacadeFactory::GetProducer", LoggerDefs::Trace, "UI id", "web-UI plug-in"}))
    , iHook(nullptr)
{
    // Lists only the path; loading is left to GetProducer.
    iPlugins->SetPath(kWebUIId, SystemConfig::GetPluginPath(QStringLiteral("WebViewShell")));
}

// Defined here because the unique_ptr member needs the complete PluginLoader type, which the
// header only declares.
UiFacadeFactory::~UiFacadeFactory() = default;

void UiFacadeFactory::Delete()
{
    Clear();
    // The pointer is reset before the delete, or GetInstance would go on returning a destroyed
    // factory.
    if (sInstance == this)
        sInstance = nullptr;
    delete this;
}

UiFacadeFactory* UiFacadeFactory::GetInstance(SingletonHook* aHook)
{
    if (sInstance)
        return sInstance;
    if (!aHook)
        return nullptr;
    // The hook may already hold a factory while this static pointer is null; adopting it avoids a
    // second one. An object of another type casts to null and is replaced under the name.
    sInstance = dynamic_cast<UiFacadeFactory*>(aHook->GetInstance(QLatin1String(kInstanceName)));
    if (sInstance)
        return sInstance;
    sInstance = new UiFacadeFactory();
    sInstance->iHook = aHook;
    aHook->SetInstance(QLatin1String(kInstanceName), sInstance);
    return sInstance;
}

UiFacade* UiFacadeFactory::CreateController(unsigned long aUIId, QObject* aParent)
{
    UiFacadeFactory* factory = GetInstance(nullptr);
    if (!factory) {
        RD_WARNING(QStringLiteral("No UI facade factory for UI id %1: none was created with the process's hook")
                       .arg(aUIId));
        return nullptr;
    }
    IUiFacadeProducer* producer = factory->GetProducer(aUIId);
    return producer ? producer->CreateController(aParent) : nullptr;
}

IUiFacadeProducer* UiFacadeFactory::GetProducer(unsigned long aUIId)
{
    if (IUiFacadeProducer* producer = iPlugins->Find(aUIId))
        return producer;
    // Register files the producer under the id it reports, not under aUIId; if the two differ, the
    // next request for aUIId misses Find and loads again.
    IUiFacadeProducer* producer = iPlugins->Load(aUIId);
    if (producer)
        Register(producer);
    return producer;
}

void UiFacadeFactory::Register(IUiFacadeProducer* aProducer)
{
    if (!aProducer)
        return;
    const unsigned long id = aProducer->UIId();
    if (iHook)
        aProducer->InstallHook(iHook);
    iPlugins->Insert(id, aProducer);
}

void UiFacadeFactory::UnloadPlugin(unsigned long aUIId)
{
    UiFacadeFactory* factory = GetInstance(nullptr);
    if (!factory) {
        RD_WARNING(QStringLiteral("No UI facade factory for UI id %1").arg(aUIId));
        return;
    }
    if (factory->iPlugins->IsRegistered(aUIId))
        return;
    if (!factory->iPlugins->Paths().contains(aUIId))
        factory->iPlugins->SetPath(aUIId, QString());
    const QString path = factory->iPlugins->Path(aUIId);
    const QMap<unsigned long, QString> paths = factory->iPlugins->Paths();
    // Several ids may list the same file, so the walk compares paths, and it ends after the first
    // match that has a registered producer.
    for (auto it = paths.cbegin(); it != paths.cend(); ++it) {
        if (it.value() != path)
            continue;
        const bool loaded = factory->iPlugins->IsRegistered(it.key());
        // A new loader releases only what it loaded itself: a plug-in loaded
        // through another loader stays loaded.
        QPluginLoader loader(path);
        if (loader.unload())
            RD_TRACE(QStringLiteral("UI id: %1, unloaded: %2").arg(aUIId).arg(loaded ? 1 : 0));
        if (loaded)
            break;
    }
}

void UiFacadeFactory::Clear()
{
    // One producer may be filed under several ids; it is deleted once, and
    // no entry is left pointing at a deleted producer.
    iPlugins->DeleteProducers();
}

QString UiFacadeFactory::PluginPath(unsigned long aUIId) const
{
    return iPlugins->Path(aUIId);
}

void UiFacadeFactory::SetPluginPath(unsigned long aUIId, const QString& aPath)
{
    iPlugins->SetPath(aUIId, aPath);
}
