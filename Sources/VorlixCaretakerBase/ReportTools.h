#pragma once

#include "VorlixCaretakerBaseExport.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class ChildProcess;

// The system report's tools (Qt's diagnostics, the display description),
// run as children of the program (ChildProcess) with their output into a
// file of the Logs folder, which may be slow (a network home): a tool never
// outlives the program, and never runs longer than the bound it was started
// with (ended with a Warning line, together with what it started). EndAll()
// ends those still running at the program's end; so does the destructor.
// A tool that was ended but has not gone within the wait (inside a write to
// a folder that does not answer, where the kill waits) is let go: it goes
// once its write returns, and its object is never destroyed (that would
// wait for it).
//
// Lives on the thread that starts the tools, which must be the main (GUI)
// thread (see ChildProcess).
class VORLIXCARETAKERBASE_EXPORT ReportTools : public QObject
{
    Q_OBJECT

public:
    explicit ReportTools(QObject* aParent = nullptr);
    ~ReportTools() override;

    // Starts aProgram with aArguments (no shell), standard input and error
    // the null device, standard output into aOutput; ended after aBoundMs
    // when it still runs. Returns at once.
    void Start(const QString& aProgram, const QStringList& aArguments, const QString& aOutput, int aBoundMs);
    // The tools that have not ended yet.
    int Running() const;
    // Ends every tool still running and what it started, and waits at most
    // aWaitMs (0: not at all) for them to go.
    void EndAll(int aWaitMs);

private:
    QList<QPointer<ChildProcess>> iTools;
};
