// Keeps a top-level window whole on a screen.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// The window's bounds moved, and shrunk where needed, to lie wholly in the user area of the display that
// holds most of it, or of the main display (mainArea, an index into userAreas) when none holds any of it.
// The content (the window less its border) shrinks within the constrainer's limits and at its ratio, never
// below the minimum size; a window that is still too large then keeps its top-left corner in the area. A
// window that already lies wholly in that area is returned unchanged, as is any window when there are no
// displays.
juce::Rectangle<int> wholeOnScreen(juce::Rectangle<int> window,
                                   const std::vector<juce::Rectangle<int>>& userAreas, size_t mainArea,
                                   juce::BorderSize<int> border,
                                   const juce::ComponentBoundsConstrainer& limits);

// The window's bounds zoomed: the constrainer's largest content at the window's top-left corner, made whole
// as wholeOnScreen makes a window, on the display that holds most of the window as it is now (or the main
// one). The largest size where it fits there; on a smaller screen the largest that fits, at the ratio.
juce::Rectangle<int> zoomedOnScreen(juce::Rectangle<int> window,
                                    const std::vector<juce::Rectangle<int>>& userAreas, size_t mainArea,
                                    juce::BorderSize<int> border,
                                    const juce::ComponentBoundsConstrainer& limits);

// wholeOnScreen for the given bounds of the window, and zoomedOnScreen for the window, on the desktop's
// displays, with the window's content border and its constrainer (a window without one keeps its size).
juce::Rectangle<int> wholeOnDesktop(juce::ResizableWindow& window, juce::Rectangle<int> bounds);
juce::Rectangle<int> zoomedOnDesktop(juce::ResizableWindow& window);

// Moves (and shrinks) a window on the desktop as wholeOnDesktop gives for its bounds.
void keepWholeOnScreen(juce::ResizableWindow& window);
