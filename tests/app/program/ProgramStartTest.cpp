// The real program end to end: start with and without the interface, the command-line switches, a later
// launch handing its command line over, and the system's quit signals keeping the settings.

#include "AnotherUser.h"
#include "support/ProgramHarness.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

using namespace pelk::e2e;

namespace
{
const std::string title = "Pelk VOD Panel v1.5.0.0";

// Clicks the close button drawn at the right end of the window's title bar.
void clickClose(Harness& h, unsigned long window)
{
    const auto g = h.geometry(window);
    ASSERT_TRUE(g.has_value());
    h.click(g->x + g->width - 12, g->y + 1 + 13);
}

// The user's first single-instance name (abstract: no file), private to the harness's network namespace.
std::string instanceName()
{
    return "Pelk VOD Panel." + std::to_string(::geteuid());
}

// A connection to the running instance, closed when it goes (invalid when none listens).
class Connection
{
public:
    Connection() : fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address;
        const auto length = pelktest::abstractAddress(instanceName(), address);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0)
        {
            ::close(fd);
            fd = -1;
        }
    }
    Connection(Connection&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Connection& operator=(Connection&&) = delete;
    ~Connection()
    {
        if (fd >= 0)
            ::close(fd);
    }

    bool valid() const { return fd >= 0; }
    // Neither answered nor closed by the instance so far.
    bool open() const
    {
        pollfd p{fd, POLLIN, 0};
        return valid() && ::poll(&p, 1, 0) == 0;
    }

private:
    int fd;
};

bool instanceListens()
{
    return Connection().valid();
}

class ProgramStart : public ::testing::TestWithParam<bool>
{
};

TEST_P(ProgramStart, ShowsThePanelReportsItsPositionAndKeepsTheStateOnClose)
{
    const bool plugged = GetParam();
    Harness h({false, plugged ? "plugged" : "absent"});
    auto& app = h.launch();

    ASSERT_TRUE(app.waitForStderr("POS: Korr: ")) << app.stderrText();
    const auto window = h.waitForWindow();
    ASSERT_TRUE(window.has_value());

    // No stored position: a 316 x 486 panel centred on the 1280 x 1024 screen, reported as it is.
    const auto panel = h.panelGeometry(*window);
    ASSERT_TRUE(panel.has_value());
    EXPECT_EQ(panel->width, 316);
    EXPECT_EQ(panel->height, 486);
    const int windowX = (1280 - 318) / 2, windowY = (1024 - (486 + Harness::borderTop + 1)) / 2;
    EXPECT_EQ(panel->x, windowX + 1);
    EXPECT_EQ(panel->y, windowY + Harness::borderTop);
    const auto pos = std::to_string(panel->x) + " " + std::to_string(panel->y);
    EXPECT_NE(app.stderrText().find("POS: " + pos + "\nPOS: Korr: " + pos + "\n"), std::string::npos)
        << app.stderrText();

    if (plugged)
    {
        // Device ready restores both stored monitoring switches (defaults: headphones off, record on).
        EXPECT_TRUE(h.waitForJournal("command 7\n"));
        const auto journal = h.journal();
        const std::string restore =
            "usb 55 0\nusb aa 0\nusb 05 0\ncommand 5\nusb 55 0\nusb aa 0\nusb 07 0\ncommand 7\n";
        ASSERT_GE(journal.size(), restore.size());
        EXPECT_EQ(journal.substr(journal.size() - restore.size()), restore) << journal;
    }
    else
    {
        EXPECT_EQ(h.journal().find("usb "), std::string::npos) << h.journal();
    }

    clickClose(h, *window);
    EXPECT_EQ(app.waitExit(), 0);
    const auto stored = h.setting("WindowPosition");
    EXPECT_TRUE(stored.startsWith(juce::String(windowX) + " " + juce::String(windowY) + " 318 ")) << stored;
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutInterface, ProgramStart, ::testing::Values(true, false),
                         [](const auto& test) { return test.param ? "Plugged" : "Absent"; });

