#pragma once

#include "ApplicationLaunch.h"
#include "SystemLog.h"

#include <QPair>
#include <QUrl>

#include <functional>

// The launcher's work: starts the main program's application folder with
// "-startwithoutDA", so that its window opens only once a device is
// connected. Applications are named relative to the applications folder
// (the folder holding the main application folder).
class ApplicationLauncher
{
public:
    struct Context
    {
        const SystemLog& log;
        ApplicationLaunch& launch;
        QString applicationsFolder;
        std::function<QPair<int, int>()> systemVersion;
    };

    explicit ApplicationLauncher(const Context& aContext);

    // The URL of the application folder; invalid when there is no
    // applications folder.
    QUrl getURL(const QString& aBundleName);
    void startRVLApplication(const QString& aBundleName);

    // The applications folder for the launcher's program, which lies in
    // <folder>/Vorlix Rovanta Dizidov.app/Contents/MacOS/
    // VorlixRovantaDizidovHelper.app/Contents/MacOS.
    static QString ApplicationsFolderOf(const QString& aProgramFolder);

private:
    Context iContext;
};
