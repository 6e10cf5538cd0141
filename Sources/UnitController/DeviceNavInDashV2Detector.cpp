/*
 * Claims a volume when the lookup says it exists and the helper finds an ext3 image on it, then
 * passes its path to the device factory under kInDashV2; whatever the factory returns, null
 * included, goes back to the caller.
 */
#include "DeviceNavInDashV2Detector.h"

#include "DeviceNav.h"
#include "DeviceNavFactory.h"
#include "IVolumeProperties.h"
#include "Log.h"
#include "LoggerDefs.h"
#include "ProductTable.h"
#include "VolumeDetectorHelper.h"
#include "VolumeProperties.h"

DeviceNav* DeviceNavInDashV2Detector::Detect(const IVolumeProperties& aVolume) const
{
    const QString path = QString::fromStdWString(aVolume.GetPath());
    if (!VolumeProperties::LookUp(aVolume, std::string()).exists || !VolumeDetectorHelper::HasExt3Image(aVolume))
        return nullptr;
    RD_INFO(QStringLiteral("creating a device with path %1").arg(path));
    return DeviceNavFactory::CreateDevice(QString(), path, ProductTable::kInDashV2);
}

int DeviceNavInDashV2Detector::ProductID() const
{
    return ProductTable::kInDashV2;
}

void DeviceNavInDashV2Detector::Delete() const
{
    delete this;
}
