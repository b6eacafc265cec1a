#include "WindowOnScreen.h"

#include <cstdint>

namespace
{
using Areas = std::vector<juce::Rectangle<int>>;

std::int64_t area(juce::Rectangle<int> r)
{
    return (std::int64_t) r.getWidth() * r.getHeight();
}

// The user area holding most of the window, else the main one; there is at least one.
juce::Rectangle<int> areaHolding(juce::Rectangle<int> window, const Areas& userAreas, size_t mainArea)
{
    auto screen = userAreas[mainArea < userAreas.size() ? mainArea : 0];
    std::int64_t most = 0;
    for (const auto& candidate : userAreas)
        if (const auto shared = area(candidate.getIntersection(window)); shared > most)
        {
            most = shared;
            screen = candidate;
        }
    return screen;
}

// The largest content at most room wide and high, at most the current size, held at the ratio and never
// below the minimum.
juce::Point<int> shrunkContent(juce::Point<int> content, juce::Point<int> room,
                               const juce::ComponentBoundsConstrainer& limits)
{
    int width = juce::jmin(content.x, room.x);
    int height = juce::jmin(content.y, room.y);
    if (const double ratio = limits.getFixedAspectRatio(); ratio > 0.0)
    {
        width = juce::roundToInt(height * ratio);
        if (width > room.x)
        {
            width = room.x;
            height = juce::jmin(height, juce::roundToInt(width / ratio));
        }
    }
    return {juce::jmax(width, limits.getMinimumWidth()), juce::jmax(height, limits.getMinimumHeight())};
}

// The window moved, and shrunk where needed, to lie wholly in the screen's area; unchanged when it does.
juce::Rectangle<int> wholeIn(juce::Rectangle<int> window, juce::Rectangle<int> screen,
                             juce::BorderSize<int> border, const juce::ComponentBoundsConstrainer& limits)
{
    if (screen.contains(window))
        return window;

    const juce::Point<int> content{window.getWidth() - border.getLeftAndRight(),
                                   window.getHeight() - border.getTopAndBottom()};
    const juce::Point<int> room{screen.getWidth() - border.getLeftAndRight(),
                                screen.getHeight() - border.getTopAndBottom()};
    if (content.x > room.x || content.y > room.y)
    {
        const auto size = shrunkContent(content, room, limits);
        window.setSize(size.x + border.getLeftAndRight(), size.y + border.getTopAndBottom());
    }

    // Moved in; a window larger than the area keeps its top-left corner (and the title bar) in it.
    window.setPosition(
        juce::jmax(screen.getX(), juce::jmin(window.getX(), screen.getRight() - window.getWidth())),
        juce::jmax(screen.getY(), juce::jmin(window.getY(), screen.getBottom() - window.getHeight())));
    return window;
}

// What fit gives for the bounds on the desktop's displays, with the window's content border and limits: its
// constrainer, or its present content size for a window without one.
using Fitting = juce::Rectangle<int> (*)(juce::Rectangle<int>, const Areas&, size_t, juce::BorderSize<int>,
                                         const juce::ComponentBoundsConstrainer&);

juce::Rectangle<int> onDesktop(juce::ResizableWindow& window, juce::Rectangle<int> bounds, Fitting fit)
{
    Areas userAreas;
    size_t mainArea = 0;
    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
    {
        if (display.isMain)
            mainArea = userAreas.size();
        userAreas.push_back(display.userArea);
    }

    const auto border = window.getContentComponentBorder();
    juce::ComponentBoundsConstrainer sizeOnly;
    const auto* limits = window.getConstrainer();
    if (limits == nullptr)
    {
        const auto content = border.subtractedFrom(window.getBounds());
        sizeOnly.setSizeLimits(content.getWidth(), content.getHeight(), content.getWidth(),
                               content.getHeight());
    }
    return fit(bounds, userAreas, mainArea, border, limits != nullptr ? *limits : sizeOnly);
}
} // namespace

juce::Rectangle<int> wholeOnScreen(juce::Rectangle<int> window, const Areas& userAreas, size_t mainArea,
                                   juce::BorderSize<int> border,
                                   const juce::ComponentBoundsConstrainer& limits)
{
    if (userAreas.empty())
        return window;
    return wholeIn(window, areaHolding(window, userAreas, mainArea), border, limits);
}

juce::Rectangle<int> zoomedOnScreen(juce::Rectangle<int> window, const Areas& userAreas, size_t mainArea,
                                    juce::BorderSize<int> border,
                                    const juce::ComponentBoundsConstrainer& limits)
{
    const auto largest = window.withSize(limits.getMaximumWidth() + border.getLeftAndRight(),
                                         limits.getMaximumHeight() + border.getTopAndBottom());
    if (userAreas.empty())
        return largest;
    return wholeIn(largest, areaHolding(window, userAreas, mainArea), border, limits);
}

juce::Rectangle<int> wholeOnDesktop(juce::ResizableWindow& window, juce::Rectangle<int> bounds)
{
    return onDesktop(window, bounds, wholeOnScreen);
}

juce::Rectangle<int> zoomedOnDesktop(juce::ResizableWindow& window)
{
    return onDesktop(window, window.getBounds(), zoomedOnScreen);
}

void keepWholeOnScreen(juce::ResizableWindow& window)
{
    const auto fitted = wholeOnDesktop(window, window.getBounds());
    if (fitted != window.getBounds())
        window.setBounds(fitted);
}
