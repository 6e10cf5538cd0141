#pragma once

#include "MyVorlixLogin.h"
#include "XdgLoginItems.h"

#include <QHash>
#include <QStringList>

// The command line of VorlixCaretakerLoginMac: exactly one command word,
// compared exactly (case included):
//
//   enable, disable                the launcher as login item on / off
//   installer-enable               the same as enable, for the console user
//   installer-disable-old          older names of the program off, for the
//                                  console user
//   enable-qdeck, disable-qdeck,   the toolbox as login item on / off
//   installer-enable-qdeck
//   start-ck                       the main program, with "-startda"
//   start-qdeck                    the toolbox
//   startupItem                    100 when the launcher is a login item
//   startupItem-qdeck              100 when the toolbox is one
//
// Exit codes: 100 and 0 as above; 0 for another argument count or another
// word (nothing is done); kExitFailed when a login item could not be
// changed or the switch to the console user failed (the command is then
// not carried out).
class LoginHelperProgram
{
public:
    static constexpr int kExitFailed = 1;

    static const char* const kLauncher;     // the launcher inside the main application folder
    static const char* const kMainProgram;  // "Vorlix Rovanta Dizidov.app"
    static const char* const kToolbox;      // "QDeckToolbox.app"

    // The labels of the start-at-login entries this program writes, by
    // application folder name: the launcher's entry is "Rovanta Dizidov",
    // with the application's icon (the icon theme name of its desktop
    // entry) and a comment saying what it does; the toolbox's has none.
    static QHash<QString, XdgLoginItems::Label> EntryLabels();

    // aArguments without the program path.
    static int Run(const QStringList& aArguments, MyVorlixLogin& aLogin, const SystemLog& aLog);

    // The applications folder for a program in the Resources folder of an
    // application folder (the folder that holds that application folder).
    static QString ApplicationsFolderOf(const QString& aProgramFolder);
};
