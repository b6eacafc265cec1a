// The text command language: every command's effect, one error line and no change for every malformed or
// unknown command, and the environment front end (start state, set-up file, control pipe, journal file).

#include "Scratch.h"
#include "SimTestSupport.h"
#include "SimulatedMachine.h"
#include "Wait.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace simtest;

namespace
{
// A test's files and pipes live in its scratch folder, and its PELK_SIM_* variables and the pipe's reader go
// at its end, pass or fail.
class Commands : public pelktest::SimulatedMachine
{
protected:
    // Stops the front end that startFromEnvironment started (its pipe reader and journal) before
    // the base class tears the machine down. gtest runs TearDown after a failed assertion as well,
    // so a failing test does not leave a reader thread behind.
    void TearDown() override
    {
        sim::stopFromEnvironment();
        pelktest::SimulatedMachine::TearDown();
    }

    // Only names a file in this test's scratch folder; nothing is created at that path.
    std::string tempPath(const std::string& name) const
    {
        return scratch.child(name).getFullPathName().toStdString();
    }
    // Going through the ScopedEnvironment means the variable is put back when the fixture ends,
    // whatever value it had before.
    void setVariable(const char* name, const std::string& value) { environment.set(name, value); }

    // Each test gets its own scratch folder, so pipes, reply files and journals from different
    // tests never meet.
    pelktest::ScratchFolder scratch{"pelk-sim"};
    pelktest::ScopedEnvironment environment;
};

// Everything a command could change, as one comparable text.
std::string snapshot()
{
    // The interface state line, the counts of USB requests, journal lines, pending main-loop work
    // and audio devices, then per device the fields listed below.
    std::ostringstream s;
    s << sim::command("state") << " requests=" << sim::usbRequests().size()
      << " journal=" << sim::journal().size() << " main=" << sim::pendingMain()
      << " devices=" << sim::audioDevices().size();
    // For each device and each direction this appends the channel 1 and 2 volumes, their two
    // mutes, and the device rate. A command that changed any of these, or a device's appearance,
    // makes two snapshots differ.
    for (AudioObjectID id : sim::audioDevices())
        for (auto d : {sim::Direction::input, sim::Direction::output})
            s << " " << sim::volumeDb(id, d, 1) << "/" << sim::volumeDb(id, d, 2) << "/"
              << sim::mute(id, d, 1) << sim::mute(id, d, 2) << "/" << sim::rate(id);
    return s.str();
}

// A client may start with a command and no reset (each test runs in its own process, so this one meets the
// world as a fresh program does): it finds the unplugged interface of a default world.
TEST(CommandsWithoutReset, TheFirstCommandMeetsTheDefaultWorld)
{
    // With no reset, every field is unknown and the interface starts unplugged.
    EXPECT_EQ(sim::command("state"), "hp=unknown rec=unknown loopback=unknown monvol=unknown plugged=no");
    EXPECT_EQ(sim::command("set hp on"), "ok");
    EXPECT_EQ(sim::command("plug"), "ok");
    // The headphone setting made while unplugged is still there after plugging in.
    EXPECT_EQ(sim::command("state"), "hp=on rec=unknown loopback=unknown monvol=unknown plugged=yes");
}

TEST_F(Commands, EachCommandChangesWhatItNames)
{
    EXPECT_EQ(sim::command("state"), "hp=unknown rec=unknown loopback=unknown monvol=unknown plugged=no");
    // A command line, and a check that must hold right after it runs.
    struct Case
    {
        const char* line;
        std::function<bool()> holds;
    };
    const auto in = [] { return sim::interfaceAudioDevice(sim::Direction::input); };
    const auto out = [] { return sim::interfaceAudioDevice(sim::Direction::output); };
    // The cases are one sequence, and each line runs on the state the earlier ones left. The vol,
    // mute and rate lines need the earlier plug. "  plug   audio-at=3 " needs the unplug before
    // it; it shows that extra spaces are accepted and that the audio devices are not there yet.
    // "rate in 44100" also checks that the output stays at 48000.
    const std::vector<Case> cases{
        {"set hp on", [] { return sim::interfaceState().headphone == sim::Tri::on; }},
        {"set rec off", [] { return sim::interfaceState().record == sim::Tri::off; }},
        {"set loopback on", [] { return sim::interfaceState().loopback == sim::Tri::on; }},
        {"set monvol -37", [] { return sim::interfaceState().monitorVolumeDb == -37; }},
        {"plug", [] { return sim::isPlugged() && sim::interfaceAudioDevice(sim::Direction::input) != 0; }},
        {"vol in 1 -12.5", [&] { return sim::volumeDb(in(), sim::Direction::input, 1) == -12.5f; }},
        {"vol out 2 -60", [&] { return sim::volumeDb(out(), sim::Direction::output, 2) == -60.0f; }},
        {"mute out 1 on", [&] { return sim::mute(out(), sim::Direction::output, 1); }},
        {"mute out 1 off", [&] { return !sim::mute(out(), sim::Direction::output, 1); }},
        {"rate in 44100", [&] { return sim::rate(in()) == 44100 && sim::rate(out()) == 48000; }},
        {"rate both 96000", [&] { return sim::rate(in()) == 96000 && sim::rate(out()) == 96000; }},
        {"usbfail nth=2 status=e0001234", [] { return true; }},
        {"usbfail off", [] { return true; }},
        {"plug-other vid=1234 pid=0x00ab vendor=\"Acme Corp\" product=\"Big Mouse\"",
         [] { return sim::isPlugged(1); }},
        {"unplug", [] { return !sim::isPlugged() && sim::audioDevices().empty(); }},
        {"  plug   audio-at=3 ", [] { return sim::isPlugged() && sim::audioDevices().empty(); }},
        {"unplug", [] { return !sim::isPlugged(); }},
        {"plug audio-at=never", [] { return sim::isPlugged(); }},
        {"sleep", [] { return true; }},
        {"wake", [] { return true; }},
    };
    // Each line must answer exactly "ok" and then pass its check. The line itself labels any
    // failure.
    for (auto& c : cases)
    {
        EXPECT_EQ(sim::command(c.line), "ok") << c.line;
        EXPECT_TRUE(c.holds()) << c.line;
    }
    // The final state holds the four set commands and is plugged in through "plug audio-at=never".
    EXPECT_EQ(sim::command("state"), "hp=on rec=off loopback=on monvol=-37 plugged=yes");
}

// Plugged in, with a known monitor volume, so that "plug" is a duplicate and the volume and device
// fields have values that a wrong command could change.
TEST_F(Commands, MalformedOrUnknownCommandsGiveOneErrorLineAndChangeNothing)
{
    sim::command("plug");
    sim::command("set monvol -5");
    // Every entry is refused. Some have wrong case, a trailing word, a repeated key or a missing
    // quote; some have a number out of range or in the wrong form ("5", "nan", "-3.5", "-111");
    // some have a missing argument; and "plug" repeats the plug already made.
    const std::vector<const char*> bad{
        "",
        "   ",
        "jump",
        "PLUG",
        "plug", // already plugged
        "plug audio-at=0",
        "plug audio-at=x",
        "plug delay=3",
        "plug audio-at=2 audio-at=3",
        "unplug now",
        "plug-other vid=1234 pid=1",
        "plug-other vid=12345 pid=1 vendor=\"a\" product=\"b\"",
        "plug-other vid=zz pid=1 vendor=\"a\" product=\"b\"",
        "plug-other vid=1 pid=1 vendor=\"a product=\"b\"",
        "vol",
        "vol in 3 -10",
        "vol sideways 1 -10",
        "vol in 1 loud",
        "vol in 1 -10dB",
        "vol in 1 5",
        "vol in 1 nan",
        "vol in 1 -10 extra",
        "mute in 1 maybe",
        "mute in 0 on",
        "rate in",
        "rate left 48000",
        "rate both -48000",
        "rate both inf",
        "sleep now",
        "wake up",
        "usbfail",
        "usbfail nth=0",
        "usbfail nth=-1",
        "usbfail sometimes",
        "usbfail next status=xyz",
        "usbfail next colour=red",
        "set",
        "set hp",
        "set hp yes",
        "set volume on",
        "set monvol -111",
        "set monvol 1",
        "set monvol -3.5",
        "state now",
    };
    // For each bad line, the whole snapshot is taken before and after, so a partial change made
    // before the error is caught too.
    for (const char* line : bad)
    {
        const std::string before = snapshot();
        const std::string reply = sim::command(line);
        // rfind with position 0 only tests whether the reply starts with "error: ".
        EXPECT_EQ(reply.rfind("error: ", 0), 0u) << "'" << line << "' gave '" << reply << "'";
        EXPECT_EQ(reply.find('\n'), std::string::npos) << line;
        EXPECT_EQ(snapshot(), before) << line;
    }
    // A long word is cut in the error line, which stays short whatever was sent.
    const std::string longWord(5000, 'x');
    // A 5000-byte word is tried as the command name, as an argument value and as a key.
    for (const std::string& line : {longWord, "vol in 1 " + longWord, "plug-other " + longWord + "=1"})
    {
        const std::string reply = sim::command(line);
        EXPECT_EQ(reply.rfind("error: ", 0), 0u) << reply.substr(0, 80);
        // The reply stays under 120 bytes whatever the length of the word sent.
        EXPECT_LT(reply.size(), 120u) << reply.substr(0, 80);
    }
    // The echoed word is cut to its first 40 characters, followed by "...".
    EXPECT_EQ(sim::command(longWord), "error: unknown command '" + std::string(40, 'x') + "...'");
    // Without the audio devices, the audio commands are refused.
    sim::command("unplug");
    for (const char* line : {"vol in 1 -10", "mute out 2 on", "rate both 48000"})
        EXPECT_EQ(sim::command(line).rfind("error: ", 0), 0u) << line;
    EXPECT_EQ(sim::command("unplug"), "error: the interface is not plugged in");
}

// One thread toggles the headphone field while this one toggles the record field 20000 times. A
// command that rewrote the whole state from a stale copy would undo the other's change and show up
// here.
TEST_F(Commands, CommandsFromTwoFrontEndsAtOnceLoseNoChange)
{
    // The pipe's reader and the C++ call may run commands at the same time; each "set" changes its own
    // field only, so one front end never undoes the other's change.
    std::atomic<bool> stop{false};
    // Counts commands the other thread has finished, so the main loop starts only once both
    // threads are running.
    std::atomic<int> done{0};
    std::thread other(
        [&]
        {
            for (int i = 0; !stop; ++i, ++done)
                sim::command(i % 2 ? "set hp on" : "set hp off");
        });
    // Waits for 100 commands from the other thread, so the two front ends really overlap.
    while (done < 100)
        std::this_thread::yield();
    int lost = 0;
    for (int i = 0; i < 20000; ++i)
    {
        const bool on = i % 2 == 0;
        sim::command(on ? "set rec on" : "set rec off");
        // Right after its own set, the record field must hold that value. Each mismatch adds one
        // to the count of lost changes.
        lost += sim::interfaceState().record != (on ? sim::Tri::on : sim::Tri::off);
    }
    stop = true;
    other.join();
    EXPECT_EQ(lost, 0);
}

// A file's lines without their newlines. A file that is missing or cannot be read gives an empty
// list, so a poll on it simply waits.
std::vector<std::string> lines(const std::string& path)
{
    std::ifstream file(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(file, line);)
        out.push_back(line);
    return out;
}

TEST_F(Commands, TheEnvironmentStartsTheMachineThePipeAndTheJournal)
{
    const std::string setup = tempPath("setup"), pipe = tempPath("control"), journal = tempPath("journal");
    std::ofstream(setup) << "# left from an earlier session\nset hp on\nset monvol -20\n\nbogus\nplug\n";
    // Starting "absent" leaves the plug to the setup file's last line.
    setVariable("PELK_SIM_START", "absent");
    setVariable("PELK_SIM_SETUP", setup);
    setVariable("PELK_SIM_CONTROL", pipe);
    setVariable("PELK_SIM_JOURNAL", journal);

    const auto errors = sim::startFromEnvironment();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], setup + ":5: error: unknown command 'bogus'");
    EXPECT_EQ(sim::command("state"), "hp=on rec=unknown loopback=unknown monvol=-20 plugged=yes");

    // A client opens the interface and writes a command, the power handler acknowledges, the audio service
    // takes a write: each leaves its journal line.
    IOUSBDeviceInterface** dev = openDevice(presentService());
    ASSERT_NE(dev, nullptr);
    for (UInt8 b : {0x55, 0xAA, 5})
        sendByte(dev, b);
    IONotificationPortRef port = nullptr;
    io_object_t notifier = 0;
    // The callback is a captureless lambda passed as a plain function, so it can reach the
    // connection only through a static. The argument it receives is the notification id that
    // IOAllowPowerChange acknowledges.
    static io_connect_t root = 0;
    root = IORegisterForSystemPower(
        nullptr, &port,
        [](void*, io_service_t, UInt32, void* argument)
        { IOAllowPowerChange(root, reinterpret_cast<intptr_t>(argument)); },
        &notifier);
    // The notification port's source goes on the current run loop, so the power messages are
    // delivered while the test pumps.
    CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port),
                       kCFRunLoopCommonModes);

    // Commands through the pipe, run on its reader thread; "state" and errors answer in <pipe>.out.
    {
        const int fd = ::open(pipe.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // "sleep" causes the two power acknowledgements, and "fly away" is an unknown command.
        // Only "state" and errors write to the reply file, so two reply lines are expected.
        const std::string text = "sleep\nrate both 44100\nfly away\nstate\n";
        ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
        ::close(fd);
    }
    // The pipe's commands run on its reader thread, so the test polls the reply file until both
    // lines have arrived.
    ASSERT_TRUE(pelktest::pumpUntil([&] { return lines(pipe + ".out").size() >= 2; }));
    EXPECT_EQ(lines(pipe + ".out"),
              (std::vector<std::string>{"error: unknown command 'fly'",
                                        "hp=off rec=unknown loopback=unknown monvol=-20 plugged=yes"}));
    // Both power acknowledgements arrive only once the main loop has delivered the power messages.
    ASSERT_TRUE(pelktest::pumpUntil([] { return sim::powerAcks().size() == 2; }))
        << "the JUCE loop delivered the power messages";

    const AudioObjectID out = sim::interfaceAudioDevice(sim::Direction::output);
    // The decibel volume of output channel 2, written as one 4-byte Float32. The journal's
    // "audio-set" line records this write.
    const AudioObjectPropertyAddress vol{kAudioDevicePropertyVolumeDecibels, kAudioObjectPropertyScopeOutput,
                                         2};
    const Float32 db = -6.5f;
    EXPECT_EQ(AudioObjectSetPropertyData(out, &vol, 0, nullptr, 4, &db), 0);
    closeDevice(dev);
    // The front end is stopped before the journal is read, so every line is in it.
    sim::stopFromEnvironment();

    // USB writes, the command, both power acknowledgements, then the audio write, in that order.
    // None of the pipe's other commands adds a line.
    EXPECT_EQ(lines(journal), (std::vector<std::string>{
                                  "usb 55 0",
                                  "usb aa 0",
                                  "usb 05 0",
                                  "command 5",
                                  "power-ack e0000270",
                                  "power-ack e0000280",
                                  "audio-set " + std::to_string(out) + " vold outp 2 -6.5",
                              }));
}

