#pragma once

#include "ApplicationLaunch.h"
#include "ConsoleUser.h"
#include "LoginItems.h"
#include "ProcessIdentity.h"
#include "SystemLog.h"

#include <QPair>
#include <QUrl>

#include <functional>
#include <memory>

// The operations of the login-item helper: the user's login items (on,
// off, test), starting the main program or the toolbox, and the switch to
// the console user for the installer commands.
//
// Applications are named relative to the applications folder (the folder
// that holds the application folders; on this system the one the running
// application folder lies in) and known by their URL (getURL). Every line
// goes to the system log.
class MyVorlixLogin
{
public:
    struct Context
    {
        const SystemLog& log;
        ConsoleUser& console;
        ProcessIdentity& identity;
        ApplicationLaunch& launch;
        // The login items of the user the process now acts for; null when
        // they cannot be opened.
        std::function<std::unique_ptr<LoginItems>()> openLoginItems;
        // The applications folder; empty when there is none.
        QString applicationsFolder;
        // The system's (major, minor) version.
        std::function<QPair<int, int>()> systemVersion;
    };

    explicit MyVorlixLogin(const Context& aContext);
    ~MyVorlixLogin();

    MyVorlixLogin(const MyVorlixLogin&) = delete;
    MyVorlixLogin& operator=(const MyVorlixLogin&) = delete;

    // False when the login item could not be changed (no URL, no list, a
    // failed write).
    bool setAsLoginItem(bool aOn, const QString& aBundleName, bool aInstaller);
    bool isLoginItem(const QString& aBundleName);
    // 100 for a login item, else 0.
    int isStartupItem(const QString& aBundleName);
    QUrl getURL(const QString& aBundleName);
    static QString URLEncodeString(const QString& aText, bool aAddBackSlash);

    // Switches the effective user (and groups) to the console user when
    // the process runs as the super-user and somebody is logged in at the
    // console; false when a switch was needed and failed (then nothing may
    // be done with the rights left).
    bool changeUserRights();
    bool changeUserRights(ConsoleUser& aStore);
    QString copyCurrentConsoleUsername(ConsoleUser& aStore);

    void startDesktopApplication(const QString& aBundleName);
    void startCaretakerApp(const QString& aBundleName);

    // Operations that no command reaches (MyVorlixLoginOperations.cpp).
    //
    // Removes the first login item whose URL is the application's; false
    // when there is none or it cannot be removed.
    bool removeStartUpItem(const QString& aBundleName);
    // "<applications folder>/<name>"; empty without an applications folder.
    QString getURLPath(const QString& aBundleName);
    // The URL and the path of "MyVorlixCK.app".
    QUrl getMyVorlixCKURL();
    QString getCaretakerURLPath();
    // Removes the login item "VorlixLODGE3.app"; then 100 when
    // "MyVorlixCK.app" is a login item, else 0.
    int removeVorlixLODGE3StartupItem();
    // Runs the program (an absolute path) as a child process with the one
    // argument when it is not empty (an argument list, never a shell), and
    // gives 0 while it runs; -1 when it cannot start. While the program this
    // object started runs, a call starts nothing and gives 0; the first call
    // after it ended starts nothing and gives its exit status (128 plus the
    // signal number when a signal ended it); a later call starts it anew.
    int startApp(const QString& aProgramPath, const QString& aArgument);

    // The (major, minor) version from a kernel release text ("6.1.0-18":
    // 6, 1); (0, 0) when unknown.
    static QPair<int, int> VersionFromRelease(const QString& aRelease);
    static QPair<int, int> SystemVersion();

private:
    // The items and whether one has the wanted URL (logging each item).
    bool FindItem(LoginItems& aList, const QString& aWanted, LoginItems::Item& aMatch, quint32* aSeed);

    // The state of the program startApp() started: its exit status once
    // ended, else 0 (also when none was started).
    int ChildStatus();

    Context iContext;
    long iChild = -1;     // process id of the program startApp() started
    int iChildStatus = 0; // its exit status, once it has ended
};

// Makes a login-item object for the running helper and has it run the
// program (MyVorlixLogin::startApp).
int StartApp(const QString& aProgramPath, const QString& aArgument);