TEST(ProgramClose, TheCloseMenuItemKeepsTheWindowState)
{
    Harness h;
    h.writeSettings({{"WindowPosition", "300 200 318 538"}});
    auto& app = h.launch();
    const auto window = h.waitForWindow();
    ASSERT_TRUE(window.has_value());
    ASSERT_TRUE(h.xdo({"windowmove", std::to_string(*window), "320", "210"}));
    ASSERT_TRUE(h.waitForGeometry(*window, [&](const WindowGeometry& g) { return g.x == 320; }));

    // "File" is the bar's first title; "Close" its last item.
    // The menu opens after the program has taken the move, which came before the click.
    h.click(320 + 20, 210 + 27 + 12);
    ASSERT_TRUE(h.waitForMenus(1));
    h.xdo({"key", "Up", "Return"});
    EXPECT_EQ(app.waitExit(), 0) << app.stderrText();
    EXPECT_TRUE(h.setting("WindowPosition").startsWith("320 210 318 ")) << h.setting("WindowPosition");
}

TEST(ProgramCommandLine, ShutdownWithNoInstanceEndsAtOnceTouchingNothing)
{
    Harness h;
    h.writeSettings({{"WindowPosition", "10 10 318 538"}, {"loopback", "1"}});
    const auto before = h.settingsFile().loadFileAsString();

    // Without a display: a window that the program began to make would end it with status 1 and a line
    // saying that there is no display, so a clean end shows that it made none.
    const auto noDisplay = Harness::displayWithNoServer();
    ASSERT_FALSE(noDisplay.empty());
    auto& app = h.launch({"/SHUTDOWN"}, {{"DISPLAY", noDisplay}});
    EXPECT_EQ(app.waitExit(), 0);
    EXPECT_EQ(app.stderrText(), "");
    EXPECT_EQ(h.settingsFile().loadFileAsString(), before);
    EXPECT_FALSE(h.file("journal").exists()) << "the simulated interface was never started";
}

TEST(ProgramCommandLine, AFirstStartWithDefaultForgetsTheStateAndReportsNoPosition)
{
    Harness h;
    h.writeSettings({{"WindowPosition", "10 10 454 750"}});
    auto& app = h.launch({"/default"});
    const auto window = h.waitForWindow();
    ASSERT_TRUE(window.has_value());

    const auto panel = h.panelGeometry(*window);
    EXPECT_EQ(panel->width, 316) << "centred at the default size, not at the stored one";
    // The forgotten state reaches the file by the settings file's own delay.
    EXPECT_TRUE(
        waitUntil([&] { return h.hasSetting("WindowPosition") && h.setting("WindowPosition").isEmpty(); }));
    EXPECT_EQ(app.stderrText().find("POS:"), std::string::npos) << app.stderrText();
}

// Ordinary starts: the switch must be the whole command line.
class OrdinaryStart : public ::testing::TestWithParam<std::vector<std::string>>
{
};

TEST_P(OrdinaryStart, ShowsThePositionLines)
{
    Harness h;
    auto& app = h.launch(GetParam());
    EXPECT_TRUE(app.waitForStderr("POS: Korr: ")) << app.stderrText();
    EXPECT_TRUE(h.waitForWindow().has_value());
}

INSTANTIATE_TEST_SUITE_P(CommandLines, OrdinaryStart,
                         ::testing::Values(std::vector<std::string>{"/init", "x"},
                                           std::vector<std::string>(1000, std::string(100, 'a'))),
                         [](const auto& test)
                         { return test.index == 0 ? "InitAndAWord" : "HundredKilobytes"; });

//==============================================================================
struct LaterLaunch
{
    const char* name;
    const char* commandLine;
    bool runningInstanceEnds;
    bool stateForgotten;
};

class SecondLaunch : public ::testing::TestWithParam<LaterLaunch>
{
};