// Each unusable path gives exactly one error line, and the machine still starts plugged in under
// the default start.
TEST_F(Commands, EnvironmentPathsThatCannotBeUsedAreReported)
{
    const std::string missing = tempPath("no-such-directory") + "/file";
    const std::string plain = tempPath("plain-file");
    std::ofstream(plain) << "";
    struct Case
    {
        const char* variable;
        std::string value;
        std::string error;
    };
    const std::vector<Case> cases{
        {"PELK_SIM_SETUP", missing, "error: cannot read " + missing},
        {"PELK_SIM_CONTROL", missing, "error: cannot create the control pipe " + missing},
        {"PELK_SIM_CONTROL", plain, "error: " + plain + " is not a named pipe"},
        {"PELK_SIM_JOURNAL", missing, "error: cannot open the journal " + missing},
    };
    for (const auto& c : cases)
    {
        // A fresh ScopedEnvironment per case restores the variable, so each case sets only its
        // own.
        pelktest::ScopedEnvironment one;
        one.set(c.variable, c.value);
        EXPECT_EQ(sim::startFromEnvironment(), std::vector<std::string>{c.error}) << c.variable;
        EXPECT_TRUE(sim::isPlugged()) << "the machine still starts";
        sim::stopFromEnvironment();
    }
}

