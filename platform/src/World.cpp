// The world's internals: its lifetime, clock, main run loop, notification thread, journal and the audio
// helpers shared by the service and the control functions (those are in SimControl.cpp).

#include "World.h"

#include <juce_core/juce_core.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::sim::detail
{
namespace
{
// The one live world, made by world() on first use and swapped by replaceWorld, both under
// mutex().
World* current = nullptr;
// Set only by notificationLoop, so a non-null value marks that thread for onNotificationThread and
// roleLocked.
thread_local const char* threadRole = nullptr;

// Objects a client may still point at after a reset are kept here instead of being freed.
std::vector<ComObject*>& comGraveyard()
{
    // Allocated and never deleted, so the vector outlives static destruction at exit and
    // everything ~World moves here stays reachable.
    static auto* v = new std::vector<ComObject*>;
    return *v;
}
std::vector<IONotificationPort*>& portGraveyard()
{
    static auto* v = new std::vector<IONotificationPort*>;
    return *v;
}
} // namespace

std::mutex& mutex()
{
    // Never destroyed, so a detached notification thread still running at exit can lock it.
    static auto* m = new std::mutex;
    return *m;
}

std::condition_variable& changed()
{
    static auto* cv = new std::condition_variable;
    return *cv;
}

MainThreadLoop& mainThreadLoop()
{
    static auto* loop = new MainThreadLoop;
    return *loop;
}

// A fresh world: the interface on the bus (unplugged), the calling thread as the main thread.
static void setUp(World& w, const Config& config)
{
    // Counts every world made in the process, so an item posted with an older generation is
    // recognised as stale by runOneMain after a reset.
    static UInt64 generations = 0;
    w.config = config;
    w.generation = ++generations;
    w.mainThread = std::this_thread::get_id();
    // The bus starts with one device, the interface, at index 0; BusDevice::plugged defaults to
    // false, so it starts unplugged.
    w.bus.emplace_back();
    w.bus.back().spec = interfaceSpec();
    // The journal file is opened only when a path is given; if the descriptor cannot become a FILE
    // it is closed and journalling stays in memory.
    if (!config.journalPath.empty())
        if (const int fd = openOwnFileForWriting(config.journalPath, true); fd >= 0)
            if ((w.journalFile = ::fdopen(fd, "a")) == nullptr)
                ::close(fd);
}

// The world is made on first use, so a client that starts with a command or a platform call, without a
// reset, finds the same default world that reset(Config{}) gives.
World& world()
{
    if (current == nullptr)
    {
        current = new World;
        setUp(*current, Config{});
    }
    return *current;
}

void replaceWorld(Lock& lock, const Config& config)
{
    if (current != nullptr)
    {
        // The old notification thread is stopped first, waiting at most 500 ms; resetting the
        // pointer drops the world's share, so a thread left behind holds only its own copy of the
        // Notifier.
        stopNotifier(lock, current->notifier, 500);
        current->notifier.reset();
        delete current;
    }
    current = new World;
    setUp(*current, config);
}

World::~World()
{
    if (journalFile != nullptr)
        std::fclose(journalFile);
    // Com objects and ports go to the graveyards rather than being deleted, so a client still
    // holding one after a reset reaches valid memory.
    auto& coms = comGraveyard();
    coms.insert(coms.end(), comObjects.begin(), comObjects.end());
    auto& ps = portGraveyard();
    ps.insert(ps.end(), ports.begin(), ports.end());
}

io_object_t newHandle()
{
    // One atomic counter that only grows, across all threads and worlds, so no handle value
    // repeats within the process.
    static std::atomic<io_object_t> next{0x1000};
    return next.fetch_add(1);
}

AudioObjectID newAudioId()
{
    // Audio ids come from their own ever-growing counter, so an id from an earlier world is not
    // reused.
    static std::atomic<AudioObjectID> next{40};
    return next.fetch_add(1);
}

bool isMainThread(const World& w)
{
    // With the JUCE main loop configured and a loop-thread test installed, that test decides; with
    // no test or no answer, the thread that set up the world counts as main.
    if (const auto& isLoopThread = mainThreadLoop().isLoopThread;
        w.config.mainLoop == MainLoop::juce && isLoopThread)
        if (const std::optional<bool> onLoop = isLoopThread())
            return *onLoop;
    return std::this_thread::get_id() == w.mainThread;
}

bool onNotificationThread()
{
    return threadRole != nullptr;
}

std::string roleLocked(const World& w)
{
    // The main check comes first, so a JUCE message thread reports "main" rather than its thread
    // name.
    if (isMainThread(w))
        return "main";
    if (threadRole != nullptr)
        return threadRole;
    if (auto* thread = juce::Thread::getCurrentThread())
        return thread->getThreadName().toStdString();
    return "other";
}

SInt64 now(const World& w)
{
    // Under virtualTime the clock moves only when virtualMs is added to, as platform::sleep does;
    // otherwise it counts real milliseconds since the world was made.
    if (w.config.clock == Clock::virtualTime)
        return w.virtualMs;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - w.start)
        .count();
}

