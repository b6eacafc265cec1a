/*
 * Delivers the quit signals to the message thread through a pipe: the handler writes a byte,
 * JUCE's event loop watches the read end, and drain() empties it and calls the quit callback on
 * the message thread.
 */
#include "QuitSignals.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace pelk::program
{
namespace
{
constexpr int quitSignals[] = {SIGTERM, SIGHUP, SIGINT};

std::atomic<int> signalPipeWriteFd{-1};

extern "C" void onQuitSignal(int)
{
    // The write may change errno, and the interrupted code may still be reading it.
    const int savedErrno = errno;
    const int fd = signalPipeWriteFd.load(std::memory_order_relaxed);
    if (fd >= 0)
    {
        const char byte = 'q';
        [[maybe_unused]] const auto written = ::write(fd, &byte, 1); // a full pipe already holds a request
    }
    errno = savedErrno;
}

void setHandler(int signalNumber, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by these signals resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(signalNumber, &action, nullptr);
}
} // namespace

QuitSignals::QuitSignals(std::function<void()> onQuitRequest) : onQuit(std::move(onQuitRequest))
{
    int fds[2];
    // On failure readFd stays -1: no handlers are installed, isActive() is false and the
    // destructor does nothing.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;

    readFd = fds[0];
    writeFd = fds[1];
    // Published before the handlers go in, so even the first signal finds the pipe.
    signalPipeWriteFd.store(writeFd);

    juce::LinuxEventLoop::registerFdCallback(readFd, [this](int) { drain(); });

    for (const int signalNumber : quitSignals)
        setHandler(signalNumber, onQuitSignal);
}

QuitSignals::~QuitSignals()
{
    if (readFd < 0)
        return;

    // Default handlers come back before the descriptor is cleared and closed, so no handler writes
    // to a closed pipe.
    for (const int signalNumber : quitSignals)
        setHandler(signalNumber, SIG_DFL);
    signalPipeWriteFd.store(-1);

    juce::LinuxEventLoop::unregisterFdCallback(readFd);
    ::close(readFd);
    ::close(writeFd);
}

void QuitSignals::drain()
{
    char buffer[64];
    bool requested = false;
    // The non-blocking read stops once the pipe is empty, so several queued signals lead to a
    // single onQuit call.
    while (::read(readFd, buffer, sizeof(buffer)) > 0)
        requested = true;

    if (requested && onQuit)
        onQuit();
}
} // namespace pelk::program
