// Bringing a window whole onto a screen: the display that holds most of it, else the main one; shrunk at
// the panel's ratio down to its minimum; a window that fits stays exactly. A zoom takes the largest size
// that is whole on the display holding the window.

#include "WindowOnScreen.h"

#include <gtest/gtest.h>

namespace
{
using Rect = juce::Rectangle<int>;

// One row of a table: a label printed on failure, the window, the displays' user areas, the main
// display's index and the bounds expected back.
struct Case
{
    const char* what;
    Rect window;
    std::vector<Rect> userAreas;
    // Index into userAreas of the display used when the window lies on none.
    size_t mainArea;
    Rect expected;
};

// The main window's border: edges of 1, the title bar and the menu bar (51) at the top.
const juce::BorderSize<int> border{51, 1, 1, 1};

// The panel's limits: 226 x 348 to 452 x 696 at their ratio.
struct PanelLimits : juce::ComponentBoundsConstrainer
{
    PanelLimits()
    {
        // 452 / 696 is the same ratio as 226 / 348, so the largest size is exactly twice the
        // smallest.
        setFixedAspectRatio(226.0 / 348.0);
        setSizeLimits(226, 348, 452, 696);
    }
};

TEST(WindowOnScreen, LiesWhollyOnTheDisplayHoldingMostOfIt)
{
    const PanelLimits limits;
    // Expected windows include the border, 2 across and 52 down: on the 600-high right display the
    // panel gets 548 high and 548 x 226 / 348 rounds to 356 wide, giving 358 x 600; the minimum
    // panel gives 228 x 400; under the lowered area's 450 height the panel gets 398 high and 258
    // wide, giving 260 x 450.
    const Rect left{0, 0, 1920, 1080}, right{1920, 0, 800, 600}, lowered{0, 30, 640, 450};
    const Case cases[] = {
        {"fits: stays exactly", {100, 100, 318, 538}, {left, right}, 0, {100, 100, 318, 538}},
        {"mostly on the right display: moved in there",
         {2500, 100, 318, 538},
         {left, right},
         0,
         {2720 - 318, 62, 318, 538}},
        {"across both, more on the left: onto the left",
         {1700, 100, 318, 538},
         {left, right},
         0,
         {1920 - 318, 100, 318, 538}},
        {"on no display: onto the main one, the second",
         {-3000, -3000, 318, 538},
         {left, right},
         1,
         {1920, 0, 318, 538}},
        {"too tall: shrunk to the height at the ratio, the corner kept",
         {2000, 0, 454, 748},
         {left, right},
         0,
         {2000, 0, 358, 600}},
        {"too tall and over the edge: shrunk and moved in",
         {2500, 200, 454, 748},
         {left, right},
         0,
         {2720 - 358, 0, 358, 600}},
        {"a panel bar takes the top: below it", {10, 0, 318, 538}, {lowered}, 0, {10, 30, 260, 450}},
        {"smaller than the minimum screen: minimum size at the top-left corner",
         {50, 50, 318, 538},
         {{0, 0, 200, 300}},
         0,
         {0, 0, 228, 400}},
        {"no displays: unchanged", {-500, -500, 318, 538}, {}, 0, {-500, -500, 318, 538}},
    };
    // Rectangles are compared as strings so a failure prints both, followed by the case's label.
    for (const auto& c : cases)
        EXPECT_EQ(wholeOnScreen(c.window, c.userAreas, c.mainArea, border, limits).toString(),
                  c.expected.toString())
            << c.what;
}

TEST(WindowOnScreen, ZoomsToTheLargestSizeWholeOnTheDisplayHoldingTheWindow)
{
    const PanelLimits limits;
    // The largest panel, 452 x 696, is a 454 x 748 window; near the bottom of the 1080-high
    // display it moves up to 1080 - 748 = 332, and on 640 x 480 the panel gets 428 high and 278
    // wide, giving 280 x 480.
    const Rect large{0, 0, 1920, 1080}, right{1920, 0, 800, 600}, vga{0, 0, 640, 480}, svga{0, 0, 800, 600},
        lowered{0, 30, 640, 450};
    // Where the window lies on two displays, the display holding most of the window as it is
    // decides, not the one that would hold most of the zoomed window.
    const Case cases[] = {
        {"room for the largest size: at the same corner",
         {100, 100, 318, 538},
         {large},
         0,
         {100, 100, 454, 748}},
        {"near the bottom: the largest size moved up",
         {100, 500, 318, 538},
         {large},
         0,
         {100, 332, 454, 748}},
        {"640 x 480: as high as the screen, at the ratio", {161, 0, 228, 400}, {vga}, 0, {161, 0, 280, 480}},
        {"640 x 480, opened at that size already: unchanged",
         {161, 0, 280, 480},
         {vga},
         0,
         {161, 0, 280, 480}},
        {"640 x 480, at the bottom right: moved in", {400, 80, 228, 400}, {vga}, 0, {360, 0, 280, 480}},
        {"800 x 600: as high as the screen, moved up", {241, 31, 318, 538}, {svga}, 0, {241, 0, 358, 600}},
        {"a panel bar takes the top: below it", {10, 40, 228, 400}, {lowered}, 0, {10, 30, 260, 450}},
        {"larger than its screen already: shrunk onto it", {0, 0, 454, 748}, {vga}, 0, {0, 0, 280, 480}},
        {"smaller than the minimum screen: minimum size at the top-left corner",
         {50, 50, 228, 400},
         {{0, 0, 200, 300}},
         0,
         {0, 0, 228, 400}},
        {"on the small right display", {2000, 0, 318, 538}, {large, right}, 0, {2000, 0, 358, 600}},
        {"mostly on the left display, the largest size would be mostly on the right: on the left",
         {1750, 0, 318, 538},
         {large, right},
         1,
         {1920 - 454, 0, 454, 748}},
        {"on no display: onto the main one", {-3000, 0, 318, 538}, {large, right}, 1, {1920, 0, 358, 600}},
        {"no displays: the largest size at the corner",
         {-500, -500, 318, 538},
         {},
         0,
         {-500, -500, 454, 748}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zoomedOnScreen(c.window, c.userAreas, c.mainArea, border, limits).toString(),
                  c.expected.toString())
            << c.what;
}
} // namespace
