#pragma once

#include "ApplicationLaunch.h"

// Starts the program of a local application folder, detached, in the
// folder of the program; the program's standard input is /dev/null.
class BundleApplicationLaunch : public ApplicationLaunch
{
public:
    Outcome Launch(const QUrl& aApplication, const QStringList& aArguments) override;
};
