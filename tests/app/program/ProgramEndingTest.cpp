// The real program end to end where it meets how it was started and how the desktop ends: standard
// streams closed at the start or whose readers go away, Ctrl-C, the X server going away, and a display name
// with a screen the server does not have.

#include "support/ProgramHarness.h"

#include <csignal>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace pelk::e2e;

namespace
{
// The processor time the process has used, in seconds.
double cpuSeconds(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto fields =
        juce::StringArray::fromTokens(juce::String(text).fromLastOccurrenceOf(")", false, false), " ", "");
    // utime and stime, fields 14 and 15: the 12th and 13th after the command name.
    return (fields[11].getLargeIntValue() + fields[12].getLargeIntValue()) / (double) ::sysconf(_SC_CLK_TCK);
}

// A program that is up: its window shown and the start-up's monitoring restore over.
unsigned long startedWindow(Harness& h)
{
    const auto window = h.waitForWindow();
    EXPECT_TRUE(window.has_value());
    EXPECT_TRUE(h.waitForJournal("command 7\n")) << h.journal();
    return window.value_or(0);
}

// Moves the window to (x, y) and waits until it is there.
bool moveWindow(Harness& h, unsigned long window, int x, int y)
{
    return h.xdo({"windowmove", std::to_string(window), std::to_string(x), std::to_string(y)}) &&
           h.waitForGeometry(window, [&](const WindowGeometry& g) { return g.x == x && g.y == y; });
}

//==============================================================================
struct StreamCase
{
    const char* name;
    Streams streams;
    bool readerGoesMidway; // the readers go away once the program is up
};

class StandardStreams : public ::testing::TestWithParam<StreamCase>
{
};

// However its standard output and error are connected, the program runs on, idles, answers and keeps what
// the user changed: with both closed at the start its own sockets must not take their numbers (it spun
// and stopped answering), and a reader that goes away must cost lines, never the program (SIGPIPE killed
// it at the next line).
TEST_P(StandardStreams, TheProgramRunsOnAndKeepsEverything)
{
    const auto& c = GetParam();
    Harness h({false, "plugged"});
    auto& app = h.launch({}, {}, c.streams);
    const auto window = startedWindow(h);
    ASSERT_NE(window, 0u);
    if (c.readerGoesMidway)
        app.closeReaders();

    // Idle at a few per cent of a core.
    const auto before = cpuSeconds(app.pid());
    ASSERT_TRUE(h.waitForMark());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_LT(cpuSeconds(app.pid()) - before, 0.3) << "busy while idle";

    // Unplugging and plugging in writes the device's lines; the program goes on answering.
    for (int cycle = 0; cycle < 3; ++cycle)
    {
        ASSERT_TRUE(h.control("unplug"));
        ASSERT_TRUE(h.control("plug"));
        ASSERT_TRUE(h.waitForMark()) << "no answer after " << cycle + 1 << " plug cycles";
    }
    ASSERT_NE(startedWindow(h), 0u);

    // A fader move writes lines too; the moved window and a knob change within the settings file's delay
    // are to be kept.
    ASSERT_TRUE(moveWindow(h, window, 230, 120));
    ASSERT_TRUE(h.lowerInputFader(window)) << h.journal();
    ASSERT_TRUE(h.turnMonitoringKnobDown(window)) << h.journal();
    ASSERT_TRUE(app.running());
    ASSERT_FALSE(h.hasSetting("MonitoringVol")) << "stored already: the test would prove nothing";

    app.terminate(SIGTERM);
    EXPECT_EQ(app.waitExit(), 0);
    EXPECT_TRUE(h.setting("WindowPosition").startsWith("230 120 ")) << h.setting("WindowPosition");
    EXPECT_NE(h.setting("MonitoringVol").getDoubleValue(), 0.0) << h.setting("MonitoringVol");
}

INSTANTIATE_TEST_SUITE_P(
    Connections, StandardStreams,
    ::testing::Values(StreamCase{"ClosedAtTheStart", {Streams::Mode::closed, 0}, false},
                      StreamCase{"IntoAPipeReadForOneLine", {Streams::Mode::merged, 1}, false},
                      StreamCase{"ReadersGoneWhileRunning", {Streams::Mode::piped, 0}, true}),
    [](const auto& test) { return std::string(test.param.name); });

//==============================================================================
class LaunchAfterAQuitSignal : public ::testing::TestWithParam<int>
{
};

// A launch made right after a quit signal (Ctrl-C in the terminal, a `kill`) is carried out once: by the
// ending instance when it took it before the signal's request, else by a fresh start once the instance
// has gone. Ctrl-C used to stop the event loop directly, so the launch was answered and then dropped.
TEST_P(LaunchAfterAQuitSignal, IsCarriedOutOnce)
{
    Harness h({false, "plugged"});
    auto& first = h.launch();
    ASSERT_NE(startedWindow(h), 0u);

    first.terminate(GetParam());
    auto& later = h.launch({"/defaults"});
    EXPECT_EQ(first.waitExit(), 0) << first.stderrText();

    // The factory settings unmute: no start writes a mute of its own.
    const std::string factoryUnmute = "audio-set 41 mute outp 1 0\n";
    EXPECT_TRUE(waitUntil([&] { return countOf(h.journal(), factoryUnmute) >= 1; })) << h.journal();
    if (later.running())
    {
        // The fresh start: up, and nothing more to come.
        ASSERT_NE(startedWindow(h), 0u);
        ASSERT_TRUE(h.waitForMark());
        later.terminate(SIGTERM);
    }
    EXPECT_EQ(later.waitExit(), 0) << later.stderrText();
    EXPECT_EQ(countOf(h.journal(), factoryUnmute), 1) << h.journal();
}

INSTANTIATE_TEST_SUITE_P(Signals, LaunchAfterAQuitSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& test) { return strsignal(test.param); });

