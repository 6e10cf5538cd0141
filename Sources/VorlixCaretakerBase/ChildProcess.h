#pragma once

#include "VorlixCaretakerBaseExport.h"

#include <QProcess>

#include <sys/types.h>

// A QProcess whose program never outlives the program that started it: it
// runs in a process group of its own, and the kernel kills it (SIGKILL)
// when the thread that started it ends (PR_SET_PDEATHSIG: started from the
// program's main thread, that is the program's end, a crash included).
// KillGroup() ends it together with whatever it started in its group.
//
// Start it from the thread whose end is to end it: the main (GUI) thread.
class VORLIXCARETAKERBASE_EXPORT ChildProcess : public QProcess
{
    Q_OBJECT

public:
    explicit ChildProcess(QObject* aParent = nullptr);
    ~ChildProcess() override;

    // SIGKILL to its process group and to itself, while it has not been
    // collected (so that its number is still its own).
    void KillGroup();

protected:
    // In the child, before the program is executed.
    void setupChildProcess() override;

private:
    pid_t iParent;
};
