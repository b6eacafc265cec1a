#include "SingleInstance.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace pelk::program
{
namespace
{
constexpr char magic[4] = {'P', 'V', 'P', '1'};
constexpr size_t headerBytes = 8; // the magic, then the text's length (4 bytes, least significant first)
constexpr char answer[3] = {'o', 'k', '\n'};
constexpr char ending[3] = {'n', 'o', '\n'}; // the instance is ending and takes nothing more

// Between two rounds of a launch that waits for another instance to answer, to end or to listen.
constexpr auto retryPause = std::chrono::milliseconds(20);
// Rounds in which a name is found held by a socket that takes no connections before it counts as someone
// else's. An instance listens right after it binds, so only a squatter stays like that.
constexpr int unlistenedRounds = 5;
// Senders the listener serves at once; past them it takes no further connection until one ends.
constexpr size_t maxSenders = 256;
// How long the listener leaves connections waiting when it has no descriptor or memory to take one.
constexpr auto acceptBackOff = std::chrono::milliseconds(100);

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline)
{
    // Rounded up, so that a wait never ends before its deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? (int) left : 0;
}

// Waits for the descriptor to become ready for the events; false on time-out or error.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;)
    {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, msLeft(deadline));
        if (r > 0)
            return (p.revents & (events | POLLHUP)) != 0 && (p.revents & POLLNVAL) == 0;
        if (r == 0 || errno != EINTR)
            return false;
    }
}

// Reads until `got` reaches n bytes or the deadline passes; false on end of stream, error or time-out.
bool readUpTo(int fd, char* data, size_t n, size_t& got, Clock::time_point deadline)
{
    while (got < n)
    {
        const auto r = ::recv(fd, data + got, n - got, 0);
        if (r > 0)
        {
            got += (size_t) r;
            continue;
        }
        if (r == 0)
            return false;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        if (!waitFor(fd, POLLIN, deadline))
            return false;
    }
    return true;
}

bool writeAll(int fd, const char* data, size_t n, Clock::time_point deadline)
{
    size_t sent = 0;
    while (sent < n)
    {
        const auto r = ::send(fd, data + sent, n - sent, MSG_NOSIGNAL);
        if (r > 0)
        {
            sent += (size_t) r;
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd, POLLOUT, deadline))
            continue;
        return false;
    }
    return true;
}

