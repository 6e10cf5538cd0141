#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// A file that the calling user handed to a program running as root, opened
// once and only when that user alone could have put it there:
//
//   - the file is the caller's own (root's only when the caller is root: a
//     package root left in a folder of its own is no ordinary user's);
//   - the folders on its path (after the links of the folder part are
//     resolved) are the caller's or root's;
//   - nobody else may write any of them (Platform::EntryWriters): not
//     writable by others, no named user or group of an access control list
//     with effective write access, and writable by the group only where the
//     entry is the caller's and its group is the caller's private group (the
//     folders a program makes under the umask 002 of user private groups are
//     such); a shared folder such as /tmp, mode 1777, is refused;
//   - the folders are walked from "/" one descriptor at a time, each opened
//     without following a link, so that a folder swapped for a link after
//     the path was resolved is refused, not followed;
//   - the file's name is first opened as a path only (O_PATH, no link
//     followed), which opens nothing: a device node, a named pipe or a link
//     is refused from that descriptor's type without ever being opened.
//     Only a regular file of the caller's is then opened for reading, through
//     that same descriptor (/proc/self/fd), and the opened file must be the
//     very inode that was checked; who else may write it is judged from the
//     opened file. Everything after Open() works from the descriptor.
//   - the path is taken as the bytes it is: a name need not be text.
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
    Status Open(const QByteArray& aPath, uid_t aCaller);

    // The open descriptor (-1 unless Open() gave Opened); closed with the
    // object.
    int Descriptor() const { return iFd; }
    // The opened file's size in bytes.
    qint64 Size() const { return iSize; }
    const QString& ErrorText() const { return iErrorText; }

private:
    Status Fail(Status aStatus, const QString& aText);
    // Why an entry may not be used for the caller for its owner; empty
    // when it may.
    static QString OwnerRefusal(const struct stat& aStat, uid_t aCaller, bool aFile);
    // Why it may not be used at all: its owner, or who else may write it.
    static QString Refusal(int aFd, const struct stat& aStat, uid_t aCaller, bool aFile);

    int iFd = -1;
    qint64 iSize = 0;
    QString iErrorText;
};
