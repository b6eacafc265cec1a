// One instance per user: the name taken, the hand-over of a later launch's command line, names held by
// others passed over, launches racing each other, and a channel that refuses or drops bad input within its
// bounds without holding up the running instance.

#include "SingleInstance.h"
#include "AnotherUser.h"
#include "Wait.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using pelk::program::SingleInstance;
using Role = SingleInstance::Role;
using Clock = std::chrono::steady_clock;
using pelktest::abstractAddress;
using pelktest::HeldAs;

namespace
{
SingleInstance::Limits quickLimits()
{
    SingleInstance::Limits l;
    l.maxMessageBytes = 4096;
    l.answerWaitMs = 1500;
    l.receiverWaitMs = 300;
    return l;
}

// The abstract names belong to the whole network namespace: each test process takes names of its own.
std::string uniqueBaseName()
{
    return "pelk-instance-test." + std::to_string(::getpid());
}

// A descriptor closed when it goes.
class Fd
{
public:
    explicit Fd(int owned = -1) : fd(owned) {}
    Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Fd& operator=(Fd&&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd; }
    void reset()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

private:
    int fd;
};

// A blocking connection to the name (-1 when refused).
Fd connectTo(const std::string& name)
{
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address;
    const auto length = abstractAddress(name, address);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0)
        fd.reset();
    return fd;
}

// A socket bound to the name that never listens: what a launch is between its bind and its listen, and
// what a squatter may leave.
Fd boundNotListening(const std::string& name)
{
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address;
    const auto length = abstractAddress(name, address);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length), 0) << std::strerror(errno);
    return fd;
}

std::string header(const char* magic, uint32_t length)
{
    std::string h(magic, 4);
    for (int i = 0; i < 4; ++i)
        h.push_back((char) ((length >> (8 * i)) & 0xff));
    return h;
}

