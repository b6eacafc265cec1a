#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// One running instance per user. The instance listens on a Unix socket in Linux's abstract namespace (no
// file, no folder): binding the name is the lock, taken atomically and let go by the kernel when the socket
// closes or the process dies. The name is the user's id, so every launch of the user finds it whatever its
// environment, and a later launch carries its command line over that socket. Anyone may bind an abstract
// name, so there are 16 of them, tried in order: one held by another user is passed over (and said so).
// Both ends check the other's user id, and a message is bounded in length and in time, so a broken or
// hostile sender never holds the running instance up and a later launch never hangs.
namespace pelk::program
{
class SingleInstance
{
public:
    using Clock = std::chrono::steady_clock;

    enum class Role
    {
        first,      // this process holds the name and listens
        handedOver, // another instance runs; the command line went to it (or could not be delivered)
        alone       // no name could be had: runs without the single-instance guard
    };

    // Called at the windows where launches race, so that tests can make the races happen; empty in the
    // program. The slot is the number of the name concerned (0..slotCount - 1).
    struct Hooks
    {
        std::function<void(int slot)> afterFailedBind; // the name was held; the next round follows
        std::function<void(int slot)> afterBind; // bound and listening, before the other names are checked
        std::function<void(int slot)> beforeGivingWay; // another instance of this user was found meanwhile
        std::function<void()> beforeAccept;            // the listener is about to take a connection
    };

    struct Limits
    {
        size_t maxMessageBytes = 64 * 1024;
        // The bound of a later launch's whole wait, from its first try to the running instance's answer.
        // The instance answers once its start-up is over, which may take several seconds (the plug search);
        // an instance that is ending, or whose queue of launches is full, is tried again within this bound.
        int answerWaitMs = 10000;
        int receiverWaitMs = 1000; // how long the running instance waits for each sender's message
        Hooks hooks;
    };

    static constexpr int slotCount = 16;

    // The program's base name: "Pelk VOD Panel.<effective user id>".
    static std::string userBaseName();

    // The names are baseName for slot 0 and "<baseName>.<k>" for slot k.
    SingleInstance(std::string baseName, Limits limits);
    explicit SingleInstance(std::string baseName) : SingleInstance(std::move(baseName), Limits()) {}
    ~SingleInstance();

    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes a name, or hands the command line to the instance of this user that holds one.
    Role claim(const juce::String& commandLine);

    // First instance: accepts later launches on a background thread; each command line received is
    // passed to the receiver on the message thread.
    void startListening(std::function<void(const juce::String&)> receiver);

    // From now on a later launch is told that this instance is ending, and waits to take the name over
    // instead of handing its command line to an event loop that will not run it. Call it on the message
    // thread before stopping the event loop: every command line taken before it is already queued ahead
    // of the stop.
    void stopAccepting();

    // Stops listening and lets the name go.
    void release();

    // Lines for standard error about anything that did not go as planned.
    const juce::StringArray& diagnostics() const { return notes; }

    // The abstract name of a slot, without its leading zero byte.
    std::string nameOf(int slot) const;

private:
    enum class Reply
    {
        taken,      // the running instance took the command line
        ending,     // the instance answered that it is ending, or closed without an answer: it is going
        unanswered, // no answer by the deadline: the command line was withdrawn
        garbled     // the instance answered something that is no answer
    };
    // The command line over a connection to an instance of this user, and its answer awaited until the
    // deadline.
    Reply handOver(int connection, const std::string& text, Clock::time_point deadline);
    // Binds and listens at the slot: 0, or the error that kept it from it.
    int bindAndListen(int slot);
    void closeListening();
    void listenLoop();
    // A complete command line from a sender: answered, and queued for the message thread when taken.
    void deliver(int connection, const std::string& text);

    std::string base;
    Limits limits;
    juce::StringArray notes;

    int listenFd = -1;
    int wakePipe[2] = {-1, -1};
    std::thread listener;
    std::function<void(const juce::String&)> onMessage;
    std::mutex acceptingLock; // taken while a command line is queued for the message thread
    bool accepting = true;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
};
} // namespace pelk::program