int openOwnFileForWriting(const std::string& path, bool append)
{
    // Without waiting: a pipe at the path that nobody reads would hold the open. A symbolic link is
    // followed only when it is this user's own: another user's link could lead to any file of this user's.
    const int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (append ? O_APPEND : 0);
    // The first attempt refuses a symbolic link as the last component (ELOOP); the second follows
    // it only after lstat shows the link belongs to the effective user.
    int fd = ::open(path.c_str(), flags | O_NOFOLLOW, 0644);
    struct stat st;
    if (fd < 0 && errno == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
        st.st_uid == ::geteuid())
        fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0)
        return -1;
    // Checked on the opened descriptor, not the path, so whatever was actually opened must be a
    // regular file owned by this user; anything else is closed and -1 returned.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

void journalLine(World& w, const std::string& line)
{
    // Every line is also kept in memory; flushing after each one keeps the file complete up to the
    // last line written.
    w.journal.push_back(line);
    if (w.journalFile != nullptr)
    {
        std::fputs((line + "\n").c_str(), w.journalFile);
        std::fflush(w.journalFile);
    }
}

std::string hex(UInt32 value)
{
    char text[16];
    // Lower-case hex with no prefix, e.g. 255 gives "ff"; 16 bytes hold any 32-bit value's at most
    // 8 digits.
    std::snprintf(text, sizeof text, "%x", unsigned(value));
    return text;
}

