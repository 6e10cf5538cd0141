#include "UsbRegistry.h"

#include "UdevUsbRegistry.h"

#include <QRegularExpression>

namespace Platform {

namespace {
UsbRegistry::Factory& InstalledFactory()
{
    static UsbRegistry::Factory factory;
    return factory;
}
} // namespace

UsbRegistry::~UsbRegistry() = default;

std::shared_ptr<UsbRegistry> UsbRegistry::Create()
{
    if (InstalledFactory())
        return InstalledFactory()();
    return std::make_shared<UdevUsbRegistry>();
}

void UsbRegistry::SetFactory(Factory factory)
{
    InstalledFactory() = std::move(factory);
}

bool UsbRegistry::IsPlainDeviceName(const QString& name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._:-]{1,64}$"));
    return name != QLatin1String(".") && name != QLatin1String("..") && plain.match(name).hasMatch();
}

} // namespace Platform
