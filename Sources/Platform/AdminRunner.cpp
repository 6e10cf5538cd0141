/*
 * Chooses the runner behind Create(), the pkexec one unless a factory is installed, and holds what
 * runners share: the test of a program's path, the result of a run stopped early and the cutting
 * of output into lines.
 */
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

AdminRunner::Result AdminRunner::StoppedBeforeStart()
{
    Result result;
    result.errorText = QStringLiteral("not started: its caller stopped first");
    result.stopped = true;
    return result;
}

// With "ab\ncd" and aHanded 0, "ab" is handed on and aHanded becomes 3; "cd" waits for aEnded,
// which leaves aHanded at 6, past the size, so a repeated call hands on nothing.
void AdminRunner::HandLines(const QByteArray& aOutput, int& aHanded, bool aEnded) const
{
    while (iLineHandler && aHanded < aOutput.size()) {
        int end = aOutput.indexOf('\n', aHanded);
        if (end < 0 && !aEnded)
            return;
        if (end < 0)
            end = aOutput.size();
        iLineHandler(QString::fromLocal8Bit(aOutput.mid(aHanded, end - aHanded)));
        aHanded = end + 1;
    }
}

} // namespace Platform
