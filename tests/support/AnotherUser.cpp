/*
 * Forks a child that switches to anotherUser, binds abstract Unix names, and holds each one as
 * listening, with a full queue, or bound only. The child then counts the bytes it reads from the
 * connections it accepts. Two O_CLOEXEC pipes link the processes: the child writes one byte on
 * ready once its names are bound, and the parent's closing of stop ends it, after which it writes
 * its byte count and exits. The constructor waits for the ready byte, and bytesReceived, also run
 * by the destructor, closes stop, reads the count and reaps the child.
 */
#include "AnotherUser.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace pelktest
{
socklen_t abstractAddress(const std::string& name, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), std::min(name.size(), sizeof(address.sun_path) - 1));
    // The length counts the leading zero byte but no terminator, since abstract names are exact
    // byte strings; for example, name "ab" gives offsetof(sun_path) + 3.
    return (socklen_t) (offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

namespace
{
// These caps size the stack poll arrays; names past maxNames are never bound.
constexpr nfds_t maxNames = 32, maxConnections = 256;

// The child, after the fork: system calls only, since the parent has other threads. Never returns.
[[noreturn]] void holdAsAnotherUser(const std::vector<sockaddr_un>& addresses,
                                    const std::vector<socklen_t>& lengths,
                                    const std::vector<std::pair<std::string, HeldAs>>& names, int ready,
                                    int stop)
{
    // setgid comes first because after setuid the process could no longer change its group;
    // failing exits with 3 before any ready byte is written.
    if (::setgid(anotherUser) != 0 || ::setuid(anotherUser) != 0)
        ::_exit(3);

    pollfd listening[maxNames + 1];
    nfds_t listeners = 0;
    // Slot 0 is the stop pipe, which becomes readable (end of file) when the parent closes its
    // end.
    listening[listeners++] = {stop, POLLIN, 0};
    for (size_t i = 0; i < names.size() && i < maxNames; ++i)
    {
        const auto* address = reinterpret_cast<const sockaddr*>(&addresses[i]);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(fd, address, lengths[i]) != 0)
            ::_exit(4);
        if (names[i].second == HeldAs::notListening)
            continue;
        // A backlog of 0 lets the fillers below fill the queue with few connections.
        if (::listen(fd, names[i].second == HeldAs::fullQueue ? 0 : 16) != 0)
            ::_exit(5);
        if (names[i].second == HeldAs::listening)
            listening[listeners++] = {fd, POLLIN, 0};
        else
            // Connections of its own that it never takes, until a further one finds no room.
            for (int filler; (filler = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0)) >= 0 &&
                             ::connect(filler, address, lengths[i]) == 0;)
            {
            }
    }
    // The parent's constructor blocks until this byte arrives.
    [[maybe_unused]] auto written = ::write(ready, "r", 1);

    // Takes every connection and counts what it is sent, until the test is done.
    long bytes = 0;
    pollfd all[maxNames + 1 + maxConnections];
    nfds_t connections = 0;
    for (;;)
    {
        // Refreshes only the listener entries; accepted connections after them in all persist
        // between rounds.
        std::memcpy(all, listening, listeners * sizeof(pollfd));
        // A failed poll, such as one interrupted by a signal, is simply retried.
        if (::poll(all, listeners + connections, -1) < 0)
            continue;
        if (all[0].revents != 0)
            break;
        for (nfds_t i = 0; i < connections; ++i)
            if (all[listeners + i].revents != 0)
            {
                char buffer[256];
                const auto r = ::read(all[listeners + i].fd, buffer, sizeof(buffer));
                if (r > 0)
                    bytes += r;
                else
                    ::close(std::exchange(all[listeners + i].fd, -1));
            }
        for (nfds_t i = 1; i < listeners; ++i)
            if (all[i].revents != 0 && connections < maxConnections)
                all[listeners + connections++] = {::accept(all[i].fd, nullptr, nullptr), POLLIN, 0};
    }
    written = ::write(ready, &bytes, sizeof(bytes));
    ::_exit(0);
}
} // namespace

AnotherUsersSockets::AnotherUsersSockets(const std::vector<std::pair<std::string, HeldAs>>& names)
{
    if (names.empty())
        return;
    std::vector<sockaddr_un> addresses(names.size());
    std::vector<socklen_t> lengths(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        lengths[i] = abstractAddress(names[i].first, addresses[i]);
    int ready[2], stop[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return;
    if (::pipe2(stop, O_CLOEXEC) != 0)
    {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }

    child = ::fork();
    if (child == 0)
    {
        ::close(ready[0]);
        ::close(stop[1]);
        holdAsAnotherUser(addresses, lengths, names, ready[1], stop[0]);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    fromChild = ready[0];
    toChild = stop[1];
    char byte = 0;
    // If the child exits before writing, the read returns 0 and started stays false.
    started = child > 0 && ::read(fromChild, &byte, 1) == 1;
}

AnotherUsersSockets::~AnotherUsersSockets()
{
    bytesReceived();
}

long AnotherUsersSockets::bytesReceived()
{
    // A second call, such as the destructor's after an explicit bytesReceived, returns -1 here.
    if (fromChild < 0)
        return -1;
    ::close(toChild);
    long bytes = -1;
    if (started && ::read(fromChild, &bytes, sizeof(bytes)) != (ssize_t) sizeof(bytes))
        bytes = -1;
    ::close(fromChild);
    fromChild = toChild = -1;
    // Reaps the child so it does not linger as a zombie.
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    child = -1;
    return bytes;
}
} // namespace pelktest
