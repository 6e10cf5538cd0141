#pragma once

#include <QString>

#include <sys/types.h>

// A file that the calling user handed to a program running as root, opened
// once and only when that user alone could have put it there:
//
//   - the folders on its path (after the links of the folder part are
//     resolved) and the file itself are owned by the caller or by root, and
//     none of them is writable by its group or by others (a shared folder
//     such as /tmp, mode 1777, is refused);
//   - the folders are walked from "/" one descriptor at a time, each opened
//     without following a link, so that a folder swapped for a link after
//     the path was resolved is refused, not followed;
//   - the file is opened without following a link, without blocking (a
//     named pipe does not hang the opener) and without becoming the
//     controlling terminal; what that one descriptor names must be a
//     regular file. Everything after Open() works from the descriptor.
//
// Failures come as Missing (no such file, a link, not a regular file, a
// relative path) or NotCallers (another owner, writable by others), each
// with a sentence that names the path.
class CallerFile
{
public:
    enum Status
    {
        Opened,
        Missing,
        NotCallers
    };

    CallerFile() = default;
    ~CallerFile();
    CallerFile(const CallerFile&) = delete;
    CallerFile& operator=(const CallerFile&) = delete;

    // Opens aPath for reading on behalf of the user aCaller.
    Status Open(const QString& aPath, uid_t aCaller);

    // The open descriptor (-1 unless Open() gave Opened); closed with the
    // object.
    int Descriptor() const { return iFd; }
    const QString& ErrorText() const { return iErrorText; }

private:
    Status Fail(Status aStatus, const QString& aText);

    int iFd = -1;
    QString iErrorText;
};
