#include "DeviceNavInDashV2Detector.h"

#include "DeviceNav.h"
#include "DeviceNavFactory.h"
#include "IVolumeProperties.h"
#include "Log.h"
#include "LoggerDefs.h"
#include "VolumeDetectorHelper.h"

#include <QFileInfo>

DeviceNav* DeviceNavInDashV2Detector::Detect(const IVolumeProperties& aVolume) const
{
    const QString path = QString::fromStdWString(aVolume.GetPath());
    if (!QFileInfo::exists(path) || !VolumeDetectorHelper::HasExt3Image(path))
        return nullptr;
    RD_INFO(QStringLiteral("creating a device with path %1").arg(path));
    return DeviceNavFactory::CreateDevice(QString(), path, 0x2000);
}

int DeviceNavInDashV2Detector::ProductID() const
{
    return 0x2000;
}

void DeviceNavInDashV2Detector::Delete() const
{
    delete this;
}
