#pragma once
// A test's stand-in for the program's start, as far as its names, folders
// and log go: the program's organisation and legacy names (which name its
// folders), its desktop folders from the user's (HOME, XDG variables), its
// Log.txt at log level 255, and then its display name. The caller installs
// the singletons' hook first, as the program does, and keeps it while it
// runs.
#include "Logger.h"
#include "SystemConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

inline void StartAsTheProgram()
{
    QCoreApplication::setApplicationName(QStringLiteral("LODGE3"));
    QCoreApplication::setOrganizationName(QStringLiteral("Vorlix"));
    SystemConfig::SetDesktopFolders(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
                                    QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
                                    QStandardPaths::writableLocation(QStandardPaths::CacheLocation),
                                    QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
    QDir(SystemConfig::GetUserDataPath()).mkpath(QStringLiteral("Logs"));
    Logger::SetLoggerFileName(QDir(SystemConfig::GetUserDataPath()).filePath(QStringLiteral("Logs/Log.txt")), false);
    Logger::GetInstance()->SetLevel(255);
    QCoreApplication::setApplicationName(QStringLiteral("Rovanta Dizidov"));
}