// Writes text to the control pipe as one writer: open, write, close.
void sendToPipe(const std::string& pipe, const std::string& text)
{
    const int fd = ::open(pipe.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
    ::close(fd);
}

// The pipe, its reply file and the journal may be named in a folder other users write to (/tmp): what
// another user made there is never taken, so nobody else drives the machine or has a file of theirs written.
TEST_F(Commands, AnotherUsersPipeOrFilesAreNeitherTakenNorWritten)
{
    // Only root can give files to another owner, so other users skip this test.
    if (::geteuid() != 0)
        GTEST_SKIP() << "files of another user can be made only as root";
    // The uid that owns the foreign pipe, journal and link.
    constexpr uid_t nobody = 65534;
    const std::string foreignPipe = tempPath("foreign-control"), openPipe = tempPath("open-control"),
                      foreignJournal = tempPath("foreign-journal");
    ASSERT_EQ(::mkfifo(foreignPipe.c_str(), 0600), 0);
    ASSERT_EQ(::chown(foreignPipe.c_str(), nobody, nobody), 0);
    ASSERT_EQ(::mkfifo(openPipe.c_str(), 0600), 0);
    // Mode 0622 lets group and others write, which is what the "can be written by any user"
    // refusal checks.
    ASSERT_EQ(::chmod(openPipe.c_str(), 0622), 0);
    std::ofstream(foreignJournal) << "theirs\n";
    ASSERT_EQ(::chmod(foreignJournal.c_str(), 0666), 0);
    ASSERT_EQ(::chown(foreignJournal.c_str(), nobody, nobody), 0);
    // Another user's link to a file of this user's.
    const std::string ownFile = tempPath("own-file"), foreignLink = tempPath("foreign-link");
    std::ofstream(ownFile) << "mine\n";
    // A link owned by another user that points at this user's file. lchown changes the link's
    // owner, not the file's.
    ASSERT_EQ(::symlink(ownFile.c_str(), foreignLink.c_str()), 0);
    ASSERT_EQ(::lchown(foreignLink.c_str(), nobody, nobody), 0);

    struct Case
    {
        const char* variable;
        std::string value;
        std::string error;
    };
    const std::vector<Case> cases{
        {"PELK_SIM_CONTROL", foreignPipe,
         "error: the control pipe " + foreignPipe + " belongs to another user"},
        {"PELK_SIM_CONTROL", openPipe, "error: the control pipe " + openPipe + " can be written by any user"},
        {"PELK_SIM_JOURNAL", foreignJournal, "error: cannot open the journal " + foreignJournal},
        {"PELK_SIM_JOURNAL", foreignLink, "error: cannot open the journal " + foreignLink},
    };
    for (const auto& c : cases)
    {
        pelktest::ScopedEnvironment one;
        one.set(c.variable, c.value);
        EXPECT_EQ(sim::startFromEnvironment(), std::vector<std::string>{c.error}) << c.variable;
        sim::stopFromEnvironment();
    }
    // Neither the foreign journal nor this user's file behind the link was written or emptied.
    EXPECT_EQ(lines(foreignJournal), std::vector<std::string>{"theirs"});
    EXPECT_EQ(lines(ownFile), std::vector<std::string>{"mine"});

    // A reply file another user left beside this user's pipe is neither emptied nor written.
    const std::string pipe = tempPath("control"), reply = pipe + ".out";
    std::ofstream(reply) << "theirs\n";
    ASSERT_EQ(::chmod(reply.c_str(), 0666), 0);
    ASSERT_EQ(::chown(reply.c_str(), nobody, nobody), 0);
    setVariable("PELK_SIM_CONTROL", pipe);
    ASSERT_TRUE(sim::startFromEnvironment().empty());
    // "mark reply" reaches the journal only from the main loop, after the state command ahead of
    // it has run. Waiting for it ensures the reply file is checked only after a reply would have
    // been written.
    sendToPipe(pipe, "state\nmark reply\n");
    ASSERT_TRUE(pelktest::pumpUntil(
        []
        {
            const auto& j = sim::journal();
            return std::find(j.begin(), j.end(), "mark reply") != j.end();
        }));
    EXPECT_EQ(lines(reply), std::vector<std::string>{"theirs"});
}

TEST_F(Commands, EachWriterOfThePipeEndsItsLastLineByClosingAndLongLinesArriveWholeOrRefused)
{
    const std::string pipe = tempPath("control-writers");
    setVariable("PELK_SIM_START", "absent");
    setVariable("PELK_SIM_CONTROL", pipe);
    ASSERT_TRUE(sim::startFromEnvironment().empty());
    const auto replies = [&](size_t count)
    { return pelktest::pumpUntil([&] { return lines(pipe + ".out").size() >= count; }); };

    // The last line has no newline, yet it runs when this writer closes. It does not join the next
    // writer's first line.
    sendToPipe(pipe, "set hp on\nstate"); // the last line has no newline
    ASSERT_TRUE(replies(1)) << "the line a writer left unfinished runs when it closes";
    sendToPipe(pipe, "set rec on\nstate\n");
    ASSERT_TRUE(replies(2)) << "the next writer's first line stands on its own";
    // 3000 bytes do not fit one read of the pipe, so this line must be joined from several reads.
    const std::string vendor(3000, 'v'); // longer than any single read of the pipe
    sendToPipe(pipe, "plug-other vid=1 pid=2 vendor=\"" + vendor + "\" product=\"p\"\nstate\n");
    ASSERT_TRUE(replies(3));
    // A line without end is refused once, and the pipe goes on with the next line.
    sendToPipe(pipe, std::string(200000, 'x') + "\nset loopback on\nstate\n");
    ASSERT_TRUE(replies(5));
    sim::stopFromEnvironment();

    // Every state line ends this way because loopback is only set by the last writer.
    const std::string end = " loopback=unknown monvol=unknown plugged=no";
    EXPECT_EQ(lines(pipe + ".out"),
              (std::vector<std::string>{"hp=on rec=unknown" + end, "hp=on rec=on" + end, "hp=on rec=on" + end,
                                        "error: command line too long",
                                        "hp=on rec=on loopback=on monvol=unknown plugged=no"}));
    // The other device is plugged in, so the 3000-byte vendor line ran as one command.
    EXPECT_TRUE(sim::isPlugged(1)) << "the long line was one command";
}

TEST_F(Commands, TheDefaultStartIsPluggedAndABadStartValueIsReported)
{
    // An empty value and "plugged" start plugged in without error. "sideways" gives one error and
    // still starts plugged in.
    for (const char* value : {"", "plugged", "sideways"})
    {
        setVariable("PELK_SIM_START", value);
        const auto errors = sim::startFromEnvironment();
        EXPECT_EQ(errors.size(), std::string(value) == "sideways" ? 1u : 0u) << value;
        EXPECT_TRUE(sim::isPlugged()) << value;
        sim::stopFromEnvironment();
    }
}

// A mark is journalled when the main loop reaches it, after what was waiting there before it.
TEST_F(Commands, AMarkIsJournalledFromTheMainLoopBehindWhatWaitsThere)
{
    // Copies the journal and tells whether the line is in it.
    const auto journalled = [](const std::string& line)
    {
        const auto j = sim::journal();
        return std::find(j.begin(), j.end(), line) != j.end();
    };

    // The note is journalled at once. Both marks, the one from the command and the one from
    // sim::mark, wait for the main loop.
    sim::note("before");
    ASSERT_EQ(sim::command("mark first"), "ok");
    sim::mark("second");
    EXPECT_FALSE(journalled("mark first")) << "journalled before the main loop ran";
    EXPECT_EQ(sim::pendingMain(), 2);
    // One pump runs both pending marks. The journal's last three lines then show the note first
    // and the marks in the order they were queued.
    EXPECT_EQ(sim::pumpMain(), 2);
    const auto j = sim::journal();
    ASSERT_GE(j.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(j.end() - 3, j.end()),
              (std::vector<std::string>{"note before", "mark first", "mark second"}));
    // mark takes exactly one word. None or two give the usage line.
    EXPECT_EQ(sim::command("mark"), "error: usage: mark <text>");
    EXPECT_EQ(sim::command("mark a b"), "error: usage: mark <text>");
}
} // namespace
