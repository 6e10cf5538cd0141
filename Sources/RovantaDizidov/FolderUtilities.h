#pragma once

#include <QByteArray>
#include <QString>

// The program's temporary folder and the version written in the
// application folder.
class FolderUtilities
{
public:
    // Creates the program's temporary folder for the name (UTF-8, one plain
    // path component) and gives its path; empty when it cannot be made or
    // used, with the reason in aError when given. The folder holds the
    // running instance's lock and socket and belongs to the current user
    // alone (UserTempFolder::CreateRuntime: "<name>" in the user's runtime
    // folder, $XDG_RUNTIME_DIR; where that is unset, in the session's
    // runtime folder of the user, "/run/user/<uid>", when it is the user's
    // own private folder, else in the user's cache folder; mode 0700), in
    // place of a folder under "/tmp" that any user could take first. Console
    // lines name a failure.
    static QString CreateTempFolder(const QByteArray& aName, QString* aError = nullptr);

    // The value of "CFBundleShortVersionString" in Contents/Info.plist of
    // the application folder the program runs from (UTF-8); empty when the
    // file is missing, empty or unreadable, or has no such key.
    static QByteArray ApplicationVersionFromInfo();
    // The same from the Info.plist file at aPath.
    static QByteArray VersionFromInfoFile(const QString& aPath);
};
