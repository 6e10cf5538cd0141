// The run's note (the test object: tst_UpdaterInstaller.h): left in the
// updates folder just before the installer starts, with the version the
// copy holds, the time and the updater's process; gone once the run's end
// is reported, or at once when no installer ran; kept, with the outcome,
// when a stop came first; never a condition of the installation.
#include "tst_UpdaterInstaller.h"

#include "ProcessWatch.h"
#include "UpdateRunNote.h"

namespace {
// A runner that records the note as the installer would find it, and plays
// a stop that comes while the installer runs.
class NoteRunner : public Platform::AdminRunner
{
public:
    NoteRunner(const Result& aResult, const QString& aNote)
        : iResult(aResult)
        , iNote(aNote)
    {
    }
    Result Run(const QString&, const QStringList&) override
    {
        QFile note(iNote);
        if (note.open(QIODevice::ReadOnly))
            seen = note.readAll();
        if (stopWhileRunning)
            stopWhileRunning();
        return iResult;
    }
    Result Start(const QString&, const QStringList&) override { return iResult; }

    QByteArray seen; // the note while the installer runs
    std::function<void()> stopWhileRunning;

private:
    Result iResult;
    QString iNote;
};
} // namespace

void tst_UpdaterInstaller::theRunsNote_data()
{
    // pkexec's outcome and the installer's exit (a signal's when above 128)
    // and words, whether a stop comes while the installer runs, whether the
    // note's folder is there, and the note afterwards: empty when it is
    // gone, else its outcome line.
    using O = Platform::AdminRunner::Outcome;
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("said");
    QTest::addColumn<bool>("pkexecStopped"); // the stop ended pkexec's prompt
    QTest::addColumn<bool>("stopWhileRunning");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QByteArray>("after");
    const QByteArray words
        = "stopped by signal 15 while the package manager was installing version 1.2.3 of "
          "Rovanta Dizidov: it was let finish.\nVersion 1.2.3 of Rovanta Dizidov is installed now.\n";
    const QByteArray none;
    QTest::newRow("installed") << int(O::Granted) << 0 << none << false << false << true << none;
    QTest::newRow("the installer failed") << int(O::Granted) << 7 << none << false << false << true << none;
    QTest::newRow("the prompt dismissed: nothing ran")
        << int(O::Cancelled) << 126 << none << false << false << true << none;
    QTest::newRow("a stop ended the prompt: nothing ran")
        << int(O::Failed) << -1 << none << true << false << true << none;
    QTest::newRow("stopped while the installer ran, which installed")
        << int(O::Granted) << 0 << none << false << true << true
        << QByteArray("outcome=the installer ended with success\n");
    QTest::newRow("stopped while the installer ran, which said what it did")
        << int(O::Granted) << 143 << words << false << true << true
        << "outcome=" + QByteArray(words).replace("\nV", " V").trimmed() + "\n";
    QTest::newRow("no updates folder: no note, the installation goes on")
        << int(O::Granted) << 0 << none << false << false << false << none;
}

void tst_UpdaterInstaller::theRunsNote()
{
    QFETCH(int, outcome);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, said);
    QFETCH(bool, pkexecStopped);
    QFETCH(bool, stopWhileRunning);
    QFETCH(bool, folder);
    QFETCH(QByteArray, after);
    // The note's folder: the updates folder, or one that is not there.
    const QString notes = folder ? iUpdates : iDir.filePath(QStringLiteral("no such folder"));
    const QString notePath = notes + QStringLiteral("/UpdaterRun.note");
    const auto removed = qScopeGuard([this] { QFile::remove(iUpdates + QStringLiteral("/UpdaterRun.note")); });
    // dpkg-deb reads the copy's version.
    const QString dpkgDeb = iDir.filePath(QStringLiteral("dpkg-deb"));
    QVERIFY(WriteFile(dpkgDeb, "#!/bin/sh\n[ \"$1 $3\" = '--field Version' ] && [ -f \"$2\" ] && echo 1.2.3\n",
                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    Platform::AdminRunner::Result result;
    result.outcome = Platform::AdminRunner::Outcome(outcome);
    result.exitCode = exitCode;
    result.stopped = pkexecStopped;
    result.signal = exitCode > 128 ? exitCode - 128 : 0;
    result.errorOutput = said;
    auto runner = std::make_shared<NoteRunner>(result, notePath);
    MacInstaller::Settings settings = Settings(QString());
    settings.runner = [runner] { return runner; };
    UpdateRunNote::Settings note;
    note.folder = notes;
    note.dpkgDeb = dpkgDeb;
    const QDateTime started(QDate(2024, 5, 1), QTime(10, 20, 30), Qt::UTC);
    note.clock = [started] { return started; };
    InstallerWorker::Timings timings;
    timings.startDelayMs = 0;
    MacInstallerWorker worker(iPackage, QStringLiteral("cancelled"), settings, timings, note);
    if (stopWhileRunning)
        runner->stopWhileRunning = [stop = worker.StopRequest()] { stop->Request(); };
    QSignalSpy finished(&worker, &InstallerWorker::installFinished);
    worker.onInstall();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), outcome == int(Platform::AdminRunner::Outcome::Granted) && exitCode == 0);

    // While the installer ran: the version of the copy, the time, this
    // process (pinned by its start time).
    const QByteArray written = "version=1.2.3\nstarted=2024-05-01T10:20:30Z\nupdater="
        + Platform::ProcessWatch(::getpid()).Pin().toUtf8() + "\n";
    QCOMPARE(runner->seen, folder ? written : QByteArray());
    QFile left(notePath);
    if (after.isEmpty()) {
        QVERIFY(!left.exists());
    } else {
        QVERIFY(left.open(QIODevice::ReadOnly));
        QCOMPARE(left.readAll(), written + after);
    }
    // Nothing but the note, whole (no temporary file of its writing left).
    QCOMPARE(QDir(iUpdates).entryList({QStringLiteral("UpdaterRun.note*")}, QDir::Files | QDir::Hidden),
             after.isEmpty() ? QStringList() : QStringList{QStringLiteral("UpdaterRun.note")});
}
