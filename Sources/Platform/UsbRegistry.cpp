/*
 * Builds registries and swaps their factory through the same PlatformFactory<UsbRegistry>, so a
 * factory set here decides what Create() gives; also checks device names by pattern.
 */
#include "UsbRegistry.h"

#include "PlatformFactory.h"
#include "UdevUsbRegistry.h"

#include <QRegularExpression>

namespace Platform {

UsbRegistry::~UsbRegistry() = default;

std::shared_ptr<UsbRegistry> UsbRegistry::Create()
{
    return PlatformFactory<UsbRegistry>::Create<UdevUsbRegistry>();
}

UsbRegistry::Factory UsbRegistry::SetFactory(Factory factory)
{
    return PlatformFactory<UsbRegistry>::Set(std::move(factory));
}

bool UsbRegistry::IsPlainDeviceName(const QString& name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._:-]{1,64}$"));
    // The pattern admits dots, so "." and ".." need their own tests; an empty name fails its
    // one-character minimum.
    return name != QLatin1String(".") && name != QLatin1String("..") && plain.match(name).hasMatch();
}

} // namespace Platform
