// The text command language of the simulator and its front ends: the C++ call, the set-up file and the
// control pipe named by the environment.

#include "World.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::sim
{
namespace
{
// The only error a command throws while it is read or run; command() catches it and its message
// becomes the reply "error: <message>".
struct ParseError
{
    std::string message;
};

// Words separated by blanks; a double-quoted part (key="two words") keeps its blanks, quotes removed.
std::vector<std::string> tokens(const std::string& line)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size())
    {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')
        {
            ++i;
            continue;
        }
        std::string word;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '\n')
        {
            // A quote may open anywhere in a word and its text joins what surrounds it: a"b c"d
            // gives the single word ab cd.
            if (line[i] == '"')
            {
                const size_t end = line.find('"', i + 1);
                if (end == std::string::npos)
                    throw ParseError{"unterminated quote"};
                word += line.substr(i + 1, end - i - 1);
                i = end + 1;
            }
            else
                word += line[i++];
        }
        // A word made only of quotes, such as "", is kept as an empty word, so key="" gives key an
        // empty value.
        out.push_back(word);
    }
    return out;
}

// A word from the command line, quoted for an error line; a long word is cut, so the reply stays one
// readable line whatever was sent.
std::string quoted(const std::string& word)
{
    // A 50-character word comes back as its first 40 characters and "...", inside single quotes.
    constexpr size_t kMax = 40;
    return "'" + (word.size() > kMax ? word.substr(0, kMax) + "..." : word) + "'";
}

double number(const std::string& text, const char* what)
{
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // Refuses empty text, any trailing character ("3dB" stops at d), a value out of range such as
    // 1e999 (errno is set), and inf or nan, which strtod would otherwise accept.
    if (text.empty() || end != text.c_str() + text.size() || errno != 0 || !std::isfinite(value))
        throw ParseError{std::string("bad ") + what + " " + quoted(text)};
    return value;
}

long integer(const std::string& text, const char* what, int base, long low, long high)
{
    std::string digits = text;
    // For hex, "0x1F" and "1F" both read as 31; a bare "0x" becomes empty and is refused below.
    if (base == 16 && (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0))
        digits = digits.substr(2);
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(digits.c_str(), &end, base);
    // A leading + is never accepted, nor a minus in hex; range and trailing characters are checked
    // on the prefix-stripped digits, while the error quotes the text as sent.
    if (digits.empty() || digits[0] == '+' || (base == 16 && digits[0] == '-') ||
        end != digits.c_str() + digits.size() || errno != 0 || value < low || value > high)
        throw ParseError{std::string("bad ") + what + " " + quoted(text)};
    return value;
}

// key=value arguments; every key must be one of the allowed ones and appear at most once.
std::map<std::string, std::string> options(const std::vector<std::string>& words, size_t first,
                                           const std::vector<std::string>& allowed)
{
    std::map<std::string, std::string> out;
    for (size_t i = first; i < words.size(); ++i)
    {
        const size_t eq = words[i].find('=');
        const std::string key = eq == std::string::npos ? words[i] : words[i].substr(0, eq);
        // A word without '=' is refused even when it is itself an allowed key.
        if (eq == std::string::npos || std::find(allowed.begin(), allowed.end(), key) == allowed.end())
            throw ParseError{"unexpected argument " + quoted(words[i])};
        // A second use of a key fails: vid=1 vid=2 gives "repeated argument 'vid'". A value may be
        // empty, as in vid=.
        if (!out.emplace(key, words[i].substr(eq + 1)).second)
            throw ParseError{"repeated argument " + quoted(key)};
    }
    return out;
}

void arity(const std::vector<std::string>& words, size_t count, const char* usage)
{
    // The count includes the verb, so "unplug" alone is 1 and "mark <text>" is 2.
    if (words.size() != count)
        throw ParseError{std::string("usage: ") + usage};
}

Direction direction(const std::string& word, const char* usage)
{
    if (word == "in")
        return Direction::input;
    if (word == "out")
        return Direction::output;
    throw ParseError{std::string("usage: ") + usage};
}

