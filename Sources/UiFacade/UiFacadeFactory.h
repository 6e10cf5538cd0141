#pragma once

#include "ICaretakerInstance.h"
#include "UiFacadeExport.h"

#include <QString>

#include <memory>

class IUiFacadeProducer;
class QObject;
class SingletonHook;
class UiFacade;
template <class Producer>
class PluginLoader;

// The process-wide factory of UI controllers, registered in the singleton
// hook as "UiFacadeFactory". It knows which plug-in file serves which UI id
// (16: SystemConfig::GetPluginPath("WebViewShell"); there is no other),
// loads that file on first use, checks that its root object is a UI producer
// (IUiFacadeProducer_iid), hands the producer the process's hook and asks it
// for controllers. A loaded plug-in stays loaded for the rest of the run.
//
// Order: the main program calls GetInstance with its hook once at start-up;
// CreateController and UnloadPlugin then find the factory through
// GetInstance(nullptr). Before that first call they find none: GetInstance
// with null creates nothing and returns null, and CreateController returns
// null with a warning.
//
// Failures (file missing, not loadable, no producer of this interface) give
// null, register nothing and are written as warnings with the path or the
// plug-in loader's error text (PluginLoader); the next request tries again.
// Main thread only.
class UIFACADE_EXPORT UiFacadeFactory : public ICaretakerInstance
{
public:
    static constexpr unsigned long kWebUIId = 16;

    ~UiFacadeFactory() override;
    // Called by the singleton hook at its end: deletes the producers, then
    // the factory, and forgets it.
    void Delete() override;

    // The process-wide factory; a hook given after it exists is ignored.
    static UiFacadeFactory* GetInstance(SingletonHook* aHook);
    // A new controller from the producer of the UI id, or null. The caller
    // owns it.
    static UiFacade* CreateController(unsigned long aUIId, QObject* aParent);
    // Leaves a loaded plug-in loaded and its producer registered.
    static void UnloadPlugin(unsigned long aUIId);

    // The producer of the UI id, loading its plug-in when needed, or null.
    IUiFacadeProducer* GetProducer(unsigned long aUIId);
    // Hands the producer the hook and files it under the UI id it reports,
    // replacing (not deleting) an earlier one.
    void Register(IUiFacadeProducer* aProducer);
    // Deletes every registered producer (each once) and forgets them.
    void Clear();

    // The plug-in file listed for a UI id ("" when none).
    QString PluginPath(unsigned long aUIId) const;
    // Lists another plug-in file for a UI id; tests point the factory at
    // their own plug-in with it.
    void SetPluginPath(unsigned long aUIId, const QString& aPath);

    static UiFacadeFactory* sInstance;

private:
    UiFacadeFactory();
    UiFacadeFactory(const UiFacadeFactory&) = delete;
    UiFacadeFactory& operator=(const UiFacadeFactory&) = delete;

    std::unique_ptr<PluginLoader<IUiFacadeProducer>> iPlugins;
    SingletonHook* iHook;
};
