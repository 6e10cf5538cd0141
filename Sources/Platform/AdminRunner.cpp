#include "AdminRunner.h"

#include "PkexecAdminRunner.h"
#include "PlatformFactory.h"

#include <QDir>
#include <QFileInfo>

namespace Platform {

AdminRunner::~AdminRunner() = default;

std::shared_ptr<AdminRunner> AdminRunner::Create()
{
    return PlatformFactory<AdminRunner>::Create<PkexecAdminRunner>();
}

AdminRunner::Factory AdminRunner::SetFactory(Factory factory)
{
    return PlatformFactory<AdminRunner>::Set(std::move(factory));
}

bool AdminRunner::IsFixedProgram(const QString& program)
{
    if (program.isEmpty() || !QDir::isAbsolutePath(program) || QDir::cleanPath(program) != program)
        return false;
    const QFileInfo info(program);
    return info.isFile() && info.isExecutable();
}

} // namespace Platform