bool onOff(const std::string& word, const char* usage)
{
    if (word == "on")
        return true;
    if (word == "off")
        return false;
    throw ParseError{std::string("usage: ") + usage};
}

AudioObjectID audioDevice(Direction d)
{
    const AudioObjectID id = interfaceAudioDevice(d);
    // Id 0 stands for an absent device; it is turned into an error line so no setter is ever
    // called on it.
    if (id == 0)
        throw ParseError{"the interface's audio devices are not present"};
    return id;
}

std::string triText(Tri t)
{
    return t == Tri::on ? "on" : (t == Tri::off ? "off" : "unknown");
}

std::string stateLine()
{
    const InterfaceState s = interfaceState();
    // For example "hp=on rec=off loopback=unknown monvol=-20 plugged=yes"; a missing monitor
    // volume prints as unknown.
    return "hp=" + triText(s.headphone) + " rec=" + triText(s.record) + " loopback=" + triText(s.loopback) +
           " monvol=" + (s.monitorVolumeDb ? std::to_string(*s.monitorVolumeDb) : std::string("unknown")) +
           " plugged=" + (s.plugged ? "yes" : "no");
}

using Words = std::vector<std::string>;

std::string plugCommand(const Words& w)
{
    auto o = options(w, 1, {"audio-at"});
    PlugOptions plugOptions;
    // Without audio-at the PlugOptions default stays; "never" stores 0, and any other value must
    // be a whole number from 1 to 1000000.
    if (o.count("audio-at"))
        plugOptions.audioAtRun =
            o["audio-at"] == "never" ? 0 : int(integer(o["audio-at"], "audio-at", 10, 1, 1000000));
    if (!plug(kInterface, plugOptions))
        throw ParseError{"the interface is already plugged in"};
    return "ok";
}

std::string unplugCommand(const Words& w)
{
    arity(w, 1, "unplug");
    if (!unplug(kInterface))
        throw ParseError{"the interface is not plugged in"};
    return "ok";
}

std::string plugOtherCommand(const Words& w)
{
    const char* usage = "plug-other vid=<hex> pid=<hex> vendor=\"<text>\" product=\"<text>\"";
    auto o = options(w, 1, {"vid", "pid", "vendor", "product"});
    // Each allowed key is accepted at most once, so a size of 4 means all four were given; vendor
    // and product need quotes to hold blanks.
    if (o.size() != 4)
        throw ParseError{std::string("usage: ") + usage};
    const auto vid = UInt16(integer(o["vid"], "vid", 16, 0, 0xFFFF));
    const auto pid = UInt16(integer(o["pid"], "pid", 16, 0, 0xFFFF));
    plug(addUsbDevice(otherDeviceSpec(vid, pid, o["vendor"], o["product"])));
    return "ok";
}

// The direction and channel of "vol" and "mute": <verb> in|out 1|2 <value>.
std::pair<Direction, UInt32> channelOf(const Words& w, const char* usage)
{
    arity(w, 4, usage);
    const Direction d = direction(w[1], usage);
    return {d, UInt32(integer(w[2], "channel", 10, 1, 2))};
}

std::string volCommand(const Words& w)
{
    const auto [d, element] = channelOf(w, "vol in|out 1|2 <dB>");
    const double db = number(w[3], "dB");
    // For example "vol out 2 -6.5" sets output channel 2 to -6.5 dB; 0.5 or -101 is refused.
    if (db < -100 || db > 0)
        throw ParseError{"dB out of range (-100 to 0)"};
    setVolumeDb(audioDevice(d), d, element, Float32(db));
    return "ok";
}

std::string muteCommand(const Words& w)
{
    const char* usage = "mute in|out 1|2 on|off";
    const auto [d, element] = channelOf(w, usage);
    const bool on = onOff(w[3], usage);
    setMute(audioDevice(d), d, element, on);
    return "ok";
}

