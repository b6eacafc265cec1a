// The main window on screens of any size: whatever the placement or a place stored on a larger screen,
// the whole window (its own title bar included) ends up on the screen, and stays whole when maximised; the
// place it was closed at comes back to the pixel; and without a display the program says so and ends
// cleanly.

#include "support/ProgramHarness.h"
#include "support/TitleBar.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

using namespace pelk::e2e;

namespace
{
constexpr double ratio = 226.0 / 348.0;

// The program without the interface, on a private screen of this size, with no window manager unless
// asked for.
Options onScreen(int width, int height, bool windowManager = false)
{
    return {windowManager, "absent", width, height};
}

std::string describe(const std::optional<WindowGeometry>& g)
{
    if (!g)
        return "a window whose geometry could not be read";
    return "window at " + std::to_string(g->x) + "," + std::to_string(g->y) + " " + std::to_string(g->width) +
           " x " + std::to_string(g->height);
}

bool at(const WindowGeometry& g, const WindowGeometry& place)
{
    return g.x == place.x && g.y == place.y && g.width == place.width && g.height == place.height;
}

// The window lies wholly on the screen, its panel within the limits at the ratio.
void expectWhole(const Harness& h, unsigned long window, int screenWidth, int screenHeight)
{
    const auto g = h.geometry(window);
    ASSERT_TRUE(g.has_value()) << "the window's geometry could not be read";
    EXPECT_GE(g->x, 0) << describe(g);
    EXPECT_GE(g->y, 0) << "the title bar is above the screen: " << describe(g);
    EXPECT_LE(g->x + g->width, screenWidth) << describe(g);
    EXPECT_LE(g->y + g->height, screenHeight) << describe(g);

    const auto panel = h.panelGeometry(window);
    ASSERT_TRUE(panel.has_value());
    EXPECT_GE(panel->width, 226);
    EXPECT_GE(panel->height, 348);
    EXPECT_NEAR(panel->width, panel->height * ratio, 1.0) << panel->width << " x " << panel->height;
}

struct ScreenCase
{
    const char* name;
    int screenWidth, screenHeight;
    const char* stored;                 // the stored place, or null for a first start
    std::vector<std::string> arguments; // the command line
    int x, y, width, height;            // where the window must end up
};

// Test names in the test list show the case, not its bytes.
[[maybe_unused]] void PrintTo(const ScreenCase& c, std::ostream* os)
{
    *os << c.name;
}

class SmallScreen : public ::testing::TestWithParam<ScreenCase>
{
};

TEST_P(SmallScreen, TheWholeWindowIsOnTheScreen)
{
    const auto& c = GetParam();
    Harness h(onScreen(c.screenWidth, c.screenHeight));
    if (c.stored != nullptr)
        h.writeSettings({{"WindowPosition", c.stored}});
    auto& app = h.launch(c.arguments);
    const auto window = h.waitForWindow();
    ASSERT_TRUE(window.has_value()) << app.stderrText();

    EXPECT_TRUE(h.waitForGeometry(*window,
                                  [&](const WindowGeometry& g) {
                                      return at(g, {c.x, c.y, c.width, c.height});
                                  }))
        << describe(h.geometry(*window));
    expectWhole(h, *window, c.screenWidth, c.screenHeight);
    EXPECT_TRUE(h.settledScreenshotRoot(
        juce::File(PELK_SCREENSHOT_DIR).getChildFile(juce::String("screen-") + c.name + ".png")));
}

// Stored places as a larger screen leaves them. On 800 x 600 a window that fits keeps its place exactly;
// one too tall shrinks to the screen's height (content 356 x 548), one too wide or high on 640 x 480 to
// content 278 x 428.
INSTANTIATE_TEST_SUITE_P(
    Places, SmallScreen,
    ::testing::Values(ScreenCase{"FirstStart640", 640, 480, nullptr, {}, 161, 0, 280, 480},
                      ScreenCase{"FirstStart800", 800, 600, nullptr, {}, 241, 31, 318, 538},
                      ScreenCase{"Default640", 640, 480, "10 10 454 748", {"/default"}, 161, 0, 280, 480},
                      ScreenCase{"LargeAtTheRight800", 800, 600, "700 200 454 748", {}, 442, 0, 358, 600},
                      ScreenCase{"LargeAtTheRight640", 640, 480, "700 200 454 748", {}, 186, 0, 280, 480},
                      ScreenCase{"AboveTheTop800", 800, 600, "100 -500 318 538", {}, 100, 0, 318, 538},
                      ScreenCase{"AboveTheTop640", 640, 480, "100 -500 318 538", {}, 100, 0, 280, 480},
                      ScreenCase{"LeftOfTheScreen800", 800, 600, "-300 100 318 538", {}, 0, 62, 318, 538},
                      ScreenCase{"LeftOfTheScreen640", 640, 480, "-300 100 318 538", {}, 0, 0, 280, 480},
                      ScreenCase{"Huge800", 800, 600, "0 0 3000 3000", {}, 0, 0, 358, 600},
                      ScreenCase{"Huge640", 640, 480, "0 0 3000 3000", {}, 0, 0, 280, 480},
                      ScreenCase{"FullScreenState640", 640, 480, "fs 100 100 228 400", {}, 100, 0, 280, 480}),
    [](const auto& test) { return std::string(test.param.name); });

//==============================================================================
struct MaximiseCase
{
    const char* name;
    int screenWidth, screenHeight;
    bool windowManager;
    const char* stored;             // the stored place, or null for a first start
    WindowGeometry opened, pressed; // where the window opens, and where a maximise takes it from there
};

[[maybe_unused]] void PrintTo(const MaximiseCase& c, std::ostream* os)
{
    *os << c.name;
}

class SmallScreenMaximise : public ::testing::TestWithParam<MaximiseCase>
{
};

// By a double click on the title bar, then by its button: the window grows to the largest size that is
// whole on the screen (moved onto it where it must be), and a second maximise brings it back.
TEST_P(SmallScreenMaximise, TheWindowStaysWholeAndComesBack)
{
    const auto& c = GetParam();
    Harness h(onScreen(c.screenWidth, c.screenHeight, c.windowManager));
    if (c.stored != nullptr)
        h.writeSettings({{"WindowPosition", c.stored}});
    auto& app = h.launch();
    const auto window = h.waitForWindow();
    ASSERT_TRUE(window.has_value()) << app.stderrText();
    ASSERT_TRUE(h.waitForGeometry(*window, [&](const WindowGeometry& g) { return at(g, c.opened); }))
        << describe(h.geometry(*window));

    for (const bool byDoubleClick : {true, false})
    {
        const auto maximise = [&](const WindowGeometry& g, int spot)
        { return byDoubleClick ? titlebar::doubleClick(h, g, spot) : titlebar::pressMaximise(h, g); };
        const auto how = byDoubleClick ? "double click on the title bar" : "maximise button";

        ASSERT_TRUE(maximise(c.opened, 60));
        EXPECT_TRUE(h.waitForGeometry(*window, [&](const WindowGeometry& g) { return at(g, c.pressed); }))
            << how << ": " << describe(h.geometry(*window));
        expectWhole(h, *window, c.screenWidth, c.screenHeight);
        if (byDoubleClick)
        {
            EXPECT_TRUE(h.settledScreenshotRoot(
                juce::File(PELK_SCREENSHOT_DIR).getChildFile(juce::String("maximised-") + c.name + ".png")));
        }

        ASSERT_TRUE(maximise(c.pressed, 100));
        EXPECT_TRUE(h.waitForGeometry(*window, [&](const WindowGeometry& g) { return at(g, c.opened); }))
            << how << ", a second time: " << describe(h.geometry(*window));
    }
}

// A window at the smallest size grows to the screen's height (content 278 x 428 on 640 x 480, 356 x 548
// on 800 x 600), moved up or left where the largest size would leave the screen, and goes back to its
// place; one opened from a stored full-screen state opens zoomed and goes back to its stored size.
const MaximiseCase maximiseCases[] = {
    {"Smallest640", 640, 480, false, "161 0 228 400", {161, 0, 228, 400}, {161, 0, 280, 480}},
    {"BottomRight640Openbox", 640, 480, true, "400 80 228 400", {400, 80, 228, 400}, {360, 0, 280, 480}},
    {"FullScreenState640", 640, 480, false, "fs 100 100 228 400", {100, 0, 280, 480}, {100, 80, 228, 400}},
    {"FirstStart800", 800, 600, false, nullptr, {241, 31, 318, 538}, {241, 0, 358, 600}},
    {"FirstStart800Openbox", 800, 600, true, nullptr, {241, 31, 318, 538}, {241, 0, 358, 600}},
    {"AtTheRight800Openbox", 800, 600, true, "450 40 318 538", {450, 40, 318, 538}, {442, 0, 358, 600}},
};

INSTANTIATE_TEST_SUITE_P(Screens, SmallScreenMaximise, ::testing::ValuesIn(maximiseCases),
                         [](const auto& test) { return std::string(test.param.name); });

class FirstStart640 : public ::testing::TestWithParam<bool>
{
};

// A first start on 640 x 480 opens at the largest size that is whole on the screen, so a double click on
// the title bar leaves the window as it is. A drag of the resize corner follows it: once the drag has
// shrunk the window, the double click has been handled, and the corner was where it had been. From the
// smaller size a maximise grows the window to the screen's height again.
TEST_P(FirstStart640, ADoubleClickOnTheTitleBarKeepsTheWindowWhole)
{
    Harness h(onScreen(640, 480, GetParam()));
    auto& app = h.launch();
    const auto window = h.waitForWindow();
    ASSERT_TRUE(window.has_value()) << app.stderrText();
    const WindowGeometry opened{161, 0, 280, 480};
    ASSERT_TRUE(h.waitForGeometry(*window, [&](const WindowGeometry& g) { return at(g, opened); }))
        << describe(h.geometry(*window));

    ASSERT_TRUE(titlebar::doubleClick(h, opened));
    const int cornerX = opened.x + opened.width - 3, cornerY = opened.y + opened.height - 3;
    ASSERT_TRUE(h.drag(cornerX, cornerY, cornerX - 40, cornerY - 60));
    ASSERT_TRUE(h.waitForGeometry(*window, [](const WindowGeometry& g) { return g.width < 280; }))
        << "the resize corner was not where the window opened: " << describe(h.geometry(*window));
    const auto shrunk = h.geometry(*window);
    ASSERT_TRUE(shrunk.has_value());
    EXPECT_EQ(shrunk->x, opened.x);
    EXPECT_EQ(shrunk->y, opened.y);
    expectWhole(h, *window, 640, 480);

    ASSERT_TRUE(titlebar::pressMaximise(h, *shrunk));
    EXPECT_TRUE(h.waitForGeometry(*window, [&](const WindowGeometry& g) { return at(g, opened); }))
        << describe(h.geometry(*window));
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, FirstStart640, ::testing::Values(false, true),
                         [](const auto& test) { return test.param ? "Openbox" : "NoWindowManager"; });

TEST(SmallScreen, ThePositionLinesReportWhereTheRestorePutThePanel)
{
    Harness h(onScreen(800, 600));
    h.writeSettings({{"WindowPosition", "-6 -51 318 538"}});
    auto& app = h.launch();
    ASSERT_TRUE(app.waitForStderr("POS: Korr: "));
    EXPECT_NE(app.stderrText().find("POS: -5 0\nPOS: Korr: 0 30\n"), std::string::npos) << app.stderrText();
    const auto window = h.waitForWindow();
    ASSERT_TRUE(window.has_value());
    EXPECT_TRUE(waitUntil(
        [&]
        {
            const auto g = h.geometry(*window);
            return g && g->x == 0 && g->y == 0;
        }))
        << "moved onto the screen after the lines";
}

//==============================================================================
TEST(ClosedSize, QuitAndStartAgainKeepTheStoredTextExactly)
{
    Harness h(onScreen(1280, 1024));
    std::vector<juce::String> stored;
    for (int start = 0; start < 4; ++start)
    {
        auto& app = h.launch();
        ASSERT_TRUE(app.waitForStderr("POS: Korr: ")) << app.stderrText();
        ASSERT_TRUE(h.waitForWindow().has_value());
        app.terminate(SIGTERM);
        ASSERT_EQ(app.waitExit(), 0) << app.stderrText();
        stored.push_back(h.setting("WindowPosition"));
    }
    // The first start is centred at the default size; each later one restores what the one before stored.
    EXPECT_TRUE(stored[0].startsWith("481 243 318 538")) << stored[0];
    for (size_t i = 1; i < stored.size(); ++i)
        EXPECT_EQ(stored[i], stored[0]) << "after start " << i + 1;
}

//==============================================================================
struct NoDisplayCase
{
    const char* name;
    bool empty; // DISPLAY empty, or naming no server
};

class NoDisplay : public ::testing::TestWithParam<NoDisplayCase>
{
};

TEST_P(NoDisplay, SaysSoEndsWithStatusOneAndLeavesNothingBehind)
{
    Harness h(onScreen(1280, 1024));
    const auto display = GetParam().empty ? std::string() : Harness::displayWithNoServer();
    ASSERT_TRUE(GetParam().empty || !display.empty());

    auto& app = h.launch({}, {{"DISPLAY", display}});
    EXPECT_EQ(app.waitExit(), 1) << "no exit status 1 (a signal reads as -1)\n" << app.stderrText();
    const auto text = app.stderrText();
    const auto expected = GetParam().empty ? std::string("DISPLAY is empty or not set")
                                           : "cannot open the display \"" + display + "\"";
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_FALSE(h.file("config/Pelk VOD Panel/Pelk VOD Panel.settings").exists()) << "nothing was stored";

    // Nothing was made in the runtime folder.
    juce::StringArray left;
    for (const auto& entry :
         std::filesystem::directory_iterator(h.file("runtime").getFullPathName().toStdString()))
        left.add(juce::String(entry.path().filename().string()));
    EXPECT_EQ(left.joinIntoString(" "), "");

    // With the display back, the program starts as usual: the name this start held is free.
    auto& again = h.launch();
    EXPECT_TRUE(again.waitForStderr("POS: Korr: ")) << again.stderrText();
    EXPECT_TRUE(h.waitForWindow().has_value());
    again.terminate(SIGTERM);
    EXPECT_EQ(again.waitExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Displays, NoDisplay,
                         ::testing::Values(NoDisplayCase{"Empty", true}, NoDisplayCase{"NoServer", false}),
                         [](const auto& test) { return std::string(test.param.name); });
} // namespace
