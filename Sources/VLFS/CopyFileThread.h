#pragma once

#include "VLFSExport.h"

#include "RegisteredThread.h"

#include <QString>

#include <atomic>

class IPackageValidator;
class IProgressReporter;

// Copies one file into a folder, under the file's own name, on a thread of
// its own ("CopyFileThread"). Both sides go through the facade (CKFile), so
// either may be a native path, a card-image volume path or a union path.
//
// The copy moves 1 MiB chunks through one buffer. Each chunk read is shown to
// the validator (exactly the bytes read) before it is written, and the
// reporter is told (copied, total) after it. A read that returns nothing
// before the end is retried after a wait, three times per copy at most.
// Checks, in order: the source exists (SourceFileMissing), the target does
// not (TargetFileExists), a card-image target has room (NoSpace), the source
// opens (OpenReadFailed), the target opens (OpenWriteFailed); then per chunk
// read (ReadFailed), validation (InvalidData), write (WriteFailed). A target
// this copy made is removed again when the copy fails; an existing target is
// never touched.
//
// The owner connects finished(), starts the thread and reads GetLastError()
// once it has finished. The reporter and validator are called on this thread.
class VLFS_EXPORT CopyFileThread : public RegisteredThread
{
    Q_OBJECT

public:
    enum Error
    {
        NoError = 0,
        SourceFileMissing = 2,
        TargetFileExists = 3,
        WriteFailed = 4,
        ReadFailed = 5,
        InvalidData = 6,
        OpenWriteFailed = 7,
        OpenReadFailed = 8,
        NoSpace = 9
    };

    struct Timings
    {
        // The wait after a read that returned nothing before the end.
        int zeroReadWaitMs = 5000;
    };

    static constexpr qint64 kChunkSize = 1048576;
    static constexpr int kMaxZeroReads = 3;

    CopyFileThread(const QString& source, const QString& destination, IProgressReporter* reporter,
                   IPackageValidator* validator, QObject* parent);
    CopyFileThread(const QString& source, const QString& destination, IProgressReporter* reporter,
                   IPackageValidator* validator, QObject* parent, Timings timings);

    // The copy itself; run() calls it on the thread.
    void Exec();
    Error GetLastError() const;
    // The text of an error value; empty for 0 and for values not in the table.
    static QString GetErrorString(Error error);

protected:
    void run() override;

private:
    Error Copy(const QString& target, bool& targetMade);

    const QString iSource;
    const QString iDestination;
    IProgressReporter* const iReporter;
    IPackageValidator* const iValidator;
    const Timings iTimings;
    // Written on the copying thread, read by the owner.
    std::atomic<int> iLastError{NoError};
};