// One short reply into a connection, without waiting: true only when all of it went.
bool sendAtOnce(int fd, const char* data, size_t n)
{
    ssize_t r;
    do
        r = ::send(fd, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (r < 0 && errno == EINTR);
    return r == (ssize_t) n;
}

juce::String secondsText(int ms)
{
    return (ms % 1000 == 0 ? juce::String(ms / 1000) : juce::String(ms / 1000.0, 1)) + " s";
}

juce::String nameText(const std::string& name)
{
    return "\"@" + juce::String::fromUTF8(name.data(), (int) name.size()) + "\"";
}

// The user id of the process at the other end of a connected socket, or nothing.
std::optional<uid_t> peerUser(int fd)
{
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return std::nullopt;
    return cred.uid;
}

// The address of an abstract name: a zero byte, then the name, and no terminator; its length, or 0 when the
// name does not fit.
socklen_t fillAddress(sockaddr_un& address, const std::string& name)
{
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    if (name.size() + 1 > sizeof(address.sun_path))
        return 0;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    return (socklen_t) (offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// Owns a descriptor and closes it when it goes, unless it was released first.
class Descriptor
{
public:
    explicit Descriptor(int owned = -1) noexcept : fd(owned) {}
    Descriptor(Descriptor&& other) noexcept : fd(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other)
        {
            reset();
            fd = other.release();
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }

    int get() const noexcept { return fd; }
    bool valid() const noexcept { return fd >= 0; }
    int release() noexcept { return std::exchange(fd, -1); }
    void reset() noexcept
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

private:
    int fd;
};

// The user that owns the listening socket bound to the abstract name, from the kernel's table of sockets:
// a socket whose queue of connections is full takes no connection, so its credentials cannot be had from
// one. Nothing when the table cannot be read or the name is not listening.
std::optional<uid_t> listenerUser(const std::string& name)
{
    const Descriptor diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diag.valid())
        return std::nullopt;

    struct
    {
        nlmsghdr header;
        unix_diag_req request;
    } query{};
    query.header.nlmsg_len = sizeof(query);
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    query.request.sdiag_family = AF_UNIX;
    query.request.udiag_states = 1u << 10; // TCP_LISTEN: listening sockets only
    query.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_UID;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag.get(), &query, sizeof(query), 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof(kernel)) != (ssize_t) sizeof(query))
        return std::nullopt;

    // The answer comes in parts, each a run of messages: one per listening socket (its details, then its
    // attributes), the last part ending with NLMSG_DONE.
    const std::string wanted = std::string(1, '\0') + name;
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    std::optional<uid_t> found;
    std::vector<char> buffer(32 * 1024);
    for (;;)
    {
        if (!waitFor(diag.get(), POLLIN, deadline))
            return std::nullopt;
        const auto received = ::recv(diag.get(), buffer.data(), buffer.size(), 0);
        if (received <= 0)
            return std::nullopt;
        const auto end = (size_t) received;
        for (size_t at = 0; at + sizeof(nlmsghdr) <= end;)
        {
            nlmsghdr header;
            std::memcpy(&header, buffer.data() + at, sizeof(header));
            if (header.nlmsg_len < sizeof(header) || at + header.nlmsg_len > end)
                return std::nullopt;
            if (header.nlmsg_type == NLMSG_DONE)
                return found;
            if (header.nlmsg_type == NLMSG_ERROR)
                return std::nullopt;

            const size_t messageEnd = at + header.nlmsg_len;
            bool named = false;
            std::optional<uid_t> owner;
            size_t attribute = at + NLMSG_LENGTH(sizeof(unix_diag_msg));
            while (header.nlmsg_type == SOCK_DIAG_BY_FAMILY && attribute + sizeof(rtattr) <= messageEnd)
            {
                rtattr a;
                std::memcpy(&a, buffer.data() + attribute, sizeof(a));
                if (a.rta_len < sizeof(a) || attribute + a.rta_len > messageEnd)
                    break;
                const char* data = buffer.data() + attribute + RTA_LENGTH(0);
                const size_t size = a.rta_len - RTA_LENGTH(0);
                if (a.rta_type == UNIX_DIAG_NAME)
                    named = std::string(data, size) == wanted;
                else if (a.rta_type == UNIX_DIAG_UID && size >= sizeof(uint32_t))
                {
                    uint32_t uid = 0;
                    std::memcpy(&uid, data, sizeof(uid));
                    owner = uid;
                }
                attribute += RTA_ALIGN(a.rta_len);
            }
            if (named && owner.has_value())
                found = owner;
            at += NLMSG_ALIGN(header.nlmsg_len);
        }
    }
}

// What a connection to a name finds there.
struct Probe
{
    enum class Found
    {
        nobody,  // nothing listens there (the name is free, or held by a socket that takes no connection)
        own,     // an instance of this user, connected
        busy,    // an instance of this user (or of no known user) whose queue of connections is full
        foreign, // a socket of another user
    };
    Found found = Found::nobody;
    Descriptor connection;
    uid_t user = 0;
};

Probe probe(const std::string& name)
{
    Probe result;
    sockaddr_un address;
    const auto length = fillAddress(address, name);
    Descriptor connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (length == 0 || !connection.valid())
        return result;

    // A Unix socket connects at once or not at all: EAGAIN means that the queue of connections is full
    // (the socket stays unconnected), any other error that nothing listens there.
    int r;
    do
        r = ::connect(connection.get(), reinterpret_cast<sockaddr*>(&address), length);
    while (r != 0 && errno == EINTR);
    if (r != 0)
    {
        if (errno != EAGAIN)
            return result;
        const auto user = listenerUser(name);
        result.found = user.has_value() && *user != ::geteuid() ? Probe::Found::foreign : Probe::Found::busy;
        result.user = user.value_or(0);
        return result;
    }

    const auto user = peerUser(connection.get());
    if (!user.has_value())
        return result;
    result.user = *user;
    result.found = *user == ::geteuid() ? Probe::Found::own : Probe::Found::foreign;
    if (result.found == Probe::Found::own)
        result.connection = std::move(connection);
    return result;
}

// How much of a sender's message has come.
enum class Progress
{
    more,     // not all of it yet
    complete, // all of it: the header and the text
    dropped   // the connection closed or failed first, or what came is no message (wrong magic, too long)
};