std::string rateCommand(const Words& w)
{
    const char* usage = "rate in|out|both <Hz>";
    arity(w, 3, usage);
    if (w[1] != "in" && w[1] != "out" && w[1] != "both")
        throw ParseError{std::string("usage: ") + usage};
    const double hz = number(w[2], "rate");
    if (hz <= 0)
        throw ParseError{"rate must be above 0"};
    // A direction that is not asked for keeps id 0 and is skipped; "rate both 48000" looks up both
    // devices, and either one being absent fails the whole command before any rate is set.
    const AudioObjectID in = w[1] != "out" ? audioDevice(Direction::input) : 0;
    const AudioObjectID out = w[1] != "in" ? audioDevice(Direction::output) : 0;
    if (in != 0)
        setRate(in, hz);
    // When both directions resolve to the same device, its rate is set once.
    if (out != 0 && out != in)
        setRate(out, hz);
    return "ok";
}

std::string sleepCommand(const Words& w)
{
    arity(w, 1, "sleep");
    systemSleep(true);
    return "ok";
}

std::string wakeCommand(const Words& w)
{
    arity(w, 1, "wake");
    systemWake(false);
    return "ok";
}

std::string usbfailCommand(const Words& w)
{
    const char* usage = "usbfail nth=<n>|next|off [status=<hex>]";
    if (w.size() < 2 || w.size() > 3)
        throw ParseError{std::string("usage: ") + usage};
    UsbFailRule rule;
    if (w[1] == "next")
        rule.when = UsbFailRule::When::next;
    else if (w[1] == "off")
        rule.when = UsbFailRule::When::off;
    else if (w[1].rfind("nth=", 0) == 0)
    {
        rule.when = UsbFailRule::When::nth;
        // nth=3 gives n 3; the text after "nth=" must be a decimal from 1 to 1000000.
        rule.n = int(integer(w[1].substr(4), "nth", 10, 1, 1000000));
    }
    else
        throw ParseError{std::string("usage: ") + usage};
    if (w.size() == 3)
    {
        // The third word may only be status=<hex>; anything else fails in options(). The status
        // must be nonzero and fit in 32 bits.
        auto o = options(w, 2, {"status"});
        rule.status = IOReturn(UInt32(integer(o["status"], "status", 16, 1, 0xFFFFFFFFL)));
    }
    failUsbRequests(rule);
    return "ok";
}

std::string setCommand(const Words& w)
{
    const char* usage = "set hp|rec|loopback on|off, or set monvol <dB>";
    arity(w, 3, usage);
    // The whole state is read, one field is changed and all of it is written back, so the other
    // fields keep their values; this read-then-write is why command() runs one command at a time.
    InterfaceState s = interfaceState();
    if (w[1] == "monvol")
        s.monitorVolumeDb = int(integer(w[2], "monvol", 10, -110, 0));
    else
    {
        const Tri value = onOff(w[2], usage) ? Tri::on : Tri::off;
        if (w[1] == "hp")
            s.headphone = value;
        else if (w[1] == "rec")
            s.record = value;
        else if (w[1] == "loopback")
            s.loopback = value;
        else
            throw ParseError{std::string("usage: ") + usage};
    }
    setInterfaceState(s.headphone, s.record, s.loopback, s.monitorVolumeDb);
    return "ok";
}

std::string stateCommand(const Words& w)
{
    arity(w, 1, "state");
    return stateLine();
}

std::string markCommand(const Words& w)
{
    arity(w, 2, "mark <text>");
    mark(w[1]);
    return "ok";
}

struct Verb
{
    const char* name;
    std::string (*run)(const Words& words); // words[0] is the verb
};

// run() searches this table in order by the first word; adding a verb here is all it takes to make
// it known to every front end.
const Verb kVerbs[] = {
    {"plug", plugCommand},   {"unplug", unplugCommand}, {"plug-other", plugOtherCommand},
    {"vol", volCommand},     {"mute", muteCommand},     {"rate", rateCommand},
    {"sleep", sleepCommand}, {"wake", wakeCommand},     {"usbfail", usbfailCommand},
    {"set", setCommand},     {"state", stateCommand},   {"mark", markCommand},
};

std::string run(const Words& w)
{
    // words is never empty here, as command() answers an empty line before calling run().
    for (const Verb& verb : kVerbs)
        if (w[0] == verb.name)
            return verb.run(w);
    throw ParseError{"unknown command " + quoted(w[0])};
}

