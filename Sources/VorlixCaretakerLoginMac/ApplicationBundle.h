#pragma once

#include <QString>
#include <QUrl>

// An application folder ("Name.app") as the application folders of this
// product are laid out: Contents/Info.plist names the program
// (CFBundleExecutable), which lies in Contents/MacOS.
class ApplicationBundle
{
public:
    // The program of the application folder: from Info.plist, else the
    // folder's name without ".app"; empty when the folder does not exist or
    // the name is not a plain file name.
    static QString Executable(const QString& aBundlePath);
    // The application folder of a program inside one ("/a/B.app" for
    // "/a/B.app/Contents/MacOS/B"); empty for any other path.
    static QString BundleOfExecutable(const QString& aProgramPath);
    // The URL of an application folder: a file URL that ends with "/".
    static QUrl FolderUrl(const QString& aBundlePath);
};
