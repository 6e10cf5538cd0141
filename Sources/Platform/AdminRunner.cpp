#include "AdminRunner.h"

#include "PkexecAdminRunner.h"

#include <QDir>
#include <QFileInfo>

namespace Platform {

namespace {
AdminRunner::Factory& InstalledFactory()
{
    static AdminRunner::Factory factory;
    return factory;
}
} // namespace

AdminRunner::~AdminRunner() = default;

std::shared_ptr<AdminRunner> AdminRunner::Create()
{
    if (InstalledFactory())
        return InstalledFactory()();
    return std::make_shared<PkexecAdminRunner>();
}

void AdminRunner::SetFactory(Factory factory)
{
    InstalledFactory() = std::move(factory);
}

bool AdminRunner::IsFixedProgram(const QString& program)
{
    if (program.isEmpty() || !QDir::isAbsolutePath(program) || QDir::cleanPath(program) != program)
        return false;
    const QFileInfo info(program);
    return info.isFile() && info.isExecutable();
}

} // namespace Platform
