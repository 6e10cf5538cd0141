#include "PowerEvents.h"

#include "LogindPowerEvents.h"

#include <QMutex>
#include <QMutexLocker>

namespace Platform {

namespace {
QMutex gMutex;
PowerEvents::Factory& Installed()
{
    static PowerEvents::Factory factory;
    return factory;
}
} // namespace

PowerEvents::~PowerEvents() = default;

std::shared_ptr<PowerEvents> PowerEvents::Create()
{
    Factory factory;
    {
        QMutexLocker locker(&gMutex);
        factory = Installed();
    }
    if (factory)
        return factory();
    return std::make_shared<LogindPowerEvents>();
}

PowerEvents::Factory PowerEvents::SetFactory(Factory factory)
{
    QMutexLocker locker(&gMutex);
    std::swap(Installed(), factory);
    return factory;
}

} // namespace Platform
