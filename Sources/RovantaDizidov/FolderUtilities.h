#pragma once

#include <QByteArray>
#include <QString>

// The program's temporary folder and the version written in the
// application folder.
class FolderUtilities
{
public:
    // Creates the program's temporary folder for the name (UTF-8, one plain
    // path component) and gives its path; empty when it cannot be made.
    // The folder belongs to the current user alone (UserTempFolder: "<name>-
    // <uid>" in the temporary folder, mode 0700) in place of a folder under
    // "/tmp" open to every user; a file or folder of another user at the
    // shared name is no obstacle. Console lines name a failure.
    static QString CreateTempFolder(const QByteArray& aName);

    // The value of "CFBundleShortVersionString" in Contents/Info.plist of
    // the application folder the program runs from (UTF-8); empty when the
    // file is missing, empty or unreadable, or has no such key.
    static QByteArray ApplicationVersionFromInfo();
    // The same from the Info.plist file at aPath.
    static QByteArray VersionFromInfoFile(const QString& aPath);
};
