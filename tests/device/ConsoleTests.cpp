// The program's diagnostic lines never hold it up or end it: standard error into a pipe whose reader has
// gone, or has stopped reading with the pipe full, loses the line and nothing else. Each case runs in a
// child process whose standard error it replaces; a child stuck in a write is ended by an alarm.

#include "DeviceLog.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
enum class Reader
{
    reading,   // reads all that comes
    gone,      // closed its end
    stalled,   // reads nothing, and the pipe is full
    nearlyFull // reads nothing, and the pipe has room for less than the line
};

struct Case
{
    const char* name;
    Reader reader;
    std::size_t lineBytes;
    bool written; // what writeConsole returns
};

class ConsoleWrite : public ::testing::TestWithParam<Case>
{
};

TEST_P(ConsoleWrite, NeverWaitsForTheReaderNorEndsTheProcess)
{
    const auto c = GetParam();
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const int capacity = ::fcntl(pipeFds[1], F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);

    const pid_t child = ::fork();
    if (child == 0)
    {
        ::signal(SIGPIPE, SIG_IGN); // as the program does at its start
        ::alarm(5);                 // a write that waits for the reader ends the child here
        ::dup2(pipeFds[1], STDERR_FILENO);
        ::close(pipeFds[0]);
        if (c.reader == Reader::stalled || c.reader == Reader::nearlyFull)
        {
            // Filled up to the room that is to be left, without waiting.
            ::fcntl(pipeFds[1], F_SETFL, O_NONBLOCK);
            const std::string filler(4096, 'f');
            const std::size_t leave = c.reader == Reader::nearlyFull ? 4096 : 0;
            std::size_t filled = 0;
            while (filled + leave < (std::size_t) capacity)
            {
                const auto n = ::write(pipeFds[1], filler.data(),
                                       std::min(filler.size(), (std::size_t) capacity - leave - filled));
                if (n <= 0)
                    break;
                filled += (std::size_t) n;
            }
            ::fcntl(pipeFds[1], F_SETFL, 0);
        }
        const std::string line(c.lineBytes - 1, 'x');
        const bool written = writeConsole(stderr, (line + "\n").data(), c.lineBytes);
        ::_exit(written ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    ::close(pipeFds[1]);
    if (c.reader == Reader::gone)
        ::close(pipeFds[0]);

    std::string received;
    if (c.reader == Reader::reading)
    {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
            received.append(buffer, (std::size_t) n);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (c.reader != Reader::gone)
        ::close(pipeFds[0]);

    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), c.written ? 0 : 1);
    if (c.reader == Reader::reading)
    {
        EXPECT_EQ(received, std::string(c.lineBytes - 1, 'x') + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, ConsoleWrite,
                         ::testing::Values(Case{"ReadingShortLine", Reader::reading, 40, true},
                                           Case{"ReadingLongLine", Reader::reading, 20000, true},
                                           Case{"Gone", Reader::gone, 40, false},
                                           Case{"StalledWithAFullPipe", Reader::stalled, 40, false},
                                           Case{"StalledWithRoomForPart", Reader::nearlyFull, 20000, false}),
                         [](const auto& test) { return std::string(test.param.name); });
} // namespace
