// Unix sockets held by another user: a child process that became "nobody" (uid 65534) binds abstract names
// and holds them until the object goes, counting the bytes its listening sockets are sent. For the tests of
// what one user's program does about another user's sockets; it needs root (holding() says whether the
// child got its names).
#pragma once

#include <string>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <utility>
#include <vector>

namespace pelktest
{
constexpr uid_t anotherUser = 65534;

// The address of an abstract name (a zero byte, then the name), and its length.
socklen_t abstractAddress(const std::string& name, sockaddr_un& address);

enum class HeldAs
{
    listening,   // listens, and takes every connection
    fullQueue,   // listens, its queue of connections full with connections of its own
    notListening // bound, never listening
};

class AnotherUsersSockets
{
public:
    explicit AnotherUsersSockets(const std::vector<std::pair<std::string, HeldAs>>& names);
    ~AnotherUsersSockets();
    AnotherUsersSockets(const AnotherUsersSockets&) = delete;
    AnotherUsersSockets& operator=(const AnotherUsersSockets&) = delete;

    bool holding() const { return started; }

    // Ends the child, which lets the names go; what its listening sockets were sent, or -1.
    long bytesReceived();

private:
    pid_t child = -1;
    int fromChild = -1, toChild = -1;
    bool started = false;
};
} // namespace pelktest
