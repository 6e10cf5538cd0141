#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// Starts applications by the URL of their application folder: the
// folder's program (ApplicationBundle::Executable) runs as a process of its
// own with the given arguments (an argument list, never a shell) and is not
// waited for. Back end: BundleApplicationLaunch; tests use a fake.
class ApplicationLaunch
{
public:
    struct Outcome
    {
        long code = 0;  // 0: started; 1 or more: not started
        QString reason; // why not
    };
    static constexpr long kNotFound = 1;
    static constexpr long kNotStarted = 2;

    virtual ~ApplicationLaunch();

    virtual Outcome Launch(const QUrl& aApplication, const QStringList& aArguments) = 0;
};
