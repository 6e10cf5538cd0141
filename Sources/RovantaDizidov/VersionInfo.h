#pragma once

#include <QString>

// The version record the main window hands to the preferences window.
struct VersionInfo
{
    QString currentVersion; // the running application's version
    QString latestVersion;  // the newest version the update description offers
    bool updateAvailable = false;
    bool betaUpdate = false; // the available update is a beta
    bool runningBeta = false;
};
