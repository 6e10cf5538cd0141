#include "VolumeSubscriber.h"

#include "DeviceNav.h"
#include "DeviceNavMassStorage.h"
#include "IDeviceNavVolumeDetector.h"
#include "IUnitController.h"
#include "Logger.h"
#include "LoggerDefs.h"
#include "VolumeManager.h"
#include "VolumeManagerFactoryMac.h"
#include "VolumeProperties.h"

#include <memory>

namespace {

// The process's volume manager.
std::unique_ptr<VolumeManager> sInstance(VolumeManagerFactoryMac::Create());

bool Enabled(int aLevel)
{
    return Logger::GetInstance()->GetLevel() & aLevel;
}

} // namespace

VolumeManager& VolumeSubscriber::SharedManager()
{
    return *sInstance;
}

VolumeSubscriber::VolumeSubscriber(IUnitController& aController, QObject* aParent)
    : QObject(aParent)
    , iController(aController)
{
}

VolumeSubscriber::~VolumeSubscriber()
{
    if (Enabled(LoggerDefs::Trace)) {
        const QByteArray tag = QByteArray(metaObject()->className()) + "::~VolumeSubscriber";
        Logger::LogTrace(tag.constData(), QStringLiteral("Enter."));
    }
    Unsubscribe();
}

void VolumeSubscriber::Subscribe(IEventDispatcher* aDispatcher, long aWinId)
{
    if (Enabled(LoggerDefs::Information))
        Logger::LogInformation("VolumeSubscriber::Subscribe", QString());
    sInstance->SetWinID(aWinId);
    sInstance->InitialRefresh(aDispatcher);
    sInstance->SubscribeAndReport(*this, true);
}

void VolumeSubscriber::Unsubscribe()
{
    if (Enabled(LoggerDefs::Information))
        Logger::LogInformation("VolumeSubscriber::Unsubscribe",
                               QStringLiteral("Number of devices: %1").arg(iController.Devices().size()));
    sInstance->UnSubscribe(*this);
    sInstance->Release();
}

void VolumeSubscriber::Refresh()
{
    Unsubscribe();
    Subscribe(nullptr, 0);
}

void VolumeSubscriber::NotifyNew(const VolumeProperties& aVolume)
{
    const QByteArray tag = QByteArray(metaObject()->className()) + "::NotifyNew";
    if (Enabled(LoggerDefs::Trace))
        Logger::LogTrace(tag.constData(), QStringLiteral("Enter."));
    const QString path = QString::fromStdWString(aVolume.GetPath());
    if (path.isEmpty()) {
        if (Enabled(LoggerDefs::Information))
            Logger::LogInformation(tag.constData(), QStringLiteral("Ignoring device: empty path"));
        return;
    }
    if (Enabled(LoggerDefs::Information))
        Logger::LogInformation(tag.constData(), QStringLiteral("device path: %1").arg(path));
    for (const DeviceNav* device : iController.Devices()) {
        if (device->HasPath(aVolume.GetPath())) {
            if (Enabled(LoggerDefs::Information))
                Logger::LogInformation(tag.constData(), QStringLiteral("Device already detected as Vorlix device at path: %1").arg(path));
            return;
        }
    }
    const QList<IDeviceNavVolumeDetector*> detectors = iController.Detectors();
    for (const IDeviceNavVolumeDetector* detector : detectors) {
        std::unique_ptr<DeviceNav> device(detector->Detect(aVolume));
        if (!device)
            continue;
        const unsigned long product = device->ProductId();
        if (product == 1 || product == 0x2000) {
            if (auto* storage = dynamic_cast<DeviceNavMassStorage*>(device.get()))
                storage->AddVolume(aVolume.Clone());
        }
        device->SetState(Dizidoving);
        if (Enabled(LoggerDefs::Information))
            Logger::LogInformation(tag.constData(), QStringLiteral("Device added. MUID: %1, Path: %2")
                                                        .arg(QString::fromStdWString(device->MUID()),
                                                             QString::fromStdWString(device->Path())));
        Q_EMIT deviceAdded(*device);
    }
}

void VolumeSubscriber::NotifyDelete(const VolumeProperties& aVolume)
{
    const QByteArray tag = QByteArray(metaObject()->className()) + "::NotifyDelete";
    const QString path = QString::fromStdWString(aVolume.GetPath());
    if (Enabled(LoggerDefs::Information))
        Logger::LogInformation(tag.constData(), QStringLiteral("Volume path: %1").arg(path));
    if (path.isEmpty()) {
        if (Enabled(LoggerDefs::Information))
            Logger::LogInformation(tag.constData(), QStringLiteral("empty path"));
        return;
    }
    if (Enabled(LoggerDefs::Debug))
        Logger::LogDebug(tag.constData(), QStringLiteral("number of devices %1").arg(iController.Devices().size()));
    const QList<DeviceNav*> devices = iController.Devices();
    for (DeviceNav* device : devices) {
        if (Enabled(LoggerDefs::Debug))
            Logger::LogDebug(tag.constData(), QStringLiteral("device path %1").arg(QString::fromStdWString(device->Path())));
        if (device->HasPath(aVolume.GetPath())) {
            if (Enabled(LoggerDefs::Information))
                Logger::LogInformation(tag.constData(), QStringLiteral("About deviceRemoved: %1, path: %2")
                                                            .arg(QString::fromStdWString(device->MUID()),
                                                                 QString::fromStdWString(device->Path())));
            Q_EMIT deviceRemoved(*device);
            return;
        }
    }
}

void VolumeSubscriber::LogInformation(const char* aFunction, const std::string& aText)
{
    if (Enabled(LoggerDefs::Information))
        Logger::LogInformation(aFunction, QString::fromStdString(aText));
}

void VolumeSubscriber::LogInformation(const char* aFunction, const std::wstring& aText)
{
    if (Enabled(LoggerDefs::Information))
        Logger::LogInformation(aFunction, QString::fromStdWString(aText));
}

DeviceNav* VolumeSubscriber::FindDeviceBySerial(const QString& aSerial) const
{
    for (DeviceNav* device : iController.Devices()) {
        if (QString::fromStdWString(device->MUID()) == aSerial)
            return device;
    }
    return nullptr;
}

DeviceNav* VolumeSubscriber::FindDeviceByUSBId(const QString& aUsbId) const
{
    for (DeviceNav* device : iController.Devices()) {
        if (QString::fromStdWString(device->USBID()) == aUsbId)
            return device;
    }
    return nullptr;
}