TEST_P(SecondLaunch, HandsOverAndEndsAtOnce)
{
    const auto& c = GetParam();
    Harness h({true, "plugged"});
    h.writeSettings({{"WindowPosition", "100 80 318 538"}});
    auto& first = h.launch();
    ASSERT_TRUE(first.waitForStderr("POS: Korr: "));
    const auto window = h.waitForWindow();
    ASSERT_TRUE(window.has_value());
    // The window manager may still be taking the new window on when the first request arrives, and a busy
    // machine can time the tool out: ask again until the window is down.
    const auto hidden = [&]
    {
        const auto g = h.geometry(*window);
        return g.has_value() && !g->viewable;
    };
    ASSERT_TRUE(waitUntil(
        [&]
        {
            h.xdo({"windowminimize", std::to_string(*window)});
            return waitUntil(hidden, std::chrono::milliseconds(1000));
        },
        std::chrono::milliseconds(20000)));

    // The later launch gets its own pipe and journal: it must open neither.
    std::vector<std::string> args;
    if (*c.commandLine != 0)
        args.push_back(c.commandLine);
    auto& second = h.launch(args, {{"PELK_SIM_CONTROL", h.file("control2").getFullPathName().toStdString()},
                                   {"PELK_SIM_JOURNAL", h.file("journal2").getFullPathName().toStdString()}});
    EXPECT_EQ(second.waitExit(std::chrono::milliseconds(5000)), 0) << second.stderrText();
    EXPECT_EQ(second.stderrText(), "");
    EXPECT_FALSE(h.file("control2").exists());
    EXPECT_FALSE(h.file("journal2").exists());

    if (c.runningInstanceEnds)
    {
        EXPECT_EQ(first.waitExit(), 0) << first.stderrText();
        EXPECT_TRUE(h.setting("WindowPosition").startsWith("100 80 318 ")) << h.setting("WindowPosition");
        return;
    }

    // Brought forward: shown again, and still running.
    EXPECT_TRUE(waitUntil(
        [&]
        {
            const auto g = h.geometry(*window);
            return g.has_value() && g->viewable;
        }));
    EXPECT_TRUE(first.running());
    if (c.stateForgotten)
        EXPECT_TRUE(waitUntil(
            [&] { return h.hasSetting("WindowPosition") && h.setting("WindowPosition").isEmpty(); }));
    else
        EXPECT_EQ(h.setting("WindowPosition"), "100 80 318 538");

    first.terminate(SIGTERM);
    EXPECT_EQ(first.waitExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(CommandLines, SecondLaunch,
                         ::testing::Values(LaterLaunch{"NoArguments", "", false, false},
                                           LaterLaunch{"Defaults", "/defaults", false, true},
                                           LaterLaunch{"Init", "/init", true, false},
                                           LaterLaunch{"Shutdown", "/shutdown", true, false}),
                         [](const auto& test) { return std::string(test.param.name); });

// A later launch while the running instance is still starting: the interface is plugged in but its audio
// devices never appear, so the start-up's plug search holds the main thread for seconds, longer than a
// launch used to wait. The command line is still taken, carried out once the instance is up, and the later
// launch ends quietly.
class LaunchDuringSlowStart : public ::testing::TestWithParam<LaterLaunch>
{
};

TEST_P(LaunchDuringSlowStart, IsTakenAndCarriedOutOnceTheInstanceIsUp)
{
    const auto& c = GetParam();
    Harness h({true, "absent"});
    const auto setup = h.file("setup");
    setup.replaceWithText("plug audio-at=never\n", false, false, "\n");
    auto& first = h.launch({}, {{"PELK_SIM_SETUP", setup.getFullPathName().toStdString()}});
    // The instance listens as soon as it holds its name, long before its start-up is over.
    ASSERT_TRUE(waitUntil(instanceListens));

    std::vector<std::string> args;
    if (*c.commandLine != 0)
        args.push_back(c.commandLine);
    auto& second = h.launch(args);
    ASSERT_EQ(first.stderrText().find("POS: Korr: "), std::string::npos) << "the start-up was over already";

    EXPECT_EQ(second.waitExit(), 0) << second.stderrText();
    EXPECT_EQ(second.stderrText(), "");
    EXPECT_NE(first.stderrText().find("POS: Korr: "), std::string::npos)
        << "ended before the instance was up";

    if (c.runningInstanceEnds)
    {
        EXPECT_EQ(first.waitExit(), 0) << first.stderrText();
        EXPECT_EQ(countOf(first.stderrText(), "POS: Korr: "), 1);
        return;
    }

    // Brought forward: shown, active, and still running.
    const auto window = h.waitForWindow();
    ASSERT_TRUE(window.has_value());
    EXPECT_TRUE(h.waitForGeometry(*window, [&](const WindowGeometry& g) { return g.viewable; }));
    EXPECT_TRUE(waitUntil(
        [&]
        {
            const auto active = runTool({"xdotool", "getactivewindow"}, h.environment());
            return active.has_value() && std::strtoul(active->c_str(), nullptr, 10) == *window;
        }));
    EXPECT_TRUE(first.running());
    first.terminate(SIGTERM);
    EXPECT_EQ(first.waitExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(CommandLines, LaunchDuringSlowStart,
                         ::testing::Values(LaterLaunch{"NoArguments", "", false, false},
                                           LaterLaunch{"Shutdown", "/shutdown", true, false}),
                         [](const auto& test) { return std::string(test.param.name); });

// A crowd of launches while the instance is still starting (a desktop's burst, a script): every one is
// taken and carried out once the instance is up, each ends quietly, and the instance runs on.
TEST(ProgramSecondLaunch, ACrowdOfLaunchesDuringASlowStartIsCarriedOutWhole)
{
    constexpr int crowd = 32;
    Harness h({true, "absent"});
    const auto setup = h.file("setup");
    setup.replaceWithText("plug audio-at=never\n", false, false, "\n");
    auto& first = h.launch({}, {{"PELK_SIM_SETUP", setup.getFullPathName().toStdString()}});
    ASSERT_TRUE(waitUntil(instanceListens));

    std::vector<Process*> launches;
    for (int i = 0; i < crowd; ++i)
        launches.push_back(&h.launch({"/defaults"}));
    ASSERT_EQ(first.stderrText().find("POS: Korr: "), std::string::npos) << "the start-up was over already";

    for (auto* launch : launches)
    {
        EXPECT_EQ(launch->waitExit(), 0) << launch->stderrText();
        EXPECT_EQ(launch->stderrText(), "");
    }

    // Each "/defaults" sends the factory monitoring states to the interface once: headphone monitoring
    // off (command 7) and record monitoring on (command 5). The start-up itself sends neither.
    const auto carriedOut = [&]
    { return std::min(countOf(h.journal(), "command 5\n"), countOf(h.journal(), "command 7\n")); };
    EXPECT_TRUE(waitUntil([&] { return carriedOut() >= crowd; })) << h.journal();
    ASSERT_TRUE(h.waitForMark());
    EXPECT_EQ(countOf(h.journal(), "command 5\n"), crowd) << h.journal();
    EXPECT_EQ(countOf(h.journal(), "command 7\n"), crowd) << h.journal();
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(h.waitForWindow().has_value());
    first.terminate(SIGTERM);
    EXPECT_EQ(first.waitExit(), 0);
}

TEST(ProgramSecondLaunch, TwoLaunchesAtTheSameMomentShowOneWindow)
{
    Harness h;
    auto& a = h.launch();
    auto& b = h.launch();
    ASSERT_TRUE(h.waitForWindow().has_value());
    EXPECT_TRUE(waitUntil([&] { return !a.running() || !b.running(); }));
    const auto windows = h.findWindows(title);
    ASSERT_TRUE(windows.has_value());
    EXPECT_EQ(windows->size(), 1u);
    EXPECT_EQ(countOf(a.stderrText() + b.stderrText(), "POS: Korr: "), 1);
}

//==============================================================================
class QuitSignal : public ::testing::TestWithParam<int>
{
};

TEST_P(QuitSignal, KeepsTheWindowStateAndARecentChange)
{
    Harness h({false, "plugged"});
    h.writeSettings({{"WindowPosition", "200 100 318 538"}});
    auto& app = h.launch();
    ASSERT_TRUE(app.waitForStderr("POS: Korr: "));
    const auto window = h.waitForWindow();
    ASSERT_TRUE(window.has_value());
    ASSERT_TRUE(h.waitForJournal("command 7\n")) << h.journal(); // the restore is over

    // Moved just before the signal: only the quit path stores the new position.
    ASSERT_TRUE(h.xdo({"windowmove", std::to_string(*window), "260", "140"}));
    ASSERT_TRUE(h.waitForGeometry(*window, [&](const WindowGeometry& g) { return g.x == 260; }));
    // The program learns of the move from the display server's events, in order: a click after the move
    // that the journal shows (headphone monitoring on, "TO OUTPUT" at x 0.78, y 0.92 of the panel) tells
    // that the move has reached it, so the signal tests the quit path, not the race.
    const auto panelQuery = h.panelGeometry(*window);
    ASSERT_TRUE(panelQuery.has_value());
    const auto panel = *panelQuery;
    ASSERT_TRUE(h.click(panel.x + (int) (panel.width * 0.78), panel.y + (int) (panel.height * 0.92)));
    ASSERT_TRUE(h.waitForJournal("command 4\n")) << h.journal();

    app.terminate(GetParam());
    EXPECT_EQ(app.waitExit(), 0);
    EXPECT_TRUE(h.setting("WindowPosition").startsWith("260 140 318 ")) << h.setting("WindowPosition");
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignal, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const auto& test) { return strsignal(test.param); });

//==============================================================================
// One instance per user, whatever each launch's environment. The later launch runs through env(1): with the
// harness's environment less some variables, or with "-i" and only the given ones (a sanitizer build's
// settings kept, which the program itself never reads).
enum class Env
{
    harness,      // the harness's environment, XDG_RUNTIME_DIR set
    noRuntime,    // the same without XDG_RUNTIME_DIR (su -, sudo -u, cron)
    onlyADisplay, // env -i DISPLAY=...
    nothing       // env -i
};

enum class Before
{
    nothing,
    configHomeAFile,   // XDG_CONFIG_HOME names a regular file, for both launches
    settingsFolderLink // the settings folder is a symbolic link to a folder elsewhere (dotfile managers)
};

struct Environments
{
    const char* name;
    Env first;
    Env later;
    Before before;
    bool settingsFolderRemovedBetween;
};

// Test names in the test list show the case, not its bytes.
[[maybe_unused]] void PrintTo(const Environments& c, std::ostream* os)
{
    *os << c.name;
}

Process& launchIn(Harness& h, Env env, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& extraEnv)
{
    std::vector<std::string> envArgs;
    if (env == Env::noRuntime)
        envArgs = {"-u", "XDG_RUNTIME_DIR"};
    if (env == Env::onlyADisplay || env == Env::nothing)
    {
        envArgs = {"-i"};
        if (env == Env::onlyADisplay)
            envArgs.push_back("DISPLAY=" + h.display());
        for (const auto& [name, value] : h.environment())
            if (name.find("SAN_OPTIONS") != std::string::npos)
                envArgs.push_back(name + "=" + value);
    }
    if (envArgs.empty())
        return h.launch(args, extraEnv);
    envArgs.push_back(PELK_PROGRAM_PATH);
    envArgs.insert(envArgs.end(), args.begin(), args.end());
    return h.launchExecutable("/usr/bin/env", envArgs, extraEnv);
}

// Each factory setting sends headphone monitoring off (command 5) and record monitoring on (command 7) once;
// so does the start-up's restore of the stored (default) states.
int factoryCommandsSent(const Harness& h)
{
    return std::min(countOf(h.journal(), "command 5\n"), countOf(h.journal(), "command 7\n"));
}

class OneInstanceWhateverTheEnvironment : public ::testing::TestWithParam<Environments>
{
};

TEST_P(OneInstanceWhateverTheEnvironment, ALaterLaunchHandsOver)
{
    const auto& c = GetParam();
    Harness h({false, "plugged"});
    const auto settingsFolder = h.file("config/Pelk VOD Panel");
    std::map<std::string, std::string> extraEnv;
    if (c.before == Before::configHomeAFile)
    {
        ASSERT_TRUE(h.file("config-file").replaceWithText("x"));
        extraEnv["XDG_CONFIG_HOME"] = h.file("config-file").getFullPathName().toStdString();
    }
    if (c.before == Before::settingsFolderLink)
    {
        ASSERT_TRUE(h.file("home/dotfiles/Pelk VOD Panel").createDirectory());
        ASSERT_TRUE(settingsFolder.getParentDirectory().createDirectory());
        ASSERT_EQ(::symlink(h.file("home/dotfiles/Pelk VOD Panel").getFullPathName().toRawUTF8(),
                            settingsFolder.getFullPathName().toRawUTF8()),
                  0);
    }

    // The user has run the program before: the settings folder is there, with the mode the user gave it.
    if (c.before != Before::configHomeAFile)
    {
        h.writeSettings({{"WindowPosition", "100 80 318 538"}});
        ASSERT_EQ(::chmod(settingsFolder.getFullPathName().toRawUTF8(), 0751), 0);
    }

    auto& first = launchIn(h, c.first, {}, extraEnv);
    ASSERT_TRUE(first.waitForStderr("POS: Korr: ")) << first.stderrText();
    ASSERT_TRUE(h.waitForWindow().has_value());
    ASSERT_TRUE(waitUntil([&] { return factoryCommandsSent(h) == 1; })) << h.journal(); // the restore
    if (c.settingsFolderRemovedBetween)
    {
        ASSERT_TRUE(settingsFolder.isDirectory());
        std::error_code error;
        std::filesystem::remove_all(settingsFolder.getFullPathName().toStdString(), error); // rm -r
        ASSERT_FALSE(error) << error.message();
    }

    auto& later = launchIn(h, c.later, {"/defaults"}, extraEnv);
    EXPECT_EQ(later.waitExit(), 0) << later.stderrText();
    EXPECT_EQ(later.stderrText(), "");

    // Carried out once, by the running instance, and no second window.
    EXPECT_TRUE(waitUntil([&] { return factoryCommandsSent(h) >= 2; })) << h.journal();
    ASSERT_TRUE(h.waitForMark());
    EXPECT_EQ(factoryCommandsSent(h), 2) << h.journal();
    const auto windows = h.findWindows(title);
    ASSERT_TRUE(windows.has_value());
    EXPECT_EQ(windows->size(), 1u);
    if (c.before != Before::configHomeAFile && !c.settingsFolderRemovedBetween)
    {
        struct stat folderMode
        {
        };
        ASSERT_EQ(::stat(settingsFolder.getFullPathName().toRawUTF8(), &folderMode), 0);
        EXPECT_EQ(folderMode.st_mode & 07777, 0751u) << "the settings folder's mode was changed";
    }
    EXPECT_TRUE(first.running());
    first.terminate(SIGTERM);
    EXPECT_EQ(first.waitExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Launches, OneInstanceWhateverTheEnvironment,
    ::testing::Values(
        Environments{"RuntimeFolderThenNone", Env::harness, Env::noRuntime, Before::nothing, false},
        Environments{"NoRuntimeFolderThenOne", Env::noRuntime, Env::harness, Before::nothing, false},
        Environments{"ThenOnlyADisplay", Env::harness, Env::onlyADisplay, Before::nothing, false},
        Environments{"ThenNoEnvironmentAtAll", Env::harness, Env::nothing, Before::nothing, false},
        Environments{"ConfigHomeARegularFile", Env::noRuntime, Env::noRuntime, Before::configHomeAFile,
                     false},
        Environments{"SettingsFolderRemovedBetween", Env::noRuntime, Env::noRuntime, Before::nothing, true},
        Environments{"SettingsFolderALink", Env::noRuntime, Env::noRuntime, Before::settingsFolderLink,
                     false}),
    [](const auto& test) { return std::string(test.param.name); });
// Another user holds the user's first names (a child process as "nobody"): the first listening, the second
// bound but never listening. The user's launch still runs and says so in one line, a later launch reaches
// it, and nothing of either command line reaches the other user's socket.
TEST(ProgramSingleInstance, NamesHeldByAnotherUserNeitherStopTheLaunchNorGetItsCommandLine)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    Harness h({false, "plugged"});
    if (!h.privateNetwork())
        GTEST_SKIP() << "needs a network namespace of its own, where the user's names are the test's";
    pelktest::AnotherUsersSockets other({{instanceName(), pelktest::HeldAs::listening},
                                         {instanceName() + ".1", pelktest::HeldAs::notListening}});
    ASSERT_TRUE(other.holding());

    auto& first = h.launch();
    ASSERT_TRUE(first.waitForStderr("POS: Korr: ")) << first.stderrText();
    ASSERT_TRUE(waitUntil([&] { return factoryCommandsSent(h) == 1; })) << h.journal();
    const auto name = [](const std::string& suffix) { return "\"@" + instanceName() + suffix + "\""; };
    const auto said = "Pelk VOD Panel: the single-instance name " + name("") +
                      " is held by another user (uid 65534); this instance uses " + name(".2") + " instead\n";
    EXPECT_EQ(first.stderrText().substr(0, said.size()), said);
    EXPECT_EQ(countOf(first.stderrText(), "Pelk VOD Panel: "), 1) << first.stderrText();

    auto& later = h.launch({"/defaults"});
    EXPECT_EQ(later.waitExit(), 0) << later.stderrText();
    EXPECT_EQ(later.stderrText(), "");
    EXPECT_TRUE(waitUntil([&] { return factoryCommandsSent(h) >= 2; })) << h.journal();
    ASSERT_TRUE(h.waitForMark());
    EXPECT_EQ(factoryCommandsSent(h), 2) << h.journal();
    EXPECT_EQ(h.findWindows(title).value_or(std::vector<unsigned long>{}).size(), 1u);

    EXPECT_EQ(other.bytesReceived(), 0) << "the other user was sent a command line";
    first.terminate(SIGTERM);
    EXPECT_EQ(first.waitExit(), 0);
}

// Connections of the user's that connect and send nothing: the running instance serves every connection
// at once, so a later launch made meanwhile is handed over while they are all still waiting for their
// time limit (1 s), not after them one by one.
TEST(ProgramSingleInstance, SilentConnectionsHoldNoLaterLaunchUp)
{
    Harness h({false, "plugged"});
    auto& first = h.launch();
    ASSERT_TRUE(first.waitForStderr("POS: Korr: ")) << first.stderrText();
    ASSERT_TRUE(waitUntil([&] { return factoryCommandsSent(h) == 1; })) << h.journal();

    std::vector<Connection> silent(100);
    ASSERT_TRUE(std::all_of(silent.begin(), silent.end(), [](const Connection& c) { return c.valid(); }));
    const auto start = std::chrono::steady_clock::now();
    auto& later = h.launch({"/defaults"});
    EXPECT_EQ(later.waitExit(), 0) << later.stderrText();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](const Connection& c) { return c.open(); }))
        << "the launch was handed over only after silent connections had timed out ("
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms)";
    EXPECT_EQ(later.stderrText(), "");
    EXPECT_TRUE(waitUntil([&] { return factoryCommandsSent(h) >= 2; })) << h.journal();
    ASSERT_TRUE(h.waitForMark());
    EXPECT_EQ(factoryCommandsSent(h), 2) << h.journal();
    EXPECT_TRUE(first.running());
    first.terminate(SIGTERM);
    EXPECT_EQ(first.waitExit(), 0);
}
} // namespace
