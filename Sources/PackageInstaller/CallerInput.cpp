#include "CallerInput.h"

#include <cerrno>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// At most this many reads of what came per look, so that a caller that
// keeps writing never holds the program in Gone().
constexpr int kReadsPerLook = 16;
} // namespace

CallerInput::CallerInput(int aDescriptor)
{
    struct stat input = {};
    if (aDescriptor >= 0 && ::fstat(aDescriptor, &input) == 0 && (S_ISFIFO(input.st_mode) || S_ISSOCK(input.st_mode)))
        iDescriptor = aDescriptor;
}

bool CallerInput::Gone()
{
    if (iGone || iDescriptor < 0)
        return iGone;
    for (int reads = 0; reads < kReadsPerLook; ++reads) {
        struct pollfd look = {iDescriptor, POLLIN, 0};
        const int ready = ::poll(&look, 1, 0);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        // A descriptor that is no longer open says nothing of the caller.
        if (look.revents & POLLNVAL) {
            iDescriptor = -1;
            return false;
        }
        if (!(look.revents & POLLIN)) {
            // POLLHUP or POLLERR without anything left to read: the end.
            iGone = (look.revents & (POLLHUP | POLLERR)) != 0;
            return iGone;
        }
        // Readable: what came is dropped; 0 bytes is the end (a pipe's
        // writers gone, a socket's peer shut down), as is a broken
        // connection.
        char dropped[4096];
        const ssize_t got = ::read(iDescriptor, dropped, sizeof dropped);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
            iGone = true;
            return true;
        }
    }
    return false;
}