// Reads whatever the sender has sent so far, up to the end of its message and no further.
Progress readMessage(int fd, std::string& bytes, size_t maxBytes)
{
    for (;;)
    {
        size_t wanted = headerBytes;
        if (bytes.size() >= headerBytes)
        {
            if (std::memcmp(bytes.data(), magic, sizeof(magic)) != 0)
                return Progress::dropped;
            uint32_t n = 0;
            for (int i = 0; i < 4; ++i)
                n |= (uint32_t) (unsigned char) bytes[4 + (size_t) i] << (8 * i);
            if (n > maxBytes)
                return Progress::dropped;
            wanted += n;
            if (bytes.size() == wanted)
                return Progress::complete;
        }

        const auto had = bytes.size();
        bytes.resize(wanted);
        const auto r = ::recv(fd, bytes.data() + had, wanted - had, 0);
        bytes.resize(had + (size_t) std::max<ssize_t>(r, 0));
        if (r > 0)
            continue;
        if (r < 0 && errno == EINTR)
            continue;
        return r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Progress::more : Progress::dropped;
    }
}
} // namespace

std::string SingleInstance::userBaseName()
{
    return "Pelk VOD Panel." + std::to_string(::geteuid());
}

SingleInstance::SingleInstance(std::string baseName, Limits l)
    : base(std::move(baseName)), limits(std::move(l))
{
}

SingleInstance::~SingleInstance()
{
    release();
}

std::string SingleInstance::nameOf(int slot) const
{
    return slot == 0 ? base : base + "." + std::to_string(slot);
}

SingleInstance::Role SingleInstance::claim(const juce::String& commandLine)
{
    // An over-long command line, or one that is not UTF-8 (an argument in another encoding), can match no
    // switch and would be refused by the channel; it is handed over as the empty one, which only brings
    // the running instance forward.
    std::string text = commandLine.toStdString();
    if (text.size() > limits.maxMessageBytes ||
        !juce::CharPointer_UTF8::isValidString(text.data(), (int) text.size()))
        text.clear();

    // Every try, from the first to the running instance's answer, ends by one bound.
    const auto latest = Clock::now() + std::chrono::milliseconds(limits.answerWaitMs);
    const auto fail = [this](const juce::String& why)
    { notes.add("Pelk VOD Panel: " + why + "; the command line was not handed over"); };

    // Per name: the rounds in which it was held by a socket that took no connection, and whether another
    // user holds it (looked at afresh each round).
    std::array<int, slotCount> unlistened{};
    std::array<std::optional<uid_t>, slotCount> otherUser{};
    const auto someoneElses = [&](int slot)
    { return otherUser[(size_t) slot].has_value() || unlistened[(size_t) slot] >= unlistenedRounds; };
    const auto heldBy = [&](int slot) -> juce::String
    {
        if (const auto& user = otherUser[(size_t) slot])
            return "another user (uid " + juce::String((juce::int64) *user) + ")";
        return "a socket that takes no connections";
    };

    for (;;)
    {
        // An instance of this user at any of the names takes the command line. One that is ending, or whose
        // queue is full, is waited for: nothing is bound meanwhile.
        enum class Waiting
        {
            no,
            forItsEnd,
            forRoomInItsQueue
        } waiting = Waiting::no;
        for (int slot = 0; slot < slotCount && waiting == Waiting::no; ++slot)
        {
            otherUser[(size_t) slot].reset();
            if (someoneElses(slot))
                continue;
            auto found = probe(nameOf(slot));
            if (found.found == Probe::Found::foreign)
                otherUser[(size_t) slot] = found.user;
            if (found.found != Probe::Found::own)
            {
                if (found.found == Probe::Found::busy)
                    waiting = Waiting::forRoomInItsQueue;
                continue;
            }

            const auto reply = handOver(found.connection.get(), text, latest);
            if (reply == Reply::unanswered)
                fail("another instance is running but did not answer within " +
                     secondsText(limits.answerWaitMs));
            else if (reply == Reply::garbled)
                fail("another instance is running but its answer was not understood");
            if (reply != Reply::ending)
                return Role::handedOver;
            waiting = Waiting::forItsEnd;
        }

        if (waiting == Waiting::no)
        {
            // None runs: the lowest name that is nobody else's.
            int slot = 0;
            while (slot < slotCount && someoneElses(slot))
                ++slot;
            if (slot == slotCount)
            {
                notes.add("Pelk VOD Panel: the single-instance names " + nameText(nameOf(0)) + " to " +
                          nameText(nameOf(slotCount - 1)) +
                          " are held by another user; running without the single-instance guard");
                return Role::alone;
            }

            const int error = bindAndListen(slot);
            if (error == 0)
            {
                if (limits.hooks.afterBind)
                    limits.hooks.afterBind(slot);

                // Two launches that raced while a name changed hands may have bound two different names:
                // whichever finds the other gives way and starts again (never waiting on the other while
                // holding its own), and the next round settles it.
                bool another = false;
                for (int other = 0; other < slotCount && !another; ++other)
                    if (other != slot)
                    {
                        const auto found = probe(nameOf(other)).found;
                        another = found == Probe::Found::own || found == Probe::Found::busy;
                    }
                if (!another)
                {
                    if (slot > 0)
                        notes.add("Pelk VOD Panel: the single-instance name " + nameText(nameOf(0)) +
                                  " is held by " + heldBy(0) + "; this instance uses " +
                                  nameText(nameOf(slot)) + " instead");
                    return Role::first;
                }

                if (limits.hooks.beforeGivingWay)
                    limits.hooks.beforeGivingWay(slot);
                closeListening();
                unlistened.fill(0); // every name is looked at afresh
            }
            else if (error != EADDRINUSE)
            {
                notes.add("Pelk VOD Panel: no single-instance socket (" + juce::String(std::strerror(error)) +
                          "); running without the single-instance guard");
                return Role::alone;
            }
            else
            {
                // Held, though nothing took the connection: a launch between its bind and its listen, or an
                // instance just gone, is seen listening or gone in the next round; a squatter stays so.
                ++unlistened[(size_t) slot];
                if (limits.hooks.afterFailedBind)
                    limits.hooks.afterFailedBind(slot);
            }
        }

        const auto now = Clock::now();
        if (now >= latest)
        {
            if (waiting == Waiting::forItsEnd)
                fail("another instance is ending but has not ended yet");
            else if (waiting == Waiting::forRoomInItsQueue)
                fail("another instance is running but took no further launch within " +
                     secondsText(limits.answerWaitMs));
            else
                fail("another instance is running but could not be reached");
            return Role::handedOver;
        }
        std::this_thread::sleep_until(std::min(now + retryPause, latest));
    }
}

