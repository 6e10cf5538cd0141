#pragma once

#include "VorlixCaretakerCoreExport.h"

#include <QString>
#include <QStringList>

// Asks whether a program is running, by the name of its executable.
//
// The process list is read from /proc, without a shell: for each process the
// name is the file name of its executable (/proc/<pid>/exe), else the file
// name of its first argument (/proc/<pid>/cmdline), else its short command
// name (/proc/<pid>/comm, which the kernel cuts at 15 characters). Processes
// whose entries cannot be read are skipped. The given text is compared
// literally (no pattern), case-sensitively, as a part of the name.
class VORLIXCARETAKERCORE_EXPORT CheckVorlixAppsRunning
{
public:
    // True when a running process's name contains aProcessName.
    static bool IsRunning(const QString& aProcessName);

    // The names of the running processes, as IsRunning sees them, read from
    // the given process folder (tests give a folder of their own making).
    static QStringList ProcessNames(const QString& aProcFolder = QStringLiteral("/proc"));
};