// ---- Control pipe ----

std::atomic<bool> stopPipe{false};
// Set by startPipe and cleared only by stopFromEnvironment, which joins the thread before deleting
// it.
std::thread* pipeThread =
    nullptr; // never destroyed, so a program that ends without stopping it does not abort

void appendLine(const std::string& path, const std::string& line)
{
    // A line that cannot be opened or written is dropped; the pipe's reader goes on either way.
    const int fd = detail::openOwnFileForWriting(path, true);
    if (fd < 0)
        return;
    const std::string text = line + "\n";
    ssize_t written = ::write(fd, text.data(), text.size());
    (void) written;
    ::close(fd);
}

// Why the open control pipe cannot be taken, or nothing: commands drive the machine, so only this user
// may write them.
std::string pipeFault(int fd, const std::string& path)
{
    struct stat st;
    // The checks use fstat on the open descriptor, so they apply to the very file that will be
    // read, not to whatever the path names later.
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))
        return "error: " + path + " is not a named pipe";
    if (st.st_uid != ::geteuid())
        return "error: the control pipe " + path + " belongs to another user";
    if ((st.st_mode & S_IWOTH) != 0)
        return "error: the control pipe " + path + " can be written by any user";
    return {};
}

// Runs one line read from the pipe; the reply to "state" and every error line go to the reply file.
void runPipeLine(const std::string& line, const std::string& replyPath)
{
    // Blank lines make no reply at all; "ok" is not written either, so the reply file holds only
    // state lines and errors.
    if (line.find_first_not_of(" \t\r") == std::string::npos)
        return;
    const std::string reply = command(line);
    if (reply != "ok")
        appendLine(replyPath, reply);
}

void readPipe(int fd, std::string path, std::string replyPath)
{
    constexpr size_t kLongestLine = 65536; // a writer that never sends a newline cannot grow this without end
    std::string pending;
    bool skipping = false; // in the rest of a line that was too long
    char buffer[512];
    while (!stopPipe.load())
    {
        pollfd p{fd, POLLIN, 0};
        // The 50 ms poll bounds how long stopPipe = true takes to be noticed; a timeout or a
        // failed poll just tries again.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
        {
            // Every writer has closed the pipe: what the last one left without a newline is its last line.
            // A fresh descriptor, opened before the old one is closed, waits for the next writer (the old one
            // would report the end at once from now on, and closing it first would fail a writer opening
            // meanwhile).
            if (!skipping)
                runPipeLine(pending, replyPath);
            pending.clear();
            skipping = false;
            const int fresh = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fresh >= 0 && pipeFault(fresh, path).empty())
            {
                ::close(fd);
                fd = fresh;
            }
            else
            {
                if (fresh >= 0)
                    ::close(fresh);
                // The old descriptor is kept when the reopen fails or the new one is refused; it
                // keeps reporting the end, so this retries every 50 ms.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            continue;
        }
        // On a descriptor opened without waiting, a read with nothing to read fails (for example
        // EAGAIN) and is simply retried.
        if (n < 0)
            continue;
        pending.append(buffer, size_t(n));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos)
        {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!skipping)
                runPipeLine(line, replyPath);
            // The newline ends a line that was too long, so the line after it runs again.
            skipping = false;
        }
        // More than 65536 bytes without a newline yields one error line; the rest up to the next
        // newline is thrown away, its later pieces without further errors.
        if (pending.size() > kLongestLine)
        {
            if (!skipping)
                appendLine(replyPath, "error: command line too long");
            skipping = true;
            pending.clear();
        }
    }
    ::close(fd);
}