// Whether the connection is still open from the other end with nothing sent: the instance has neither
// answered it nor closed it.
bool stillWaiting(const Fd& connection)
{
    pollfd p{connection.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

// A launch on a thread of its own, seen from outside while it waits.
class LaunchOnAThread
{
public:
    LaunchOnAThread(SingleInstance& launch, const juce::String& commandLine,
                    std::function<void(SingleInstance&)> whenFirst = {})
        : role(std::async(std::launch::async,
                          [this, &launch, commandLine, whenFirst]
                          {
                              thread = pelktest::currentThreadId();
                              const auto r = launch.claim(commandLine);
                              if (r == Role::first && whenFirst)
                                  whenFirst(launch);
                              return r;
                          }))
    {
    }

    bool ended() const { return role.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    bool blockedInPoll() const { return thread != 0 && pelktest::blockedInPoll(thread); }
    bool blockedInSleep() const { return thread != 0 && pelktest::blockedInSleep(thread); }
    Role get() { return role.get(); }

private:
    std::atomic<pid_t> thread{0};
    std::future<Role> role;
};

class SingleInstanceTest : public ::testing::Test
{
protected:
    // Runs the message loop until the running instance has received `count` texts, or 2 s have passed.
    void pumpUntilReceived(size_t count)
    {
        pelktest::pumpUntil([&] { return received.size() >= count; }, 2000);
    }

    // What the listening instance received, once a marker handed over after it has arrived: every
    // connection made before the marker's has been served or dropped by then.
    std::vector<juce::String> receivedBeforeAMarker()
    {
        EXPECT_EQ(launchSecond("marker"), Role::handedOver);
        const auto marker = [&] { return std::find(received.begin(), received.end(), "marker"); };
        EXPECT_TRUE(pelktest::pumpUntil([&] { return marker() != received.end(); }, 2000)) << "no marker";
        auto all = received;
        all.erase(std::remove(all.begin(), all.end(), "marker"), all.end());
        return all;
    }

    std::function<void(const juce::String&)> receiver()
    {
        return [this](const juce::String& text) { received.push_back(text); };
    }

    std::unique_ptr<SingleInstance> startFirst(SingleInstance::Limits limits = quickLimits())
    {
        auto first = std::make_unique<SingleInstance>(base, limits);
        EXPECT_EQ(first->claim(""), Role::first);
        first->startListening(receiver());
        return first;
    }

    Role launchSecond(const juce::String& commandLine)
    {
        SingleInstance second(base, quickLimits());
        const auto role = second.claim(commandLine);
        EXPECT_EQ(second.diagnostics().joinIntoString("\n"), "");
        return role;
    }

    std::string name(int slot) const { return SingleInstance(base).nameOf(slot); }

    const std::string base = uniqueBaseName();
    std::vector<juce::String> received;
};

TEST_F(SingleInstanceTest, ALaterLaunchHandsItsCommandLineToTheRunningInstance)
{
    auto first = startFirst();

    EXPECT_EQ(launchSecond("/Defaults"), Role::handedOver);
    EXPECT_EQ(launchSecond(""), Role::handedOver);
    EXPECT_EQ(launchSecond(juce::CharPointer_UTF8("\"a b\" \xc3\xa4")), Role::handedOver);
    pumpUntilReceived(3);

    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0], "/Defaults");
    EXPECT_EQ(received[1], "");
    EXPECT_EQ(received[2], juce::String(juce::CharPointer_UTF8("\"a b\" \xc3\xa4")));
    EXPECT_TRUE(first->diagnostics().isEmpty()) << first->diagnostics().joinIntoString("\n");
}

TEST(SingleInstanceNames, AreTheUsersIdWithTheSlotNumber)
{
    EXPECT_EQ(SingleInstance::userBaseName(), "Pelk VOD Panel." + std::to_string(::geteuid()));
    const SingleInstance instance("Pelk VOD Panel.1000");
    EXPECT_EQ(instance.nameOf(0), "Pelk VOD Panel.1000");
    EXPECT_EQ(instance.nameOf(1), "Pelk VOD Panel.1000.1");
    EXPECT_EQ(instance.nameOf(15), "Pelk VOD Panel.1000.15");
}

// Texts the channel would refuse, an over-long one and bytes that are not UTF-8 (an argument in another
// encoding), arrive as the empty command line at once: the running instance still comes forward.
class UnsendableCommandLine : public SingleInstanceTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(UnsendableCommandLine, ArrivesAsTheEmptyOneAtOnce)
{
    const juce::String text = GetParam() == std::string("over-long")
                                  ? juce::String("/shutdown").paddedRight(' ', 100 * 1024)
                                  : juce::String(juce::CharPointer_UTF8("/init \xff\xfe"));
    auto first = startFirst();
    const auto start = Clock::now();
    EXPECT_EQ(launchSecond(text), Role::handedOver);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(quickLimits().answerWaitMs));
    pumpUntilReceived(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnsendableCommandLine, ::testing::Values("over-long", "not UTF-8"),
                         [](const auto& test)
                         { return std::string(test.param) == "over-long" ? "OverLong" : "NotUtf8"; });

TEST_F(SingleInstanceTest, TheNameGoesWithTheInstance)
{
    startFirst()->release();
    EXPECT_FALSE(connectTo(name(0)).get() >= 0) << "still listening";

    auto next = startFirst();
    EXPECT_EQ(launchSecond("x"), Role::handedOver);
    pumpUntilReceived(1);
    EXPECT_EQ(received, std::vector<juce::String>{"x"});
}

TEST_F(SingleInstanceTest, LaunchesAtTheSameMomentMakeOneFirstInstanceAndHandOverToIt)
{
    constexpr int launches = 4;
    std::vector<std::unique_ptr<SingleInstance>> instances;
    std::vector<std::unique_ptr<LaunchOnAThread>> threads;
    for (int i = 0; i < launches; ++i)
    {
        instances.push_back(std::make_unique<SingleInstance>(base, quickLimits()));
        threads.push_back(std::make_unique<LaunchOnAThread>(*instances.back(), "launch " + juce::String(i),
                                                            [this](SingleInstance& first)
                                                            { first.startListening(receiver()); }));
    }

    int firsts = 0;
    std::vector<juce::String> handedOver;
    for (int i = 0; i < launches; ++i)
    {
        const auto role = threads[(size_t) i]->get();
        firsts += role == Role::first ? 1 : 0;
        if (role == Role::handedOver)
            handedOver.push_back("launch " + juce::String(i));
        EXPECT_EQ(instances[(size_t) i]->diagnostics().joinIntoString("\n"), "") << i;
    }
    EXPECT_EQ(firsts, 1);
    pumpUntilReceived(handedOver.size());
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, handedOver);
}

TEST_F(SingleInstanceTest, ALaterLaunchWhileTheInstanceIsEndingStartsAfreshOnceItHasGone)
{
    auto first = startFirst();
    first->stopAccepting(); // the instance's event loop is stopping

    SingleInstance next(base, quickLimits());
    LaunchOnAThread later(next, "/defaults");
    // Released only once the later launch has met the ending instance and waits to try again.
    EXPECT_TRUE(pelktest::waitUntil([&] { return later.blockedInSleep(); }, 5000));
    first->release();

    EXPECT_EQ(later.get(), Role::first) << "a launch handed to an ending instance would be lost";
    EXPECT_TRUE(next.diagnostics().isEmpty()) << next.diagnostics().joinIntoString("\n");
    EXPECT_TRUE(pelktest::drainMessageLoop());
    EXPECT_TRUE(received.empty());
}