std::string fourCC(UInt32 code)
{
    std::string text;
    // Bytes go from the most significant down, so bytes 'a','b','c',' ' give "abc" once the
    // trailing blank is dropped.
    for (int shift = 24; shift >= 0; shift -= 8)
        text += char((code >> shift) & 0xFF);
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

std::optional<IOReturn> takeFault(World& w, Step step, UsbDevice device)
{
    // The first matching fault in the list wins; kAnyDevice on either side matches any device.
    for (auto it = w.faults.begin(); it != w.faults.end(); ++it)
    {
        if (it->step != step || (it->device != kAnyDevice && device != kAnyDevice && it->device != device))
            continue;
        const IOReturn status = it->status;
        // A count of 0 or less never runs out and fires on every match; a positive count fires
        // that many times, e.g. 2 fires twice, then the fault is erased.
        if (it->count > 0 && --it->count == 0)
            w.faults.erase(it);
        return status;
    }
    return std::nullopt;
}

// ---- Main run loop ----

static void runOneMain(UInt64 generation)
{
    // Runs from the JUCE loop, so it takes the lock itself; an item from a replaced world, or an
    // already drained queue, means nothing to do.
    Lock lock(mutex());
    World& w = world();
    if (w.generation != generation || w.mainQueue.empty())
        return;
    auto item = std::move(w.mainQueue.front());
    w.mainQueue.pop_front();
    // The item runs with the mutex released, because it may call back into the platform and lock
    // again.
    lock.unlock();
    item();
}

void postMain(World& w, std::function<void()> item)
{
    // Always queued; with the JUCE loop in force each post also schedules one runOneMain, so each
    // item gets its own dispatch.
    w.mainQueue.push_back(std::move(item));
    if (const auto& post = mainThreadLoop().post; w.config.mainLoop == MainLoop::juce && post)
    {
        const UInt64 generation = w.generation;
        post([generation] { runOneMain(generation); });
    }
}

void postToPort(World& w, IONotificationPort* port, std::function<void()> item)
{
    // Deliveries to a null or destroyed port are dropped.
    if (port == nullptr || port->destroyed)
        return;
    if (port->attached)
        postMain(w, std::move(item));
    else
        port->held.push_back(std::move(item));
}

void attachPort(World& w, IONotificationPort* port)
{
    // Attaching again, or attaching a destroyed port, does nothing, so held items are never posted
    // twice.
    if (port->attached || port->destroyed)
        return;
    port->attached = true;
    // Held items move to the main queue in the order they were posted.
    while (!port->held.empty())
    {
        postMain(w, std::move(port->held.front()));
        port->held.pop_front();
    }
}

bool livePort(const World& w, const IONotificationPort* port)
{
    // Matched by pointer against this world's list only, so a port from an earlier world counts as
    // not live.
    for (auto* p : w.ports)
        if (p == port)
            return !p->destroyed;
    return false;
}

// ---- Notification thread ----

static bool matches(UInt32 wanted, UInt32 actual, UInt32 wildcard)
{
    // The wildcard counts only on the listener's side: a listener's wildcard matches any change.
    return wanted == wildcard || wanted == actual;
}

static void notificationLoop(std::shared_ptr<Notifier> n)
{
    threadRole = "audio-notify";
    pthread_setname_np(pthread_self(), "audio-notify");
    Lock lock(mutex());
    while (true)
    {
        // The loop holds mutex() throughout; the wait releases it until a stop or a queued item.
        changed().wait(lock, [&] { return n->stop || !n->queue.empty(); });
        if (n->stop)
            break;
        Notification item = std::move(n->queue.front());
        n->queue.pop_front();
        n->busy = true;
        // A copy, because the lock is dropped during callbacks and the world's list may change
        // meanwhile; shared_ptr keeps each Listener alive.
        auto listeners = world().listeners;
        for (auto& l : listeners)
        {
            // Rechecked between listeners, since stopNotifier can set it while a callback runs.
            if (n->stop)
                break;
            if (l->removed || l->object != item.object)
                continue;
            // A listener receives only the addresses its own address matches; with none it is not
            // called.
            std::vector<AudioObjectPropertyAddress> wanted;
            for (auto& a : item.addresses)
                if (matches(l->address.mSelector, a.mSelector, kAudioObjectPropertySelectorWildcard) &&
                    matches(l->address.mScope, a.mScope, kAudioObjectPropertyScopeWildcard) &&
                    matches(l->address.mElement, a.mElement, kAudioObjectPropertyElementWildcard))
                    wanted.push_back(a);
            if (wanted.empty())
                continue;
            // The callback runs unlocked so a listener can call into the platform; the lock is
            // retaken before the next listener.
            lock.unlock();
            l->proc(item.object, UInt32(wanted.size()), wanted.data(), l->clientData);
            lock.lock();
        }
        n->busy = false;
        changed().notify_all();
    }
    // stopNotifier waits for done to decide whether to join or detach.
    n->done = true;
    changed().notify_all();
}

void enqueueNotification(World& w, AudioObjectID object, std::vector<AudioObjectPropertyAddress> addresses)
{
    enqueueNotification(w, object, std::move(addresses), w.config.coalescing);
}

void enqueueNotification(World& w, AudioObjectID object, std::vector<AudioObjectPropertyAddress> addresses,
                         Coalescing coalescing)
{
    // An empty address list, or a world that refuses notifications, queues nothing and starts no
    // thread.
    if (w.notificationsRefused || addresses.empty())
        return;
    // The thread starts on a world's first notification and holds its own shared_ptr to the
    // Notifier.
    if (!w.notifier)
    {
        w.notifier = std::make_shared<Notifier>();
        w.notifier->thread = std::thread(notificationLoop, w.notifier);
    }
    // perChange gives listeners all addresses in one call; otherwise each address is its own item,
    // e.g. a volume change arrives as two calls.
    if (coalescing == Coalescing::perChange)
        w.notifier->queue.push_back({object, std::move(addresses)});
    else
        for (auto& a : addresses)
            w.notifier->queue.push_back({object, {a}});
    changed().notify_all();
}

bool stopNotifier(Lock& lock, std::shared_ptr<Notifier> n, int timeoutMs)
{
    if (!n)
        return true;
    // Clearing the queue keeps the thread from delivering what was left.
    n->stop = true;
    n->queue.clear();
    changed().notify_all();
    // wait_for releases the lock while waiting, so a thread blocked on mutex() can finish.
    const bool ended =
        changed().wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return n->done; });
    if (n->thread.joinable())
    {
        // Joined only when it ended and is not the calling thread, since a thread cannot join
        // itself; the lock is released around the join.
        if (ended && n->thread.get_id() != std::this_thread::get_id())
        {
            lock.unlock();
            n->thread.join();
            lock.lock();
        }
        else
            n->thread.detach(); // stuck in a listener: left behind, it ends on its own once released
    }
    return ended;
}

// ---- Audio helpers shared by the service and the control API ----

Float32 dbToScalar(Float32 db)
{
    // Linear over the clamped range: -100 dB gives 0, -50 gives 0.5, 0 gives 1.
    return (db + 100.0f) / 100.0f;
}

Float32 scalarToDb(Float32 scalar)
{
    // Inverse of dbToScalar, e.g. 0.25 gives -75 dB; no clamping here.
    return scalar * 100.0f - 100.0f;
}

AudioStreamBasicDescription format24x4(Float64 rate)
{
    // Four channels of 24-bit packed signed integers: 3 bytes times 4 makes 12 bytes per frame,
    // and one frame per packet makes 12 bytes per packet.
    return {rate,
            kAudioFormatLinearPCM,
            kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked,
            12,
            1,
            12,
            4,
            24,
            0};
}