int SingleInstance::bindAndListen(int slot)
{
    if (wakePipe[0] < 0 && ::pipe2(wakePipe, O_CLOEXEC) != 0)
        return errno;

    sockaddr_un address;
    const auto length = fillAddress(address, nameOf(slot));
    if (length == 0)
        return ENAMETOOLONG;
    Descriptor listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listening.valid())
        return errno;
    if (::bind(listening.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listening.get(), SOMAXCONN) != 0)
        return errno;

    listenFd = listening.release();
    return 0;
}

SingleInstance::Reply SingleInstance::handOver(int fd, const std::string& text,
                                               Clock::time_point answerDeadline)
{
    char header[headerBytes];
    std::memcpy(header, magic, sizeof(magic));
    const auto n = (uint32_t) text.size();
    for (int i = 0; i < 4; ++i)
        header[4 + i] = (char) ((n >> (8 * i)) & 0xff);

    // Connected: the running instance answers once it accepts, which may be only after its start-up.
    char reply[sizeof(answer)];
    size_t got = 0;
    bool answered = writeAll(fd, header, sizeof(header), answerDeadline) &&
                    writeAll(fd, text.data(), text.size(), answerDeadline) &&
                    readUpTo(fd, reply, sizeof(reply), got, answerDeadline);
    // Not answered: the instance closed the connection (it is ending), or it is still silent, or its
    // answer is arriving just now.
    bool withdrawn = false;
    if (!answered)
    {
        char next;
        const auto peeked = ::recv(fd, &next, 1, MSG_PEEK | MSG_DONTWAIT);
        if (peeked > 0 || (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)))
        {
            // Withdrawn: once this end no longer reads, the instance's answer fails and it drops the
            // command line. An answer that came before is still here to read, so either both ends see it
            // taken or neither does.
            withdrawn = true;
            ::shutdown(fd, SHUT_RD);
            answered = readUpTo(fd, reply, sizeof(reply), got, Clock::now());
        }
    }

    if (!answered)
        return withdrawn ? Reply::unanswered : Reply::ending;
    if (std::memcmp(reply, ending, sizeof(ending)) == 0)
        return Reply::ending;
    return std::memcmp(reply, answer, sizeof(answer)) == 0 ? Reply::taken : Reply::garbled;
}

void SingleInstance::startListening(std::function<void(const juce::String&)> receiver)
{
    if (listenFd < 0 || listener.joinable())
        return;

    onMessage = std::move(receiver);
    listener = std::thread([this] { listenLoop(); });
}