//==============================================================================
// The X server goes away under the running program (a logout, a dropped remote display): the window's
// last place and a change still waiting for the settings file's delay are stored, one line says why the
// program ends, and it ends with status 1. It used to end silently, keeping neither.
TEST(DisplayLost, KeepsTheWindowsPlaceAndTheSettingsAndSaysSo)
{
    Harness h({false, "plugged"});
    auto& app = h.launch();
    const auto window = startedWindow(h);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(moveWindow(h, window, 210, 90));
    ASSERT_TRUE(h.turnMonitoringKnobDown(window)) << h.journal();
    ASSERT_FALSE(h.hasSetting("MonitoringVol")) << "stored already: the test would prove nothing";

    h.endDisplay();
    EXPECT_EQ(app.waitExit(), 1) << app.stderrText();
    EXPECT_NE(app.stderrText().find("Pelk VOD Panel: the connection to the display \"" + h.display() +
                                    "\" was lost; the window's place and the settings were saved\n"),
              std::string::npos)
        << app.stderrText();
    EXPECT_TRUE(h.setting("WindowPosition").startsWith("210 90 ")) << h.setting("WindowPosition");
    EXPECT_NE(h.setting("MonitoringVol").getDoubleValue(), 0.0) << h.setting("MonitoringVol");
    EXPECT_EQ(h.setting("MonitoringHP"), "1");
}

// A display name whose screen the server does not have (a one-screen server's ":N.1") is a display the
// program cannot use: one line, status 1, nothing left behind. The framework crashed placing the window.
TEST(DisplayWithoutTheScreen, IsSaidInOneLineAndLeavesNothing)
{
    Harness h;
    const auto display = h.display() + ".1";
    auto& app = h.launch({}, {{"DISPLAY", display}});
    EXPECT_EQ(app.waitExit(), 1) << app.stderrText();
    EXPECT_EQ(app.stderrText(), "Pelk VOD Panel: cannot open the display \"" + display +
                                    "\": the display has no such screen\n");
    for (const auto* folder : {"config", "runtime", "home", "work"})
        EXPECT_EQ(h.file(folder).getNumberOfChildFiles(juce::File::findFilesAndDirectories |
                                                       juce::File::ignoreHiddenFiles),
                  0)
            << folder;
}
} // namespace
