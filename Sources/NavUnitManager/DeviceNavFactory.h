#pragma once

#include "ICaretakerInstance.h"
#include "NavUnitManagerExport.h"

#include <QString>

#include <atomic>
#include <memory>

class DeviceNav;
class INavUnitManagerProducer;
class NavUnitManager;
class QObject;
class SingletonHook;
template <class Producer>
class PluginLoader;

// The process-wide factory that turns a USB product id into a device record
// of the right class, and a device record into a manager from its group's
// plug-in. It is registered in the singleton hook as "DeviceNavFactory".
//
// Which product id makes which record, and which group's plug-in serves it,
// is the product table's (ProductTable.h).
//
// A plug-in is loaded on first use (PluginLoader) and stays loaded. A missing file (error
// 0x04000029) or one that does not load (0x04000028) gives null and is tried
// again on the next request. A plug-in whose root object is no producer, or
// whose producer serves another device group than the one its file is listed
// for, is not registered: null and an error line with 0x04000028.
class NAVUNITMANAGER_EXPORT DeviceNavFactory : public ICaretakerInstance
{
public:
    static const unsigned int kErrorPluginFailedToLoad = 0x04000028;
    static const unsigned int kErrorPluginMissing = 0x04000029;

    ~DeviceNavFactory() override;
    // Called by the singleton hook at its end: deletes the producers, then
    // the factory, and forgets it.
    void Delete() override;

    // The process-wide factory. The main program passes its hook first; later
    // callers pass null. A first call with null takes the installed hook.
    static DeviceNavFactory* GetInstance(SingletonHook* aHook);

    // A new record of the class the product id calls for, or null. The
    // second text is the USB id, or the volume path for a volume's record.
    static DeviceNav* CreateDevice(const QString& aMUID, const QString& aUSBID, unsigned long aProductId);
    // A new manager for the device from its group's plug-in, or null.
    static NavUnitManager* CreateManager(const DeviceNav& aDevice, QObject* aParent);

    // The producer of the group, loading its plug-in when needed, or null.
    INavUnitManagerProducer* GetProducer(unsigned long aGroupId);
    // Hands the producer the hook and keeps it under its product id; the
    // factory owns it from then on. An earlier producer of that id is
    // deleted, unless it is still registered under another id.
    void Register(INavUnitManagerProducer* aProducer);
    // Deletes every registered producer (each once) and forgets them.
    void Clear();

    // The plug-in file listed for a device group ("" when none).
    QString PluginPath(unsigned long aGroupId) const;
    // Lists another plug-in file for a device group; tests point the factory
    // at their own plug-ins with it.
    void SetPluginPath(unsigned long aGroupId, const QString& aPath);

private:
    DeviceNavFactory();
    DeviceNavFactory(const DeviceNavFactory&) = delete;
    DeviceNavFactory& operator=(const DeviceNavFactory&) = delete;

    std::unique_ptr<PluginLoader<INavUnitManagerProducer>> iPlugins;
    SingletonHook* iHook;

    static std::atomic<DeviceNavFactory*> sInstance;
};
