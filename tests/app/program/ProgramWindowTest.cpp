// The main window under a window manager: the corner resizer and the maximise button keep the panel's
// ratio and limits at the same top-left corner, the stored state comes back on the next start, and a
// stored state that is broken, too large, off screen or full screen still opens a usable window.

#include "support/ProgramHarness.h"
#include "support/TitleBar.h"

#include <csignal>
#include <gtest/gtest.h>

using namespace pelk::e2e;

namespace
{
// Width over height of the panel's smallest size, 226 by 348; the largest size, 452 by 696, has
// the same ratio, so every allowed size lies on one line between the two.
constexpr double ratio = 226.0 / 348.0;

void expectWithinLimitsAndRatio(const WindowGeometry& panel)
{
    EXPECT_GE(panel.width, 226);
    EXPECT_LE(panel.width, 452);
    EXPECT_GE(panel.height, 348);
    EXPECT_LE(panel.height, 696);
    // One pixel of slack allows for rounding: the default 316 x 486 panel gives 486 * 226 / 348 =
    // 315.6, which passes against 316.
    EXPECT_NEAR(panel.width, panel.height * ratio, 1.0) << panel.width << " x " << panel.height;
}

struct CornerDrag
{
    const char* name;
    int dx, dy;
    int expectedWidth; // 0: anything within the limits
};

class WindowCornerDrag : public ::testing::TestWithParam<CornerDrag>
{
};

TEST_P(WindowCornerDrag, KeepsRatioLimitsAndTopLeftAndIsRestoredNextTime)
{
    const auto& c = GetParam();
    Harness h({true, "absent"});
    // The stored window, 318 x 538, is the default 316 x 486 panel plus 2 pixels of frame across
    // and 52 down.
    h.writeSettings({{"WindowPosition", "100 60 318 538"}});
    auto& app = h.launch();
    const auto window = h.waitForWindow();
    ASSERT_TRUE(window.has_value());
    const auto beforeQuery = h.geometry(*window);
    ASSERT_TRUE(beforeQuery.has_value());
    const auto before = *beforeQuery;

    // Three pixels inside the window's bottom-right corner, so the drag starts on the resizer and
    // not outside the window.
    const int cornerX = before.x + before.width - 3, cornerY = before.y + before.height - 3;
    ASSERT_TRUE(h.drag(cornerX, cornerY, cornerX + c.dx, cornerY + c.dy));
    // The resize goes through the window manager and lands later; only a changed width shows that
    // it has been applied.
    ASSERT_TRUE(h.waitForGeometry(*window, [&](const WindowGeometry& g) { return g.width != before.width; }));
    const auto afterQuery = h.geometry(*window);
    ASSERT_TRUE(afterQuery.has_value());
    const auto after = *afterQuery;
    const auto panelQuery = h.panelGeometry(*window);
    ASSERT_TRUE(panelQuery.has_value());
    const auto panel = *panelQuery;

    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
    expectWithinLimitsAndRatio(panel);
    if (c.expectedWidth != 0)
    {
        EXPECT_EQ(panel.width, c.expectedWidth);
    }

    // The program must exit with 0 on SIGTERM; the relaunch must then come back with exactly the
    // geometry it had when it was stopped.
    app.terminate(SIGTERM);
    ASSERT_EQ(app.waitExit(), 0);

    auto& again = h.launch();
    const auto reopened = h.waitForWindow();
    ASSERT_TRUE(reopened.has_value());
    const auto restoredQuery = h.geometry(*reopened);
    ASSERT_TRUE(restoredQuery.has_value());
    const auto restored = *restoredQuery;
    EXPECT_EQ(restored.x, after.x);
    EXPECT_EQ(restored.y, after.y);
    EXPECT_EQ(restored.width, after.width);
    EXPECT_EQ(restored.height, after.height);
    again.terminate(SIGTERM);
    EXPECT_EQ(again.waitExit(), 0);
}

// Wider moves only sideways, so the height has to follow through the ratio; the other two drag
// past the limits and must stop at 226 and 452.
INSTANTIATE_TEST_SUITE_P(Drags, WindowCornerDrag,
                         ::testing::Values(CornerDrag{"Wider", 100, 0, 0},
                                           CornerDrag{"BelowTheMinimum", -200, -300, 226},
                                           CornerDrag{"BeyondTheMaximum", 400, 400, 452}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(WindowMaximise, ZoomsToTheLargestPanelAtTheSameCornerAndBack)
{
    Harness h({true, "absent"});
    h.writeSettings({{"WindowPosition", "120 40 318 538"}});
    auto& app = h.launch();
    const auto window = h.waitForWindow();
    ASSERT_TRUE(window.has_value());
    const auto beforeQuery = h.geometry(*window);
    ASSERT_TRUE(beforeQuery.has_value());
    const auto before = *beforeQuery;

    auto largest = before;
    // The zoomed window's outer size is the largest panel plus the same frame, 452 + 2 by 696 +
    // 52; the title-bar helpers are given it once the window has grown.
    largest.width = 452 + 2;
    largest.height = 696 + 52;
    // Both ways into the zoom are tried in turn, and each must be undone by the maximise button
    // before the next one starts.
    for (const bool doubleClickTitle : {false, true})
    {
        if (doubleClickTitle)
            titlebar::doubleClick(h, before);
        else
            titlebar::pressMaximise(h, before);

        // The wait is for 452, the panel's largest width, not the window's 454.
        ASSERT_TRUE(h.waitForGeometry(
            *window, [&](const WindowGeometry& g) { return g.width == 452; }, true))
            << doubleClickTitle;
        const auto zoomedQuery = h.panelGeometry(*window);
        ASSERT_TRUE(zoomedQuery.has_value());
        const auto zoomed = *zoomedQuery;
        EXPECT_EQ(zoomed.height, 696);
        // The zoom grows the window down and to the right: the panel keeps the old window corner
        // plus the frame's left and top borders.
        EXPECT_EQ(zoomed.x, before.x + Harness::borderLeft);
        EXPECT_EQ(zoomed.y, before.y + Harness::borderTop);

        titlebar::pressMaximise(h, largest);
        ASSERT_TRUE(
            h.waitForGeometry(*window, [&](const WindowGeometry& g) { return g.width == before.width; }))
            << doubleClickTitle;
        const auto back = h.geometry(*window);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->height, before.height);
    }

    // Closed while zoomed: the zoomed size is what comes back.
    titlebar::pressMaximise(h, before);
    ASSERT_TRUE(h.waitForGeometry(
        *window, [&](const WindowGeometry& g) { return g.width == 452; }, true));
    titlebar::pressClose(h, largest);
    ASSERT_EQ(app.waitExit(), 0);
    // The stored state must begin with the unchanged position and the zoomed outer size, 454 x
    // 748.
    EXPECT_TRUE(h.setting("WindowPosition").startsWith("120 40 454 748")) << h.setting("WindowPosition");
}

TEST(WindowMaximise, AWindowOpenedAtItsLargestSizeGoesBackToTheDefaultSize)
{
    Harness h({true, "absent"});
    // Stored at the largest window, 454 x 748; the maximise button then has to shrink it to the
    // default 316 x 486 panel instead of doing nothing.
    h.writeSettings({{"WindowPosition", "120 40 454 748"}});
    h.launch();
    const auto window = h.waitForWindow();
    ASSERT_TRUE(window.has_value());
    ASSERT_TRUE(h.waitForGeometry(
        *window, [&](const WindowGeometry& g) { return g.width == 452; }, true));
    const auto beforeQuery = h.geometry(*window);
    ASSERT_TRUE(beforeQuery.has_value());
    const auto before = *beforeQuery;

    titlebar::pressMaximise(h, before);
    ASSERT_TRUE(h.waitForGeometry(
        *window, [&](const WindowGeometry& g) { return g.width == 316; }, true))
        << "the maximise button did nothing";
    const auto panel = h.panelGeometry(*window);
    ASSERT_TRUE(panel.has_value());
    EXPECT_EQ(panel->height, 486);
    EXPECT_EQ(panel->x, before.x + Harness::borderLeft);
    EXPECT_EQ(panel->y, before.y + Harness::borderTop);
}

//==============================================================================
struct StoredState
{
    const char* name;
    const char* state;
    // Expected panel: position (or -1 for centred) and width.
    int x, y, width;
};

class StoredWindowState : public ::testing::TestWithParam<StoredState>
{
};

TEST_P(StoredWindowState, OpensWithinTheLimits)
{
    const auto& c = GetParam();
    Harness h;
    h.writeSettings({{"WindowPosition", c.state}});
    auto& app = h.launch();
    // Waits for the position report on stderr before the window's geometry is read.
    ASSERT_TRUE(app.waitForStderr("POS: Korr: "));
    const auto window = h.waitForWindow();
    ASSERT_TRUE(window.has_value());
    const auto panelQuery = h.panelGeometry(*window);
    ASSERT_TRUE(panelQuery.has_value());
    const auto panel = *panelQuery;

    expectWithinLimitsAndRatio(panel);
    EXPECT_EQ(panel.width, c.width);
    if (c.x == -1)
    {
        // Centred on the 1280-pixel screen: (1280 - 318) / 2 = 481 for the default window, plus 1
        // for the left border, gives 482.
        EXPECT_EQ(panel.x, (1280 - 318) / 2 + 1);
    }
    else
    {
        EXPECT_EQ(panel.x, c.x);
        EXPECT_EQ(panel.y, c.y);
    }
    // On screen, whatever was stored.
    EXPECT_GE(panel.x + panel.width, 32);
    EXPECT_LE(panel.x, 1280 - 32);
    EXPECT_LE(panel.y, 1024 - 32);
}

// Broken, empty and zero-size states fall back to the centred default. OffEveryDisplay is pulled
// back to the bottom-right: the window goes to 1280 - 318 = 962 and 1024 - 538 = 486, which puts
// the panel at 963 and 537. A full-screen state opens as an ordinary window at its stored corner
// with the largest panel.
INSTANTIATE_TEST_SUITE_P(
    States, StoredWindowState,
    ::testing::Values(StoredState{"Garbage", "not a window state", -1, 0, 316},
                      StoredState{"Empty", "", -1, 0, 316}, StoredState{"ZeroSize", "10 10 0 0", -1, 0, 316},
                      StoredState{"BeyondTheLimits", "10 20 3000 3000", 11, 20 + 51, 452},
                      StoredState{"BelowTheLimits", "10 20 50 50", 11, 20 + 51, 226},
                      StoredState{"FullScreen", "fs 100 100 318 538", 101, 100 + 51, 452},
                      StoredState{"OffEveryDisplay", "5000 5000 318 538", 1280 - 318 + 1, 1024 - 538 + 51,
                                  316}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(StoredWindowState, APanelCornerAtTheScreenEdgeIsReportedAndCorrected)
{
    Harness h;
    // The panel sits 1 pixel right of and 51 pixels below the window's corner.
    h.writeSettings({{"WindowPosition", "-6 -51 318 538"}});
    auto& app = h.launch();
    ASSERT_TRUE(app.waitForStderr("POS: Korr: "));
    // The panel corner, -6 + 1 = -5 and -51 + 51 = 0, is reported first, and the correction must
    // follow on the very next line.
    EXPECT_NE(app.stderrText().find("POS: -5 0\nPOS: Korr: 0 30\n"), std::string::npos) << app.stderrText();
}
} // namespace
