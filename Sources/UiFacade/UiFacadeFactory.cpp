#include "UiFacadeFactory.h"

#include "IUiFacadeProducer.h"
#include "Log.h"
#include "SingletonHook.h"
#include "SystemConfig.h"
#include "UiFacade.h"

#include <QFileInfo>
#include <QPluginLoader>
#include <QSet>

UiFacadeFactory* UiFacadeFactory::sInstance = nullptr;

namespace
{
const char kInstanceName[] = "UiFacadeFactory";
} // namespace

UiFacadeFactory::UiFacadeFactory()
    : iHook(nullptr)
{
    iPluginPaths.insert(kWebUIId, SystemConfig::GetPluginPath(QStringLiteral("WebViewShell")));
}

UiFacadeFactory::~UiFacadeFactory() = default;

void UiFacadeFactory::Delete()
{
    Clear();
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
    if (iProducers.contains(aUIId))
        return iProducers.value(aUIId);
    if (!iPluginPaths.contains(aUIId))
        iPluginPaths.insert(aUIId, QString());
    const QString path = iPluginPaths.value(aUIId);

    // A file that serves several ids is loaded once.
    for (auto it = iPluginPaths.cbegin(); it != iPluginPaths.cend(); ++it) {
        if (it.value() != path)
            continue;
        const bool loaded = iProducers.contains(it.key());
        RD_TRACE(QStringLiteral("UI id: %1, loaded: %2").arg(it.key()).arg(loaded ? 1 : 0));
        if (loaded)
            return iProducers.value(it.key());
    }

    if (path.isEmpty() || !QFileInfo::exists(path)) {
        RD_TRACE(QStringLiteral("Plugin missing: %1").arg(path));
        return nullptr;
    }
    QPluginLoader loader(path);
    if (!loader.load()) {
        RD_TRACE(QStringLiteral("error: %1").arg(loader.errorString()));
        return nullptr;
    }
    QObject* root = loader.instance();
    if (!root)
        return nullptr;
    auto* producer = qobject_cast<IUiFacadeProducer*>(root);
    if (!producer)
        return nullptr;
    RD_TRACE(QStringLiteral("path: %1, product_id: %2").arg(path).arg(aUIId));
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
    iProducers.insert(id, aProducer);
}

void UiFacadeFactory::UnloadPlugin(unsigned long aUIId)
{
    UiFacadeFactory* factory = GetInstance(nullptr);
    if (!factory) {
        RD_WARNING(QStringLiteral("No UI facade factory for UI id %1").arg(aUIId));
        return;
    }
    if (factory->iProducers.contains(aUIId))
        return;
    if (!factory->iPluginPaths.contains(aUIId))
        factory->iPluginPaths.insert(aUIId, QString());
    const QString path = factory->iPluginPaths.value(aUIId);
    for (auto it = factory->iPluginPaths.cbegin(); it != factory->iPluginPaths.cend(); ++it) {
        if (it.value() != path)
            continue;
        const bool loaded = factory->iProducers.contains(it.key());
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
    QSet<IUiFacadeProducer*> deleted;
    for (IUiFacadeProducer* producer : qAsConst(iProducers)) {
        if (producer && !deleted.contains(producer)) {
            deleted.insert(producer);
            delete producer;
        }
    }
    iProducers.clear();
}

QString UiFacadeFactory::PluginPath(unsigned long aUIId) const
{
    return iPluginPaths.value(aUIId);
}

void UiFacadeFactory::SetPluginPath(unsigned long aUIId, const QString& aPath)
{
    iPluginPaths.insert(aUIId, aPath);
}