//==============================================================================
// Races between launches, made to happen at the windows where they can.

// Another launch holds the name between its bind and its listen, or an instance is just letting it go: the
// bind fails, and by the next round the holder is gone. The launch takes the name, and says nothing.
TEST_F(SingleInstanceTest, AHolderGoneBetweenAFailedBindAndTheNextTryLeavesTheNameToTheLaunch)
{
    auto holder = std::make_unique<Fd>(boundNotListening(name(0)));
    auto limits = quickLimits();
    std::atomic<int> failedBinds{0};
    limits.hooks.afterFailedBind = [&](int)
    {
        if (++failedBinds == 1)
            holder->reset();
    };

    SingleInstance launch(base, limits);
    ASSERT_EQ(launch.claim(""), Role::first);
    launch.startListening(receiver());
    EXPECT_EQ(failedBinds.load(), 1);
    EXPECT_EQ(launch.diagnostics().joinIntoString("\n"), "");

    // It holds the user's first name.
    EXPECT_GE(connectTo(name(0)).get(), 0);
    EXPECT_EQ(receivedBeforeAMarker(), std::vector<juce::String>{});
}

// Two launches raced while the first name changed hands: one passed it over as held and bound the second,
// the other bound the first. Each finds the other and gives way, and the next round settles them: one runs,
// and the other hands its command line to it.
TEST_F(SingleInstanceTest, TwoLaunchesHoldingTwoNamesBothGiveWayAndSettleOnOne)
{
    auto squatter = std::make_unique<Fd>(boundNotListening(name(0)));
    std::atomic<bool> bBound{false}, aBound{false}, bGivesWay{false}, aGaveWay{false};
    const auto wait = [](std::atomic<bool>& flag)
    { EXPECT_TRUE(pelktest::waitUntil([&] { return flag.load(); }, 5000)); };

    auto limitsB = quickLimits();
    limitsB.hooks.afterBind = [&](int slot)
    {
        if (bBound.exchange(true))
            return;
        EXPECT_EQ(slot, 0);
        wait(aBound);
    };
    limitsB.hooks.beforeGivingWay = [&](int) { bGivesWay = true; };
    SingleInstance b(base, limitsB);
    std::unique_ptr<LaunchOnAThread> launchB;

    // A counts the first name as held once the squatter stayed through its rounds; then the squatter goes,
    // and B, which has not met it, binds that name.
    auto limitsA = quickLimits();
    std::atomic<int> failedBinds{0};
    limitsA.hooks.afterFailedBind = [&](int slot)
    {
        EXPECT_EQ(slot, 0);
        if (++failedBinds < 5 || launchB != nullptr)
            return;
        squatter->reset();
        launchB = std::make_unique<LaunchOnAThread>(
            b, "from b", [this](SingleInstance& first) { first.startListening(receiver()); });
        wait(bBound);
    };
    limitsA.hooks.afterBind = [&](int slot)
    {
        if (!aBound.exchange(true))
        {
            EXPECT_EQ(slot, 1);
        }
    };
    // A gives way only once B has found it too, so that both do.
    limitsA.hooks.beforeGivingWay = [&](int)
    {
        if (!aGaveWay.exchange(true))
            wait(bGivesWay);
    };
    SingleInstance a(base, limitsA);
    LaunchOnAThread launchA(a, "from a", [this](SingleInstance& first) { first.startListening(receiver()); });

    const auto roleA = launchA.get();
    ASSERT_NE(launchB, nullptr);
    const auto roleB = launchB->get();
    EXPECT_TRUE(aGaveWay.load());
    EXPECT_TRUE(bGivesWay.load());
    EXPECT_EQ((roleA == Role::first ? 1 : 0) + (roleB == Role::first ? 1 : 0), 1);
    EXPECT_EQ(a.diagnostics().joinIntoString("\n"), "");
    EXPECT_EQ(b.diagnostics().joinIntoString("\n"), "");
    pumpUntilReceived(1);
    EXPECT_EQ(received, std::vector<juce::String>{roleA == Role::first ? "from b" : "from a"});
}

//==============================================================================
// A later launch while the running instance is still starting: it holds the name and its socket takes
// connections into the backlog, but it accepts them only once its start-up is over.
struct SlowStart
{
    const char* name;
    int answerWaitMs;
    bool outlastsTheAnswerWait; // the start-up ends only after the launch gave up
    bool thenListens;           // else it ends without taking any (an "/init" start)
    Role role;
    const char* note;
    std::vector<juce::String> carriedOut;
};