void SingleInstance::listenLoop()
{
    // Every sender at once, each with its own deadline and its own buffer: one that stalls holds nobody
    // else up.
    struct Sender
    {
        Descriptor connection;
        Clock::time_point deadline;
        std::string bytes; // what has come of the message so far
    };
    std::vector<Sender> senders;
    std::vector<pollfd> fds;
    auto acceptFrom = Clock::time_point::min();

    for (;;)
    {
        const auto now = Clock::now();
        senders.erase(std::remove_if(senders.begin(), senders.end(),
                                     [now](const Sender& s)
                                     { return !s.connection.valid() || s.deadline <= now; }),
                      senders.end());

        // The listening socket is left out while the senders are at their cap or the listener backs off
        // (a negative descriptor is skipped by poll).
        const bool room = senders.size() < maxSenders;
        const bool takeConnections = room && now >= acceptFrom;
        fds.assign({{wakePipe[0], POLLIN, 0}, {takeConnections ? listenFd : -1, POLLIN, 0}});
        auto until = room && !takeConnections ? acceptFrom : Clock::time_point::max();
        for (const auto& s : senders)
        {
            fds.push_back({s.connection.get(), POLLIN, 0});
            until = std::min(until, s.deadline);
        }

        const int r =
            ::poll(fds.data(), (nfds_t) fds.size(), until == Clock::time_point::max() ? -1 : msLeft(until));
        if (r < 0)
        {
            if (errno != EINTR)
                std::this_thread::sleep_for(acceptBackOff);
            continue;
        }
        if (fds[0].revents != 0)
            return;

        for (size_t i = 0; i < senders.size(); ++i)
        {
            if (fds[i + 2].revents == 0)
                continue;
            auto& s = senders[i];
            const auto progress = readMessage(s.connection.get(), s.bytes, limits.maxMessageBytes);
            if (progress == Progress::more)
                continue;
            if (progress == Progress::complete)
            {
                const std::string message = s.bytes.substr(headerBytes);
                if (message.find('\0') == std::string::npos &&
                    juce::CharPointer_UTF8::isValidString(message.data(), (int) message.size()))
                    deliver(s.connection.get(), message);
            }
            s.connection.reset();
        }

        if ((fds[1].revents & POLLIN) == 0)
            continue;
        while (senders.size() < maxSenders)
        {
            if (limits.hooks.beforeAccept)
                limits.hooks.beforeAccept();
            Descriptor connection(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!connection.valid())
            {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                // Out of descriptors or memory (EMFILE, ENFILE, ENOBUFS, ENOMEM): the connection stays
                // queued and the socket readable, so polling it again at once would only spin.
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    acceptFrom = Clock::now() + acceptBackOff;
                break;
            }
            // Another user's connection gets nothing.
            if (peerUser(connection.get()) != ::geteuid())
                continue;
            senders.push_back(
                {std::move(connection), Clock::now() + std::chrono::milliseconds(limits.receiverWaitMs), {}});
        }
    }
}

void SingleInstance::deliver(int connection, const std::string& text)
{
    // Queued under the lock that stopAccepting() takes, so a command line is either queued ahead of the
    // event loop's stop or answered as not taken. The answer goes first and decides: a sender that gave up
    // waiting (this connection may have sat in the backlog through a long start-up) has closed or stopped
    // reading, so the answer fails and its command line is not carried out.
    const std::lock_guard<std::mutex> guard(acceptingLock);
    if (!accepting)
    {
        sendAtOnce(connection, ending, sizeof(ending));
        return;
    }
    if (!sendAtOnce(connection, answer, sizeof(answer)))
        return;

    auto receiver = onMessage;
    auto stillAlive = alive;
    juce::MessageManager::callAsync(
        [receiver, stillAlive, message = juce::String::fromUTF8(text.data(), (int) text.size())]
        {
            if (stillAlive->load() && receiver)
                receiver(message);
        });
}

void SingleInstance::stopAccepting()
{
    const std::lock_guard<std::mutex> guard(acceptingLock);
    accepting = false;
}

void SingleInstance::closeListening()
{
    if (listenFd >= 0)
        ::close(listenFd);
    listenFd = -1;
}

void SingleInstance::release()
{
    stopAccepting();
    alive->store(false);

    if (listener.joinable())
    {
        const char byte = 'x';
        [[maybe_unused]] const auto written = ::write(wakePipe[1], &byte, 1);
        listener.join();
    }

    // The kernel lets the name go with the socket.
    closeListening();
    for (auto& fd : wakePipe)
        if (fd >= 0)
        {
            ::close(fd);
            fd = -1;
        }
}
} // namespace pelk::program
