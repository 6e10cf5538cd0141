#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <thread>

#include <sys/types.h>

class OutputKeeper;
class PackageManagerStatus;

// The files that take the program's output, error output and status
// channel, made new in the job's folder; removed when the object goes,
// unless they are to stay.
//
// Follow() reads the output and the error output as they grow, on a thread
// of its own (which takes no signal, and runs ahead of the writers for the
// processor where the process may: a real-time thread, else nice -10) that a
// change of either wakes at once (inotify; without it, it looks every
// 10 ms), into the keepers it is given, until Stop();
// ReadStatus() reads the status channel (which only apt and dpkg write, a
// few lines for each package) on the caller's thread, when asked. What is
// read is freed on disk behind the reader, whole blocks at a time (a hole
// punched, the file's size kept), so that the writers (apt, dpkg, a
// maintainer script, through the descriptors the job or the system's
// manager opened, appending or not) write on undisturbed, and each file
// holds at most kMostOnDisk bytes on disk whatever the program prints (but
// for what a writer adds while the reading thread waits for a processor):
//   - the output or the error output more than kPassAt bytes ahead of the
//     reader (the program writes faster than it is read) is passed over to
//     kResumeAt bytes before its end, once the keeper's head is full
//     (OutputKeeper::Pass);
//   - on a file system that cannot punch holes (ramfs, NFS before 4.2), and
//     once wherever a punch fails otherwise, a file is emptied instead
//     (truncated) once it holds kPassAt bytes and its reader has read it to
//     the end (or, but for the status channel, is kPassAt bytes behind: what
//     it did not read is passed over). The writers, which do not append,
//     write on past its end, and what they wrote before no longer costs
//     disk; the bytes written between the last read and the truncation read
//     back as zeros and count as passed over. (A writer that appends writes
//     from the start again; the reader, finding the file shorter than what
//     it read, reads it from there.)
// The keepers are the reading thread's from Follow() until Stop(); the rest
// is used on one thread.
class OutputFiles
{
public:
    static constexpr qint64 kMostOnDisk = 16 << 20;
    static constexpr qint64 kPassAt = 4 << 20;
    static constexpr qint64 kResumeAt = 1 << 20;

    OutputFiles(const QString& aFolder, const QString& aId);
    // Stops the reading first.
    ~OutputFiles();
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;

    bool IsOpen() const { return iStatus >= 0; }
    int Error() const { return iError; }
    int Output() const { return iOutput; }
    int Errors() const { return iErrors; }
    int Status() const { return iStatus; }
    // Starts reading the output and the error output into aOutput and
    // aErrors as they grow (once; the files must be open).
    void Follow(OutputKeeper& aOutput, OutputKeeper& aErrors);
    // Reads the output and the error output up to the size they have now (a
    // program left running may write on: it is not waited for), then ends
    // the reading thread; at once when none runs.
    void Stop();
    // Hands aStatus what the status channel holds since the last call, up
    // to the size it has now (always the same aStatus).
    void ReadStatus(PackageManagerStatus& aStatus);
    // The files stay when the object goes (a program that may still run
    // writes them).
    void Keep() { iKept = true; }

    struct Stream;

private:
    QByteArray iOutputName;
    QByteArray iErrorsName;
    QByteArray iStatusName;
    int iFolder = -1;
    int iOutput = -1;
    int iErrors = -1;
    int iStatus = -1;
    int iError = 0;
    bool iKept = false;
    // Wakes the reading thread to end (an eventfd), and tells it to.
    int iStop = -1;
    std::atomic<bool> iStopping{false};
    std::thread iReader;
    std::unique_ptr<Stream> iStatusStream;
};
