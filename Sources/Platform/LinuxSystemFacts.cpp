/*
 * Answers questions about the running system from uname(2) and from fixed values; GetOSVersion()
 * parses the release text that GetUname() has just fetched, and no uname result is kept between
 * calls.
 */
#include "LinuxSystemFacts.h"

#include <QRegularExpression>

#include <sys/utsname.h>

namespace Platform {

bool LinuxSystemFacts::GetUname(UnameFields& aFields) const
{
    struct utsname name;
    if (::uname(&name) != 0)
        return false;
    aFields.sysname = QString::fromLocal8Bit(name.sysname);
    aFields.release = QString::fromLocal8Bit(name.release);
    aFields.machine = QString::fromLocal8Bit(name.machine);
    return true;
}

QPair<int, int> LinuxSystemFacts::GetOSVersion() const
{
    UnameFields fields;
    if (!GetUname(fields))
        return qMakePair(0, 0);
    return VersionFromRelease(fields.release);
}

int LinuxSystemFacts::GetLegacyVersionCode() const
{
    return 0;
}

QStringList LinuxSystemFacts::GetDisplayReportCommand() const
{
    return {QStringLiteral("lspci"), QStringLiteral("-vmm"), QStringLiteral("-nn"),
            QStringLiteral("-d"), QStringLiteral("::0300")};
}

QPair<int, int> LinuxSystemFacts::VersionFromRelease(const QString& aRelease)
{
    // Nine digits at most keep both numbers inside int for toInt(). A longer first number does not
    // match at all; a longer second one is cut after its ninth digit.
    static const QRegularExpression re(QStringLiteral("^(\\d{1,9})\\.(\\d{1,9})"));
    const QRegularExpressionMatch m = re.match(aRelease);
    if (!m.hasMatch())
        return qMakePair(0, 0);
    return qMakePair(m.captured(1).toInt(), m.captured(2).toInt());
}

} // namespace Platform
