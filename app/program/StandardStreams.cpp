#include "StandardStreams.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace pelk::program
{
void protectStandardStreams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is this one, as the ones below it are open.
        int opened = ::open("/dev/null", O_RDWR);
        if (opened < 0)
            // No /dev/null (a bare chroot): any descriptor keeps the number taken; writes to it fail.
            opened = ::open("/", O_RDONLY | O_DIRECTORY);
        if (opened >= 0 && opened != fd)
        {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }

    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}
} // namespace pelk::program
