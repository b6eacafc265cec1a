#include "DeviceLog.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <mutex>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace
{
// One writer at a time, so that no thread can fill the room another thread has just seen free.
std::mutex consoleLock;

// A pipe that polls writable has room for at least one page: a write of at most that much never waits.
constexpr std::size_t chunkBytes = 4096;
} // namespace

bool writeConsole(std::FILE* stream, const char* text, std::size_t length)
{
    // The descriptors, not the streams: nothing is left in a buffer to be written later, and standard
    // error's stream lock is never taken.
    const int fd = stream == stdout ? STDOUT_FILENO : STDERR_FILENO;
    const std::lock_guard<std::mutex> guard(consoleLock);
    while (length > 0)
    {
        pollfd ready{fd, POLLOUT, 0};
        int polled;
        do
            polled = ::poll(&ready, 1, 0);
        while (polled < 0 && errno == EINTR);
        if (polled != 1 || (ready.revents & POLLOUT) == 0)
            return false;

        // SIGPIPE is ignored by the program (StandardStreams.h), so a reader that has gone is EPIPE here.
        const ssize_t written = ::write(fd, text, std::min(length, chunkBytes));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        text += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

void deviceLog(std::FILE* stream, const char* format, ...)
{
    char small[256];
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(small, sizeof(small), format, args);
    va_end(args);

    if (length < 0)
    {
        va_end(copy);
        return;
    }

    if (static_cast<size_t>(length) < sizeof(small))
    {
        writeConsole(stream, small, static_cast<size_t>(length));
    }
    else
    {
        std::vector<char> large(static_cast<size_t>(length) + 1);
        std::vsnprintf(large.data(), large.size(), format, copy);
        writeConsole(stream, large.data(), static_cast<size_t>(length));
    }
    va_end(copy);
}
