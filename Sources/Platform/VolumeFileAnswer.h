#pragma once

#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

// What a file system answered about one entry (links followed, as stat()
// does).
//
// Header only: the volume table asks with it, and the volume layer, the
// device records and the detectors, which do not link this library, read
// and fill the same struct (through the PlatformVolumeFileAnswer target).
struct VolumeFileAnswer
{
    bool exists = false;
    bool isFile = false; // a regular file
    bool isFolder = false;
    bool writable = false; // this process may write it and it has a write bit

    // Asks the file system about the entry at that path now, and blocks as
    // long as it takes to answer. Only async-signal-safe calls and nothing
    // allocated, so that a forked child may ask.
    static VolumeFileAnswer Of(const char* aPath)
    {
        VolumeFileAnswer answer;
        struct stat st;
        if (!aPath || ::stat(aPath, &st) != 0)
            return answer;
        answer.exists = true;
        answer.isFile = S_ISREG(st.st_mode);
        answer.isFolder = S_ISDIR(st.st_mode);
        // access() says what this process may do (always for the superuser);
        // the write bits are the entry's own, so that an entry marked
        // read-only counts as such for the superuser too.
        answer.writable = (st.st_mode & 0222) != 0 && ::access(aPath, W_OK) == 0;
        return answer;
    }
};

} // namespace Platform