AudioDevice* listedDevice(World& w, AudioObjectID id)
{
    // The list is refreshed before the lookup so the interface appears as soon as its conditions
    // hold.
    if (id == 0)
        return nullptr;
    refreshInterfaceAudio(w);
    for (auto listed : w.deviceList)
        if (listed == id)
            return &w.audio[id];
    return nullptr;
}

void refreshInterfaceAudio(World& w)
{
    // Nothing to do once listed, before plug has made the ids, or with audioAtRun 0 or less.
    if (w.interfaceAudioListed || w.interfaceIn == 0 || w.interfacePlug.audioAtRun <= 0)
        return;
    // Both gates must pass, e.g. audioAtRun 3 and a 200 ms delay: listed on the third discovery
    // run, once 200 ms have passed since plug on the world's clock.
    if ((w.interfacePlug.audioAtRun > 1 && w.discoveryRuns < w.interfacePlug.audioAtRun) ||
        now(w) < w.plugTimeMs + w.interfacePlug.audioDelayMs)
        return;
    w.interfaceAudioListed = true;
    w.deviceList.push_back(w.interfaceIn);
    if (w.interfaceOut != w.interfaceIn)
        w.deviceList.push_back(w.interfaceOut);
}

void applyRate(World& w, AudioDevice& d, Float64 rate)
{
    applyRate(w, d, rate, d.latencyReads);
}

void applyRate(World& w, AudioDevice& d, Float64 rate, int latencyReads)
{
    // A positive latency only records the write; a later write replaces a pending one.
    if (latencyReads > 0)
    {
        d.ratePending = true;
        d.pendingRate = rate;
        d.pendingReads = latencyReads;
        return;
    }
    d.ratePending = false;
    // Writing the current rate clears any pending write without a notification.
    if (d.rate == rate)
        return;
    d.rate = rate;
    for (auto& dir : d.dir)
        dir.format.mSampleRate = rate;
    enqueueNotification(w, d.id,
                        {{kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal, 0}});
}

AudioDevice makeAudioDevice(const AudioDeviceSpec& spec)
{
    AudioDevice d;
    d.id = newAudioId();
    // An empty spec uid becomes one built from the fresh id, e.g. id 42 gives "device-42".
    d.uid = spec.uid.empty() ? "device-" + std::to_string(d.id) : spec.uid;
    d.name = spec.name;
    d.manufacturer = spec.manufacturer;
    d.dir[0].streams = spec.inputStreams;
    d.dir[1].streams = spec.outputStreams;
    d.rate = spec.rate;
    d.acceptedRates = kKnownRates;
    for (auto& dir : d.dir)
        dir.format = format24x4(spec.rate);
    return d;
}

bool changeVolume(World& w, AudioDevice& d, int dir, UInt32 element, Float32 db)
{
    // Only elements 1 and 2 exist, and a direction without streams has none; a NaN or infinite dB
    // is refused.
    if (element < 1 || element > 2 || d.dir[dir].streams == 0 || !std::isfinite(db))
        return false;
    // Clamped to -100..0, e.g. 6 becomes 0 and -120 becomes -100; an unchanged value returns true
    // without notifying.
    db = std::min(0.0f, std::max(-100.0f, db));
    Control& c = d.dir[dir].controls[element];
    if (c.db == db)
        return true;
    c.db = db;
    enqueueNotification(w, d.id,
                        {{kAudioDevicePropertyVolumeDecibels, scopeOf(dir), element},
                         {kAudioDevicePropertyVolumeScalar, scopeOf(dir), element}});
    return true;
}

bool changeMute(World& w, AudioDevice& d, int dir, UInt32 element, bool muted)
{
    if (element < 1 || element > 2 || d.dir[dir].streams == 0)
        return false;
    Control& c = d.dir[dir].controls[element];
    if (c.mute != muted)
    {
        c.mute = muted;
        enqueueNotification(w, d.id, {{kAudioDevicePropertyMute, scopeOf(dir), element}});
    }
    return true;
}

} // namespace platform::sim::detail

unsigned platform::sleep(unsigned seconds)
{
    using namespace platform::sim::detail;
    Lock lock(mutex());
    World& w = world();
    ++w.sleepCalls;
    if (w.config.clock == platform::sim::Clock::virtualTime)
    {
        // Virtual time jumps by the whole sleep and returns at once.
        w.virtualMs += SInt64(seconds) * 1000;
        return 0;
    }
    // Unlocked before sleeping so other threads can use the world meanwhile.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return 0;
}
