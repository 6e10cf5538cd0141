/*
 * Claims an existing volume for kInDash when GetImageExt3 finds an image on it, and marks the new
 * record as Dizidoving before handing it to the caller.
 */
#include "DeviceNavInDashV3Detector.h"

#include "DeviceNav.h"
#include "DeviceNavFactory.h"
#include "DeviceNavInDashV3.h"
#include "IVolumeProperties.h"
#include "Log.h"
#include "LoggerDefs.h"
#include "ProductTable.h"
#include "VolumeProperties.h"

DeviceNav* DeviceNavInDashV3Detector::Detect(const IVolumeProperties& aVolume) const
{
    const QString path = QString::fromStdWString(aVolume.GetPath());
    if (!VolumeProperties::LookUp(aVolume, std::string()).exists)
        return nullptr;
    QString image;
    DeviceNavInDashV3::FileSystemImageTypes type = DeviceNavInDashV3::NoImage;
    // A true result with an empty image name still counts as no image. Image and type serve only
    // this test and are not passed on to the record.
    if (!DeviceNavInDashV3::GetImageExt3(aVolume, image, type) || image.isEmpty())
        return nullptr;
    DeviceNav* device = DeviceNavFactory::CreateDevice(QString(), path, ProductTable::kInDash);
    if (!device)
        return nullptr;
    device->SetState(Dizidoving);
    RD_DEBUG_AS("DeviceNavInDashV3Detector::Detect", QStringLiteral("InDashV3 device at path: %1").arg(path));
    return device;
}

int DeviceNavInDashV3Detector::ProductID() const
{
    return ProductTable::kInDash;
}

void DeviceNavInDashV3Detector::Delete() const
{
    delete this;
}
