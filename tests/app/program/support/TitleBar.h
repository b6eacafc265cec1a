#pragma once

// The main window's JUCE-drawn title bar as a user works it: its buttons, measured from the window's right
// edge, and a double click on the bar itself.

#include "ProgramHarness.h"

namespace pelk::e2e::titlebar
{
inline constexpr int maximiseFromRight = 48, closeFromRight = 17, middle = 1 + 13;

inline bool pressMaximise(const Harness& h, const WindowGeometry& window)
{
    return h.click(window.x + window.width - maximiseFromRight, window.y + middle);
}

inline bool pressClose(const Harness& h, const WindowGeometry& window)
{
    return h.click(window.x + window.width - closeFromRight, window.y + middle);
}

// fromLeft pixels from the left end, clear of the buttons at the right. Two double clicks in a row go to
// spots more than 8 pixels apart: at one spot, the first click of the second would be the third of a
// triple click (a double click again) when it comes within the double-click time.
inline bool doubleClick(const Harness& h, const WindowGeometry& window, int fromLeft = 60)
{
    return h.xdo({"mousemove", std::to_string(window.x + fromLeft), std::to_string(window.y + middle),
                  "sleep", "0.05", "click", "--repeat", "2", "--delay", "80", "1"});
}
} // namespace pelk::e2e::titlebar
