// The real program draws with the typeface of the framework's own full font search: Liberation Sans
// unpacked into the private HOME's ~/.fonts (not installed for the machine), next to the machine's DejaVu
// Sans, gives the same picture as JUCE_FONT_PATH set empty (the framework's own folders).

#include "Packages.h"
#include "support/ProgramHarness.h"

#include <csignal>
#include <gtest/gtest.h>

using namespace pelk::e2e;

namespace
{
// Whether the picture of the window shows the input's left read-out written (light text on its dark
// field): the panel reads the volumes back a moment after the interface is ready.
bool readOutShown(const juce::File& png)
{
    const auto image = juce::ImageFileFormat::loadFrom(png);
    if (!image.isValid())
        return false;
    const int width = image.getWidth() - Harness::borderLeft - Harness::borderRight;
    const int height = image.getHeight() - Harness::borderTop - Harness::borderBottom;
    // The read-out spans x 0.0774..0.2566 and y 0.6624..0.7083 of the panel.
    const auto area =
        juce::Rectangle<float>(0.0774336f * width, 0.662356f * height, 0.179204f * width, 0.045977f * height)
            .toNearestInt()
            .translated(Harness::borderLeft, Harness::borderTop);
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt(x, y).getBrightness() > 0.7f)
                return true;
    return false;
}

// Starts the program with the extra variables, no stored window state and a fresh journal, waits for the
// panel with the interface's start-up restore over and its read-outs written, and takes its picture; ends
// it before returning.
void picture(Harness& h, const std::map<std::string, std::string>& env, const juce::File& png)
{
    h.settingsFile().deleteFile();
    h.file("journal").deleteFile();
    auto& app = h.launch({}, env);
    ASSERT_TRUE(app.waitForStderr("POS: Korr: ")) << app.stderrText();
    const auto window = h.waitForWindow();
    ASSERT_TRUE(window.has_value());
    ASSERT_TRUE(h.waitForJournal("command 7\n")) << h.journal();
    ASSERT_TRUE(h.waitForMark());
    ASSERT_TRUE(waitUntil([&] { return h.settledScreenshot(*window, png) && readOutShown(png); }));
    app.terminate(SIGTERM);
    EXPECT_EQ(app.waitExit(), 0) << app.stderrText();
}

TEST(ProgramFont, APreferredFamilyInHomeFontsIsTheFrameworksOwnPick)
{
    Harness h({false, "plugged"});
    ASSERT_TRUE(pelktest::unpackDebianPackage("fonts-liberation2", h.file("home/.fonts")));

    const auto narrowed = h.file("shots/narrowed.png");
    const auto frameworks = h.file("shots/frameworks-own-search.png");
    const auto dejaVuOnly = h.file("shots/dejavu-folder-only.png");
    ASSERT_NO_FATAL_FAILURE(picture(h, {{"JUCE_FONT_PATH", ""}}, frameworks));
    ASSERT_NO_FATAL_FAILURE(picture(h, {}, narrowed));
    // What the picture would be with the DejaVu folder alone, so the comparison above can see a typeface.
    ASSERT_NO_FATAL_FAILURE(picture(h, {{"JUCE_FONT_PATH", "/usr/share/fonts/truetype/dejavu"}}, dejaVuOnly));

    const juce::File saved(PELK_SCREENSHOT_DIR);
    saved.createDirectory();
    narrowed.copyFileTo(saved.getChildFile("font-narrowed.png"));
    frameworks.copyFileTo(saved.getChildFile("font-frameworks-own-search.png"));
    dejaVuOnly.copyFileTo(saved.getChildFile("font-dejavu-folder-only.png"));

    const auto same = h.difference(narrowed, frameworks);
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(*same, 0.0);
    const auto other = h.difference(dejaVuOnly, frameworks);
    ASSERT_TRUE(other.has_value());
    EXPECT_GT(*other, 0.0);

    std::printf("differing pixels, DejaVu folder only against the framework's own search: %.0f\n",
                *other * 318 * (486 + Harness::borderTop + 1));
}
} // namespace
