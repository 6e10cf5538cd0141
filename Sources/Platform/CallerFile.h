#pragma once

#include "CallerFolder.h"
#include "PlatformExport.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace Platform {

// A file that the calling user handed to a program running as root, opened
// once and only when that user alone could have put it there (the package
// installer's rule; the updater judges a package it was handed by hand by the
// same rule, as the user, before it copies it):
//
//   - the file is the caller's own (root's only when the caller is root: a
//     package root left in a folder of its own is no ordinary user's);
//   - its folder is opened as Platform::CallerFolder opens it for the
//     caller: every folder on its path (after the links of the folder part
//     are resolved, walked from "/" one descriptor at a time without
//     following a link) is the caller's or root's, on a local file system
//     whose permissions are the mode and POSIX access control lists, and
//     writable by nobody else (Platform::EntryWriters: not by others, not
//     by its group, whichever group, not by a named user or group of an
//     access control list); a shared folder such as /tmp, mode 1777, passes
//     only on the way to a folder of the caller's in it, never as the
//     file's own folder;
//   - the file itself is judged alike, from the opened file;
//   - without a checksum (aChecksum None: who could have put the file there
//     is all that decides which bytes are used) the file and its folder are
//     refused on any overlay file system, metacopy or not: the owner, mode
//     and access control lists an overlay shows are its layers' answers,
//     which the merged view does not reveal (an overlay over another
//     overlay with metacopy, or over another user's FUSE view that shows the
//     caller as owner). With a checksum the caller's program computed
//     (Given: the bytes are checked over a copy), an overlay passes unless
//     it may copy a file's owner and mode up without its data (metacopy).
//     The folders above the file's folder are judged alike either way (see
//     Platform::CallerFolder);
//   - no other program holds it open for writing: a read lease
//     (F_SETLEASE, F_RDLCK) is taken on the opened file, which the kernel
//     refuses exactly then, and which it breaks when one opens it for
//     writing later (LeaseHeld() says whether it still holds; the program
//     must not let SIGIO, the notice of a break, end it);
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
// relative path) or NotCallers (another owner, writable by others, a file
// system that cannot be judged, open for writing elsewhere), each with a
// sentence that names the path.
class PLATFORM_EXPORT CallerFile
{
public:
    enum Status
    {
        Opened,
        Missing,
        NotCallers
    };
    using Checksum = CallerFolder::Checksum;

    CallerFile() = default;
    ~CallerFile();
    CallerFile(const CallerFile&) = delete;
    CallerFile& operator=(const CallerFile&) = delete;

    // Opens aPath for reading on behalf of the user aCaller, whose bytes
    // aChecksum decides, or not (see above).
    Status Open(const QByteArray& aPath, uid_t aCaller, Checksum aChecksum);

    // The open descriptor (-1 unless Open() gave Opened); closed with the
    // object.
    int Descriptor() const { return iFd; }
    // The opened file's size in bytes.
    qint64 Size() const { return iSize; }
    const QString& ErrorText() const { return iErrorText; }
    // Whether the read lease taken at Open() still holds: nobody opened the
    // file for writing since.
    bool LeaseHeld() const;
    // Closes the file (and lets its lease go) before the object goes.
    void Close();

private:
    Status Fail(Status aStatus, const QString& aText);

    int iFd = -1;
    qint64 iSize = 0;
    QString iErrorText;
};

} // namespace Platform
