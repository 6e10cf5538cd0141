/*
 * Claims a volume on the opposite result of the image test that DeviceNavInDashV2Detector uses,
 * makes no existence check of its own, and passes the path to the device factory as product 1.
 */
#include "DeviceNavMassStorageDetector.h"

#include "DeviceNav.h"
#include "DeviceNavFactory.h"
#include "IVolumeProperties.h"
#include "Log.h"
#include "LoggerDefs.h"
#include "VolumeDetectorHelper.h"

DeviceNav* DeviceNavMassStorageDetector::Detect(const IVolumeProperties& aVolume) const
{
    const QString path = QString::fromStdWString(aVolume.GetPath());
    if (VolumeDetectorHelper::HasExt3Image(aVolume))
        return nullptr;
    RD_INFO(QStringLiteral("creating a device with path %1").arg(path));
    return DeviceNavFactory::CreateDevice(QString(), path, 1);
}

int DeviceNavMassStorageDetector::ProductID() const
{
    return 1;
}

void DeviceNavMassStorageDetector::Delete() const
{
    delete this;
}
