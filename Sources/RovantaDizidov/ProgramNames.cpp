/*
 * Returns the program's fixed names and its icon's resource path as compile-time string literals,
 * so a call needs no application object and no allocation.
 */
#include "ProgramNames.h"

QString LegacyApplicationName()
{
    return QStringLiteral("LODGE3");
}

QString ApplicationDisplayName()
{
    return QStringLiteral("Rovanta Dizidov");
}

QString ApplicationFullName()
{
    return QStringLiteral("Vorlix Rovanta Dizidov");
}

QString ApplicationFileName()
{
    return QStringLiteral("RovantaDizidov");
}

QString OrganizationName()
{
    return QStringLiteral("Vorlix");
}

QString ApplicationIconPath()
{
    return QStringLiteral(":/images/RovantaDizidov.png");
}
