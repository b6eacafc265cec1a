// Standard streams closed at the start are opened on /dev/null before anything takes their numbers, and
// SIGPIPE is ignored. Each case runs in a child process of its own, whose descriptors and signal actions it
// may change.

#include "StandardStreams.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Runs the body in a child and gives its exit status (-1 when it did not exit by itself).
int inChild(int (*body)())
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(body());
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

bool isDevNull(int fd)
{
    struct stat open = {}, devNull = {};
    return ::fstat(fd, &open) == 0 && ::stat("/dev/null", &devNull) == 0 && S_ISCHR(open.st_mode) &&
           open.st_rdev == devNull.st_rdev;
}

struct Closed
{
    const char* name;
    int fds[3]; // the descriptors closed before the call, -1 for none
};

class ClosedStreams : public ::testing::TestWithParam<Closed>
{
};

TEST_P(ClosedStreams, AreOpenedOnDevNullAndNothingLaterTakesTheirNumbers)
{
    static Closed current;
    current = GetParam();
    const int status = inChild(
        []
        {
            for (const int fd : current.fds)
                if (fd >= 0)
                    ::close(fd);
            pelk::program::protectStandardStreams();
            int failures = 0;
            for (const int fd : current.fds)
                if (fd >= 0 && !isDevNull(fd))
                    failures |= 1;
            // What the program opens next (the framework's message queue is a socket pair) goes above 2.
            int pair[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0 || pair[0] <= 2 || pair[1] <= 2)
                failures |= 2;
            return failures;
        });
    EXPECT_EQ(status, 0)
        << "1: a closed stream not on /dev/null, 2: a later descriptor took a stream's number";
}

INSTANTIATE_TEST_SUITE_P(Streams, ClosedStreams,
                         ::testing::Values(Closed{"OutputAndError", {1, 2, -1}}, Closed{"All", {0, 1, 2}},
                                           Closed{"ErrorOnly", {2, -1, -1}}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(StandardStreams, AReaderThatWentAwayCostsTheWriteNotTheProcess)
{
    const int status = inChild(
        []
        {
            pelk::program::protectStandardStreams();
            int pipeFds[2];
            if (::pipe(pipeFds) != 0)
                return 1;
            ::close(pipeFds[0]);
            const auto written = ::write(pipeFds[1], "line\n", 5);
            return written == -1 && errno == EPIPE ? 0 : 2;
        });
    EXPECT_EQ(status, 0) << "-1: killed by SIGPIPE";
}

TEST(StandardStreams, OpenStreamsAreLeftAsTheyAre)
{
    const int status = inChild(
        []
        {
            int pipeFds[2];
            if (::pipe(pipeFds) != 0 || ::dup2(pipeFds[1], 2) != 2)
                return 1;
            pelk::program::protectStandardStreams();
            struct stat err = {}, pipeEnd = {};
            return ::fstat(2, &err) == 0 && ::fstat(pipeFds[1], &pipeEnd) == 0 && err.st_ino == pipeEnd.st_ino
                       ? 0
                       : 2;
        });
    EXPECT_EQ(status, 0);
}
} // namespace
