#pragma once

#include <QByteArray>
#include <QTemporaryDir>

// Points HOME and the XDG data and cache folders at a temporary folder for the
// life of the object, so that what a test writes below the user's folders
// (web engine profiles, caches) never lands in the real user's.
class PrivateHome
{
public:
    PrivateHome()
    {
        if (!iHome.isValid())
            return;
        qputenv("HOME", iHome.path().toUtf8());
        qputenv("XDG_DATA_HOME", (iHome.path() + QStringLiteral("/data")).toUtf8());
        qputenv("XDG_CACHE_HOME", (iHome.path() + QStringLiteral("/cache")).toUtf8());
    }

    bool IsValid() const { return iHome.isValid(); }
    QString Path() const { return iHome.path(); }

private:
    QTemporaryDir iHome;
};