class LaunchDuringStartUp : public SingleInstanceTest, public ::testing::WithParamInterface<SlowStart>
{
};

TEST_P(LaunchDuringStartUp, IsTakenOnceOrTruthfullyNotTaken)
{
    const auto& c = GetParam();
    auto limits = quickLimits();
    limits.answerWaitMs = c.answerWaitMs;

    SingleInstance first(base, limits);
    ASSERT_EQ(first.claim(""), Role::first);

    SingleInstance second(base, limits);
    LaunchOnAThread launch(second, "/shutdown");
    if (c.outlastsTheAnswerWait)
        EXPECT_TRUE(pelktest::waitUntil([&] { return launch.ended(); }, 5000));
    else
        // Connected, the launch waits for the answer.
        EXPECT_TRUE(pelktest::waitUntil([&] { return launch.blockedInPoll(); }, 5000));

    if (c.thenListens)
        first.startListening(receiver());
    else
        first.release();

    EXPECT_EQ(launch.get(), c.role);
    EXPECT_EQ(second.diagnostics().joinIntoString("\n"), c.note);
    // After a withdrawn command line, the instance still serves the next launch.
    if (c.thenListens && c.note[0] != 0)
    {
        EXPECT_EQ(launchSecond("later"), Role::handedOver);
    }
    if (c.thenListens)
    {
        EXPECT_EQ(receivedBeforeAMarker(), c.carriedOut);
    }
    else
    {
        EXPECT_TRUE(pelktest::drainMessageLoop());
        EXPECT_EQ(received, c.carriedOut);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchDuringStartUp,
    ::testing::Values(SlowStart{"ListensLater", 3000, false, true, Role::handedOver, "", {"/shutdown"}},
                      SlowStart{"EndsWithoutListening", 3000, false, false, Role::first, "", {}},
                      SlowStart{
                          "OutlastsTheAnswerWait",
                          600,
                          true,
                          true,
                          Role::handedOver,
                          "Pelk VOD Panel: another instance is running but did not answer within 0.6 s; "
                          "the command line was not handed over",
                          {"later"}}),
    [](const auto& test) { return std::string(test.param.name); });

// A crowd of launches while the running instance is still starting (a desktop's burst, a script): every
// one waits in the socket's queue, is taken once the instance listens, and is carried out once.
TEST_F(SingleInstanceTest, ACrowdOfLaunchesDuringTheStartUpIsTakenWhole)
{
    constexpr int crowd = 32;
    auto limits = quickLimits();
    limits.answerWaitMs = 8000; // the start-up here lasts until the whole crowd is waiting

    SingleInstance first(base, limits);
    ASSERT_EQ(first.claim(""), Role::first);

    std::vector<std::unique_ptr<SingleInstance>> instances;
    std::vector<std::unique_ptr<LaunchOnAThread>> launches;
    for (int i = 0; i < crowd; ++i)
    {
        instances.push_back(std::make_unique<SingleInstance>(base, limits));
        launches.push_back(std::make_unique<LaunchOnAThread>(*instances.back(), "launch " + juce::String(i)));
    }
    // Every launch has connected and waits for the answer, or has already given up.
    EXPECT_TRUE(pelktest::waitUntil(
        [&]
        {
            return std::all_of(launches.begin(), launches.end(),
                               [](const auto& launch) { return launch->ended() || launch->blockedInPoll(); });
        },
        5000));

    first.startListening(receiver());

    std::vector<juce::String> expected;
    for (int i = 0; i < crowd; ++i)
    {
        EXPECT_EQ(launches[(size_t) i]->get(), Role::handedOver) << i;
        EXPECT_EQ(instances[(size_t) i]->diagnostics().joinIntoString("\n"), "") << i;
        expected.push_back("launch " + juce::String(i));
    }
    auto carriedOut = receivedBeforeAMarker();
    std::sort(carriedOut.begin(), carriedOut.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(carriedOut, expected);
}

// Stands in for a running instance of this user: it listens with the smallest backlog, and takes
// connections only when the test asks it to.
class StandInInstance
{
public:
    explicit StandInInstance(const std::string& name)
    {
        length = abstractAddress(name, address);
        EXPECT_EQ(::bind(listening.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(::listen(listening.get(), 0), 0);
    }

    // Fills the queue with connections of its own that send nothing, until a further connect fails.
    void fillTheQueue()
    {
        for (;;)
        {
            Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0)
            {
                EXPECT_EQ(errno, EAGAIN);
                break;
            }
            fillers.push_back(std::move(fd));
        }
        EXPECT_FALSE(fillers.empty());
    }

    // Closes the fillers; their connections stay queued until they are served.
    void emptyTheQueue() { fillers.clear(); }

    // Waits up to timeoutMs for a queued connection and takes its command line: the connection, or none.
    Fd takeOne(std::string& text, int timeoutMs)
    {
        pollfd p{listening.get(), POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1)
            return Fd();
        Fd fd(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
        const timeval bound{2, 0};
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
        unsigned char head[8];
        text.clear();
        if (::recv(fd.get(), head, sizeof(head), MSG_WAITALL) == (ssize_t) sizeof(head))
        {
            const uint32_t n =
                head[4] | (uint32_t) head[5] << 8 | (uint32_t) head[6] << 16 | (uint32_t) head[7] << 24;
            text.resize(n);
            if (n > 0 && ::recv(fd.get(), text.data(), n, MSG_WAITALL) != (ssize_t) n)
                text = "(incomplete)";
        }
        return fd;
    }

    // Serves what is queued now as the running instance does: each command line that came is answered
    // "ok" and returned; connections that sent nothing are closed.
    std::vector<std::string> serveTheQueue()
    {
        std::vector<std::string> texts;
        std::string text;
        for (;;)
        {
            const Fd fd = takeOne(text, 0);
            if (fd.get() < 0)
                return texts;
            if (!text.empty())
            {
                texts.push_back(text);
                ::send(fd.get(), "ok\n", 3, MSG_NOSIGNAL);
            }
        }
    }

private:
    sockaddr_un address{};
    socklen_t length = 0;
    Fd listening{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    std::vector<Fd> fillers;
};

// A connection refused for a full queue is no connection: the launch keeps trying while the instance is
// busy, and tells the truth when its queue stays full to the end of the wait.
class LaunchAtAFullQueue : public SingleInstanceTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(LaunchAtAFullQueue, RetriesUntilTheInstanceTakesItOrTheWaitIsOver)
{
    const bool queueEmptied = GetParam();
    StandInInstance busy(name(0));
    busy.fillTheQueue();
    const auto limits = quickLimits();

    SingleInstance second(base, limits);
    const auto start = Clock::now();
    LaunchOnAThread launch(second, "/defaults");
    // Still trying: it waits between its tries instead of reading the unconnected socket as an answer.
    EXPECT_TRUE(pelktest::waitUntil([&] { return launch.blockedInSleep(); }, 5000));

    std::vector<std::string> served;
    if (queueEmptied)
    {
        busy.emptyTheQueue();
        EXPECT_TRUE(pelktest::waitUntil(
            [&]
            {
                const auto texts = busy.serveTheQueue();
                served.insert(served.end(), texts.begin(), texts.end());
                return launch.ended();
            },
            5000));
    }

    EXPECT_EQ(launch.get(), Role::handedOver);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(limits.answerWaitMs + 1000));
    if (queueEmptied)
    {
        EXPECT_EQ(served, std::vector<std::string>{"/defaults"});
        EXPECT_EQ(second.diagnostics().joinIntoString("\n"), "");
    }
    else
    {
        EXPECT_EQ(second.diagnostics().joinIntoString("\n"),
                  "Pelk VOD Panel: another instance is running but took no further launch within 1.5 s; "
                  "the command line was not handed over");
    }
}

INSTANTIATE_TEST_SUITE_P(Queues, LaunchAtAFullQueue, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "Emptied" : "StaysFull"; });

// An instance that answers each connection late, and then only that it is ending: the launch's whole wait,
// across its connections, stays within the one bound.
TEST_F(SingleInstanceTest, AnInstanceAnsweringLateNeverStretchesTheWaitPastTheBound)
{
    auto limits = quickLimits();
    limits.answerWaitMs = 1000;
    StandInInstance late(name(0));

    std::atomic<bool> stop{false};
    std::thread answering(
        [&]
        {
            std::string text;
            while (!stop)
            {
                const Fd fd = late.takeOne(text, 20);
                if (fd.get() < 0)
                    continue;
                // Answers after 0.6 of the bound, or sooner when the launch has gone.
                pollfd p{fd.get(), POLLRDHUP, 0};
                ::poll(&p, 1, limits.answerWaitMs * 6 / 10);
                ::send(fd.get(), "no\n", 3, MSG_NOSIGNAL);
            }
        });

    SingleInstance second(base, limits);
    const auto start = Clock::now();
    EXPECT_EQ(second.claim("/shutdown"), Role::handedOver);
    const auto waited = Clock::now() - start;
    stop = true;
    answering.join();

    EXPECT_GE(waited, std::chrono::milliseconds(limits.answerWaitMs));
    EXPECT_LT(waited, std::chrono::milliseconds(limits.answerWaitMs + 400));
    EXPECT_EQ(second.diagnostics().joinIntoString("\n"),
              "Pelk VOD Panel: another instance is running but did not answer within 1 s; "
              "the command line was not handed over");
}

TEST_F(SingleInstanceTest, AnAnswerThatIsNoAnswerIsReportedAsSuch)
{
    StandInInstance odd(name(0));
    std::thread answering(
        [&]
        {
            std::string text;
            const Fd fd = odd.takeOne(text, 5000);
            ::send(fd.get(), "hi!", 3, MSG_NOSIGNAL);
        });
    SingleInstance second(base, quickLimits());
    EXPECT_EQ(second.claim("/init"), Role::handedOver);
    answering.join();
    EXPECT_EQ(second.diagnostics().joinIntoString("\n"),
              "Pelk VOD Panel: another instance is running but its answer was not understood; "
              "the command line was not handed over");
}

// A sender that withdrew its command line while it sat in the backlog, by no longer reading or by closing:
// the instance does not carry it out once it accepts it.
class WithdrawnCommandLine : public SingleInstanceTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(WithdrawnCommandLine, IsNotCarriedOut)
{
    SingleInstance first(base, quickLimits());
    ASSERT_EQ(first.claim(""), Role::first);

    Fd fd = connectTo(name(0));
    ASSERT_GE(fd.get(), 0);
    const std::string message = header("PVP1", 9) + "/shutdown";
    ASSERT_EQ(::send(fd.get(), message.data(), message.size(), MSG_NOSIGNAL), (ssize_t) message.size());
    if (GetParam() == SHUT_RD)
        ::shutdown(fd.get(), SHUT_RD);
    else
        fd.reset();

    first.startListening(receiver());
    EXPECT_EQ(receivedBeforeAMarker(), std::vector<juce::String>{});
}

INSTANTIATE_TEST_SUITE_P(Ways, WithdrawnCommandLine, ::testing::Values((int) SHUT_RD, -1),
                         [](const auto& test)
                         { return test.param == SHUT_RD ? "StoppedReading" : "Closed"; });

//==============================================================================
// Bad messages on the channel: each is dropped within the receiver's bound, nothing is delivered, and a
// proper later launch still gets through afterwards.
struct BadMessage
{
    const char* what;
    std::string bytes;
    bool holdOpen; // the sender keeps the connection open after writing
};

class BadMessageTest : public SingleInstanceTest, public ::testing::WithParamInterface<BadMessage>
{
};

TEST_P(BadMessageTest, IsDroppedAndTheInstanceKeepsServing)
{
    auto first = startFirst();
    const auto& m = GetParam();

    const Fd fd = connectTo(name(0));
    ASSERT_GE(fd.get(), 0);
    if (!m.bytes.empty())
    {
        ASSERT_EQ(::send(fd.get(), m.bytes.data(), m.bytes.size(), MSG_NOSIGNAL), (ssize_t) m.bytes.size());
    }
    if (!m.holdOpen)
        ::shutdown(fd.get(), SHUT_WR);

    // The running instance closes the connection without an answer, within its bound.
    pollfd p{fd.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1) << m.what << ": the connection was not closed in time";
    char reply[4];
    EXPECT_LE(::recv(fd.get(), reply, sizeof(reply), 0), 0) << m.what;

    EXPECT_EQ(launchSecond("after"), Role::handedOver);
    pumpUntilReceived(1);
    ASSERT_EQ(received.size(), 1u) << m.what;
    EXPECT_EQ(received[0], "after");
}

INSTANTIATE_TEST_SUITE_P(
    Messages, BadMessageTest,
    ::testing::Values(BadMessage{"nothing written, connection held", "", true},
                      BadMessage{"header only, connection held", header("PVP1", 5), true},
                      BadMessage{"partial text, then closed", header("PVP1", 10) + "/shut", false},
                      BadMessage{"too long", header("PVP1", 1u << 30) + "xxxx", false},
                      BadMessage{"wrong magic", header("HTTP", 2) + "ab", false},
                      BadMessage{"not UTF-8", header("PVP1", 3) + std::string("\xff\xfe\x01", 3), false},
                      BadMessage{"a zero byte", header("PVP1", 3) + std::string("a\0b", 3), false}),
    [](const auto& test)
    {
        std::string name;
        for (const char* c = test.param.what; *c != 0; ++c)
            if (std::isalnum((unsigned char) *c))
                name += *c;
        return name;
    });

// Senders of this user that connect and send nothing (or stall): the instance serves every connection at
// once, each within its own time limit, so a real launch is handed over at once however many stall. Past
// the cap of connections served at once, a launch waits in the queue until the oldest have timed out.
struct StalledSenders
{
    const char* name;
    int count;
    int receiverWaitMs;
    bool handedOverWhileTheyStall; // else once the oldest have timed out
};

// Test names in the test list show the case, not its bytes.
[[maybe_unused]] void PrintTo(const StalledSenders& c, std::ostream* os)
{
    *os << c.name;
}

class ManyStalledSenders : public SingleInstanceTest, public ::testing::WithParamInterface<StalledSenders>
{
};

TEST_P(ManyStalledSenders, HoldNoLaterLaunchUp)
{
    const auto& c = GetParam();
    auto limits = quickLimits();
    limits.receiverWaitMs = c.receiverWaitMs;
    limits.answerWaitMs = 5000;
    auto first = startFirst(limits);

    std::vector<Fd> stalled;
    for (int i = 0; i < c.count; ++i)
    {
        stalled.push_back(connectTo(name(0)));
        ASSERT_GE(stalled.back().get(), 0) << i;
        if (i % 2 == 1) // half of them stall in the middle of the header
        {
            ASSERT_EQ(::send(stalled.back().get(), "PVP1", 4, MSG_NOSIGNAL), 4);
        }
    }

    EXPECT_EQ(launchSecond("/defaults"), Role::handedOver);
    if (c.handedOverWhileTheyStall)
    {
        EXPECT_TRUE(std::all_of(stalled.begin(), stalled.end(), stillWaiting))
            << "the launch waited for stalled senders to time out";
    }
    pumpUntilReceived(1);
    EXPECT_EQ(received, std::vector<juce::String>{"/defaults"});
}

INSTANTIATE_TEST_SUITE_P(Counts, ManyStalledSenders,
                         ::testing::Values(StalledSenders{"AHundred", 100, 5000, true},
                                           StalledSenders{"PastTheCap", 300, 300, false}),
                         [](const auto& test) { return std::string(test.param.name); });

// Takes every free descriptor number (the soft limit lowered to at most 256 for it); gives them back, and
// the limit, when it goes.
class DescriptorsTaken
{
public:
    DescriptorsTaken()
    {
        ::getrlimit(RLIMIT_NOFILE, &original);
        rlimit lowered = original;
        lowered.rlim_cur = std::min<rlim_t>(original.rlim_cur, 256);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            taken.push_back(fd);
    }

    ~DescriptorsTaken() { giveBack(); }

    void giveBack()
    {
        for (const int fd : taken)
            ::close(fd);
        taken.clear();
        ::setrlimit(RLIMIT_NOFILE, &original);
    }

private:
    rlimit original{};
    std::vector<int> taken;
};

// With no descriptor left the listener cannot take a waiting connection: it leaves the connection queued
// and looks again a while later instead of spinning, and serves it once descriptors are free.
TEST_F(SingleInstanceTest, AListenerOutOfDescriptorsBacksOffAndServesOnceThereAreSome)
{
    std::mutex mutex;
    std::vector<Clock::time_point> accepts;
    auto limits = quickLimits();
    limits.receiverWaitMs = 5000;
    limits.hooks.beforeAccept = [&]
    {
        const std::lock_guard<std::mutex> lock(mutex);
        accepts.push_back(Clock::now());
    };
    auto first = startFirst(limits);
    const auto attempts = [&]
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return accepts;
    };

    const Fd sender(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address;
    const auto length = abstractAddress(name(0), address);
    const std::string message = header("PVP1", 1) + "x";
    std::vector<Clock::time_point> failed;
    {
        DescriptorsTaken none;
        ASSERT_EQ(::connect(sender.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
        ASSERT_EQ(::send(sender.get(), message.data(), message.size(), MSG_NOSIGNAL),
                  (ssize_t) message.size());
        EXPECT_TRUE(pelktest::waitUntil([&] { return attempts().size() >= 4; }, 5000));
        failed = attempts();
    }

    // A spinning listener tries again within microseconds.
    ASSERT_GE(failed.size(), 4u);
    for (size_t i = 1; i < failed.size(); ++i)
        EXPECT_GE(failed[i] - failed[i - 1], std::chrono::milliseconds(90)) << "between attempts " << i;

    char reply[3] = {};
    pollfd p{sender.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 2000), 1);
    EXPECT_EQ(::recv(sender.get(), reply, sizeof(reply), 0), 3);
    EXPECT_EQ(std::string(reply, 3), "ok\n");
    pumpUntilReceived(1);
    EXPECT_EQ(received, std::vector<juce::String>{"x"});
}

TEST_F(SingleInstanceTest, WithNoDescriptorForASocketTheLaunchRunsWithoutTheGuardAndSaysSo)
{
    SingleInstance launch(base, quickLimits());
    Role role;
    {
        DescriptorsTaken none;
        role = launch.claim("");
    }
    EXPECT_EQ(role, Role::alone);
    EXPECT_EQ(launch.diagnostics().joinIntoString("\n"),
              "Pelk VOD Panel: no single-instance socket (Too many open files); running without the "
              "single-instance guard");
}

//==============================================================================
// Names held by others. Another user can bind any abstract name: a launch passes such names over and runs,
// says so, and hands nothing to them; later launches reach it where it listens.

struct HeldNames
{
    const char* name;
    bool byAnotherUser;        // else the squatter is a socket of this user's
    std::vector<HeldAs> slots; // what holds the first names
    Role role;
    const char* note; // with <0> and <k> for the first name and the one used
    int slotUsed;
};

[[maybe_unused]] void PrintTo(const HeldNames& c, std::ostream* os)
{
    *os << c.name;
}

class NamesHeldByOthers : public SingleInstanceTest, public ::testing::WithParamInterface<HeldNames>
{
};

TEST_P(NamesHeldByOthers, AreNeitherHandedTheCommandLineNorKeepTheLaunchFromRunning)
{
    const auto& c = GetParam();
    if (c.byAnotherUser && ::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";

    std::vector<std::pair<std::string, HeldAs>> held;
    std::vector<Fd> ownSquatters;
    for (size_t slot = 0; slot < c.slots.size(); ++slot)
    {
        if (c.byAnotherUser)
            held.push_back({name((int) slot), c.slots[slot]});
        else
            ownSquatters.push_back(boundNotListening(name((int) slot)));
    }
    pelktest::AnotherUsersSockets other(held);
    ASSERT_TRUE(!c.byAnotherUser || other.holding()) << "the other user's sockets were not set up";

    SingleInstance launch(base, quickLimits());
    ASSERT_EQ(launch.claim("/init"), c.role);
    juce::String note(c.note);
    note = note.replace("<0>", "\"@" + juce::String(name(0)) + "\"")
               .replace("<15>", "\"@" + juce::String(name(15)) + "\"")
               .replace("<k>", "\"@" + juce::String(name(c.slotUsed)) + "\"");
    EXPECT_EQ(launch.diagnostics().joinIntoString("\n"), note);

    if (c.role == Role::first)
    {
        launch.startListening(receiver());
        EXPECT_GE(connectTo(name(c.slotUsed)).get(), 0);
        // Later launches find it where it listens.
        EXPECT_EQ(launchSecond("/defaults"), Role::handedOver);
        EXPECT_EQ(receivedBeforeAMarker(), std::vector<juce::String>{"/defaults"});
    }
    if (c.byAnotherUser)
    {
        EXPECT_EQ(other.bytesReceived(), 0) << "the other user was sent a command line";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Squatters, NamesHeldByOthers,
    ::testing::Values(
        HeldNames{
            "NotListeningOfThisUser",
            false,
            {HeldAs::notListening},
            Role::first,
            "Pelk VOD Panel: the single-instance name <0> is held by a socket that takes no connections; "
            "this instance uses <k> instead",
            1},
        HeldNames{"ListeningOfAnotherUser",
                  true,
                  {HeldAs::listening, HeldAs::notListening},
                  Role::first,
                  "Pelk VOD Panel: the single-instance name <0> is held by another user (uid 65534); "
                  "this instance uses <k> instead",
                  2},
        HeldNames{"FullQueueOfAnotherUser",
                  true,
                  {HeldAs::fullQueue},
                  Role::first,
                  "Pelk VOD Panel: the single-instance name <0> is held by another user (uid 65534); "
                  "this instance uses <k> instead",
                  1},
        HeldNames{"EveryNameByAnotherUser", true, std::vector<HeldAs>(16, HeldAs::listening), Role::alone,
                  "Pelk VOD Panel: the single-instance names <0> to <15> are held by another user; running "
                  "without the single-instance guard",
                  0}),
    [](const auto& test) { return std::string(test.param.name); });

// The other way round: a connection from another user to the running instance gets nothing.
TEST_F(SingleInstanceTest, AConnectionFromAnotherUserGetsNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";

    auto first = startFirst();
    sockaddr_un address;
    const auto length = abstractAddress(name(0), address);
    const std::string message = header("PVP1", 9) + "/shutdown";

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        if (::setgid(pelktest::anotherUser) != 0 || ::setuid(pelktest::anotherUser) != 0)
            ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0)
            ::_exit(3);
        [[maybe_unused]] auto n = ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
        char reply[4];
        ::_exit(::recv(fd, reply, sizeof(reply), 0) > 0 ? 1 : 0);
    }

    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user got an answer (1) or could not connect (3)";
    EXPECT_TRUE(receivedBeforeAMarker().empty());
}
} // namespace