std::string startPipe(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
    {
        // A missing pipe is created readable and writable by this user only (0600); an existing
        // one must already pass pipeFault below.
        if (::mkfifo(path.c_str(), 0600) != 0)
            return "error: cannot create the control pipe " + path;
    }
    else if (!S_ISFIFO(st.st_mode))
        return "error: " + path + " is not a named pipe";
    // Read only, without waiting for a writer; the reader sees each writer's close as the end of its text.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return "error: cannot open the control pipe " + path;
    if (std::string fault = pipeFault(fd, path); !fault.empty())
    {
        ::close(fd);
        return fault;
    }
    // Replies go to "<path>.out", emptied at each start so only this run's replies are in it.
    const std::string replyPath = path + ".out";
    const int out = detail::openOwnFileForWriting(replyPath, false);
    if (out >= 0)
    {
        [[maybe_unused]] const int emptied = ::ftruncate(out, 0);
        ::close(out);
    }
    // Reset because a previous stopFromEnvironment left it true, which would end the new reader at
    // once.
    stopPipe = false;
    // The thread takes over fd and closes it when it ends.
    pipeThread = new std::thread(readPipe, fd, path, replyPath);
    return {};
}
} // namespace

std::string command(const std::string& line)
{
    // One command at a time, whichever front end it comes from: a command reads the machine and then changes
    // it, and another command in between would be undone. Never destroyed, as the pipe's reader may outlive
    // the program's static objects.
    static auto* serial = new std::mutex;
    // Both the set-up file and the pipe's thread come through here, so their commands never
    // overlap.
    const std::lock_guard<std::mutex> lock(*serial);
    try
    {
        const auto words = tokens(line);
        if (words.empty())
            return "error: empty command";
        return run(words);
    }
    catch (const ParseError& e)
    {
        // Every failure reaches the caller as one line starting "error: ", which is how
        // startFromEnvironment picks out failures from set-up lines.
        return "error: " + e.message;
    }
}

std::vector<std::string> startFromEnvironment()
{
    // Stops a reader left from an earlier start first, so two threads never read the same pipe.
    stopFromEnvironment();
    std::vector<std::string> errors;
    const auto env = [](const char* name) { return std::string(std::getenv(name) ? std::getenv(name) : ""); };
    Config config;
    config.clock = Clock::real;
    config.mainLoop = MainLoop::juce;
    config.journalPath = env("PELK_SIM_JOURNAL");
    reset(config);
    if (!config.journalPath.empty())
    {
        // The world's lock is held to read journalFile, which reset() opens when journalPath is
        // set; null there means the journal could not be opened.
        const detail::Lock lock(detail::mutex());
        if (detail::world().journalFile == nullptr)
            errors.push_back("error: cannot open the journal " + config.journalPath);
    }

    const std::string start = env("PELK_SIM_START");
    // Unset or "plugged" starts with the interface plugged in; any other value except "absent" is
    // reported and still plugs it in.
    if (start.empty() || start == "plugged")
        plug();
    else if (start != "absent")
    {
        errors.push_back("error: PELK_SIM_START must be plugged or absent");
        plug();
    }

    if (const std::string setup = env("PELK_SIM_SETUP"); !setup.empty())
    {
        std::ifstream file(setup);
        // An unreadable file is reported once; the loop below then reads no lines.
        if (!file)
            errors.push_back("error: cannot read " + setup);
        std::string line;
        for (int number = 1; std::getline(file, line); ++number)
        {
            // Blank lines and lines whose first non-blank character is # are skipped but still
            // counted, so an error on the seventh line of setup.txt reads "setup.txt:7: error:
            // ...".
            if (line.find_first_not_of(" \t\r") == std::string::npos ||
                line[line.find_first_not_of(" \t")] == '#')
                continue;
            const std::string reply = command(line);
            if (reply.rfind("error: ", 0) == 0)
                errors.push_back(setup + ":" + std::to_string(number) + ": " + reply);
        }
    }

    if (const std::string control = env("PELK_SIM_CONTROL"); !control.empty())
        if (std::string error = startPipe(control); !error.empty())
            errors.push_back(error);
    return errors;
}

void stopFromEnvironment()
{
    // Joins the reader, which closes its descriptor, before clearing the pointer; with no reader
    // running only the notifications are shut down.
    if (pipeThread != nullptr)
    {
        stopPipe = true;
        pipeThread->join();
        delete pipeThread;
        pipeThread = nullptr;
    }
    shutdownNotifications(500);
}

} // namespace platform::sim
