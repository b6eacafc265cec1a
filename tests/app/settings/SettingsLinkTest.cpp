// A symbolic link at the settings path is the user's: it is never renamed or replaced. A link to a file not
// made yet is saved through (relative and chained links followed); a link into a folder that is not there,
// or to something that is not a regular file, starts with the defaults and one line, creates nothing, says
// each failed save, and is saved through once it leads somewhere a file can be; an unusable file a link
// leads to is kept aside next to itself. New files are owner-only whatever the umask.

#include "SettingsGuard.h"
#include "SettingsTestSupport.h"
#include "Wait.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace settingstest;

namespace
{
// What a symbolic link holds; empty when the path is no link.
std::string linkText(const juce::File& link)
{
    char text[4096];
    const auto length = ::readlink(link.getFullPathName().toRawUTF8(), text, sizeof(text));
    return length > 0 ? std::string(text, (std::size_t) length) : std::string();
}

mode_t modeOf(const juce::File& file)
{
    struct stat st
    {
    };
    return ::lstat(file.getFullPathName().toRawUTF8(), &st) == 0 ? st.st_mode : 0;
}

// A store on the test's settings path whose lines are collected.
struct Store
{
    std::vector<std::string> lines;
    SettingsStore store;

    Store()
    {
        store.setStorageParameters(makeSettingsOptions());
        store.setReporter([this](const std::string& line) { lines.push_back(line); });
    }

    juce::PropertiesFile& settings() { return *store.getUserSettings(); }
};

struct SettingsLink;

struct LinkCase
{
    const char* label;
    // Makes the link at the settings path (and whatever it leads to), under the test's folder `root`.
    std::function<void(SettingsLink&)> make;
    const char* target; // where the links end, under root
    // Why a save cannot land there, with "<root>" for the test's folder (its links resolved, as lines name
    // the folders a link leads into); empty when it can.
    const char* fault;
    // Makes the place one a save can land in; nullptr when the case has none.
    std::function<void(SettingsLink&)> repair;
};

void PrintTo(const LinkCase& c, std::ostream* os)
{
    *os << c.label;
}

struct SettingsLink : SettingsFolders, ::testing::WithParamInterface<LinkCase>
{
    juce::File at(const char* relative) const { return root.getChildFile(relative); }

    void link(const std::string& text, const juce::File& where) const
    {
        ASSERT_TRUE(where.getParentDirectory().createDirectory());
        ASSERT_EQ(::symlink(text.c_str(), where.getFullPathName().toRawUTF8()), 0) << std::strerror(errno);
    }

    std::string withRoot(std::string text) const
    {
        for (std::size_t at; (at = text.find("<root>")) != std::string::npos;)
            text.replace(at, 6, std::filesystem::canonical(root.getFullPathName().toStdString()).string());
        return text;
    }

    // Every path under the test's folder, links not followed.
    std::set<std::string> entriesUnderRoot() const
    {
        std::set<std::string> entries;
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(root.getFullPathName().toStdString()))
            entries.insert(entry.path().string());
        return entries;
    }

    // The values a file holds, read as the program reads them.
    SettingsValues valuesIn(const juce::File& file) const
    {
        const auto verdict = readSettingsFile(file.getFullPathName().toStdString());
        EXPECT_EQ(verdict.kind, SettingsFileVerdict::Kind::usable) << verdict.fault;
        return verdict.values;
    }
};

const std::string good = settingsDocument({{"MonitoringHP", "1"}}).toStdString();

const LinkCase links[] = {
    {"ToAFileNotMadeYet",
     [](SettingsLink& t)
     {
         ASSERT_TRUE(t.at("dotfiles").createDirectory());
         t.link(t.at("dotfiles/pelk.settings").getFullPathName().toStdString(), t.settingsFile());
     },
     "dotfiles/pelk.settings", "", nullptr},
    {"RelativeToAFileNotMadeYet",
     [](SettingsLink& t)
     {
         ASSERT_TRUE(t.at("dotfiles").createDirectory());
         t.link("../../dotfiles/pelk.settings", t.settingsFile());
     },
     "dotfiles/pelk.settings", "", nullptr},
    {"ChainedRelativeLinksToAFileNotMadeYet",
     [](SettingsLink& t)
     {
         // settings -> ../../links/a -> ../dotfiles/./sub/../pelk.settings, each relative to its own folder.
         ASSERT_TRUE(t.at("dotfiles/sub").createDirectory());
         t.link("../dotfiles/./sub/../pelk.settings", t.at("links/a"));
         t.link("../../links/a", t.settingsFile());
     },
     "dotfiles/pelk.settings", "", nullptr},
    {"IntoAFolderThatIsNotThere",
     [](SettingsLink& t)
     {
         // A disk's mount point, with nothing mounted on it yet.
         ASSERT_TRUE(t.at("media/disk").createDirectory());
         t.link(t.at("media/disk/dotfiles/pelk.settings").getFullPathName().toStdString(), t.settingsFile());
     },
     "media/disk/dotfiles/pelk.settings",
     "the path is a symbolic link into \"<root>/media/disk/dotfiles\", which is not there",
     [](SettingsLink& t) { ASSERT_TRUE(t.at("media/disk/dotfiles").createDirectory()); }},
    {"ThroughARelativeLinkIntoAFolderThatIsNotThere",
     [](SettingsLink& t)
     {
         ASSERT_TRUE(t.at("media").createDirectory());
         t.link("links/../media/disk/dotfiles/pelk.settings", t.at("second"));
         ASSERT_TRUE(t.at("links").createDirectory());
         t.link(t.at("second").getFullPathName().toStdString(), t.settingsFile());
     },
     "media/disk/dotfiles/pelk.settings",
     "the path is a symbolic link into \"<root>/media/disk/dotfiles\", which is not there",
     [](SettingsLink& t) { ASSERT_TRUE(t.at("media/disk/dotfiles").createDirectory()); }},
    {"ToAFolder",
     [](SettingsLink& t)
     {
         ASSERT_TRUE(t.at("dotfiles/pelk.settings").createDirectory());
         t.link(t.at("dotfiles/pelk.settings").getFullPathName().toStdString(), t.settingsFile());
     },
     "dotfiles/pelk.settings", "the path is a symbolic link to a folder",
     [](SettingsLink& t) { ASSERT_TRUE(t.at("dotfiles/pelk.settings").deleteRecursively()); }},
    {"ToANamedPipe",
     [](SettingsLink& t)
     {
         ASSERT_TRUE(t.at("dotfiles").createDirectory());
         ASSERT_EQ(::mkfifo(t.at("dotfiles/pelk.settings").getFullPathName().toRawUTF8(), 0600), 0);
         t.link("../../dotfiles/pelk.settings", t.settingsFile());
     },
     "dotfiles/pelk.settings", "the path is a symbolic link to a named pipe",
     [](SettingsLink& t) { ASSERT_TRUE(t.at("dotfiles/pelk.settings").deleteFile()); }},
    {"InALoop", [](SettingsLink& t) { t.link("Pelk VOD Panel.settings", t.settingsFile()); },
     "config/Pelk VOD Panel/Pelk VOD Panel.settings", "Too many levels of symbolic links", nullptr},
};
} // namespace

// The link stays as it is through every start and save. Where a save can land, the defaults apply without a
// line and the save makes an owner-only file there, read back at the next start. Where it cannot, one line
// at the start says so, nothing is made anywhere, each failed save is said, and the first save after the
// place is made lands through the link.
TEST_P(SettingsLink, IsKeptAndSavedThroughOrTheFailureSaid)
{
    const auto& c = GetParam();
    c.make(*this);
    const auto text = linkText(settingsFile());
    ASSERT_FALSE(text.empty());
    const auto target = at(c.target);
    const auto fault = withRoot(c.fault);
    const auto saidLines =
        fault.empty()
            ? std::vector<std::string>{}
            : std::vector<std::string>{
                  "Pelk VOD Panel: the settings cannot be saved to \"" + settingsPath() + "\" (" + fault +
                      "); the link is left as it is and the defaults apply",
                  "Pelk VOD Panel: could not save the settings to \"" + settingsPath() + "\": " + fault};
    const auto before = entriesUnderRoot();

    {
        Store store;
        EXPECT_EQ(store.settings().getValue("MonitoringHP", "default"), "default");
        store.settings().setValue("MonitoringVol", -20.0);
        if (!fault.empty())
        {
            ASSERT_TRUE(pelktest::pumpUntil([&] { return store.lines.size() == 2; }, 10000));
            EXPECT_EQ(store.lines, saidLines);
            EXPECT_TRUE(store.settings().needsToBeSaved());
            EXPECT_EQ(entriesUnderRoot(), before) << "nothing is made, moved or removed";
            EXPECT_EQ(linkText(settingsFile()), text) << "the link stays";
            if (c.repair == nullptr)
                return;

            c.repair(*this);
            store.settings().setValue("MonitoringVol", -25.0);
            ASSERT_TRUE(pelktest::pumpUntil([&] { return !store.settings().needsToBeSaved(); }, 10000));
        }
        EXPECT_EQ(store.lines, saidLines);
    }
    EXPECT_EQ(linkText(settingsFile()), text) << "the link stays";

    const auto saved = fault.empty() ? "-20.0" : "-25.0";
    EXPECT_EQ(modeOf(target), S_IFREG | 0600);
    EXPECT_EQ(valuesIn(target), (SettingsValues{{"MonitoringVol", saved}}));
    EXPECT_EQ(folder().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1) << "the link alone";

    Store again;
    EXPECT_EQ(again.settings().getValue("MonitoringVol"), saved);
    EXPECT_EQ(again.lines, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Links, SettingsLink, ::testing::ValuesIn(links),
                         [](const auto& c) { return std::string(c.param.label); });

// An unusable file a link leads to is kept aside next to itself and the link stays; the next save makes a
// fresh file where the link leads.
TEST_F(SettingsFolders, AnUnusableFileALinkLeadsToIsKeptAsideNextToIt)
{
    const auto target = root.getChildFile("dotfiles/pelk.settings");
    const auto aside = target.getSiblingFile("pelk.settings.unusable");
    const auto asidePath = std::filesystem::canonical(root.getFullPathName().toStdString()).string() +
                           "/dotfiles/pelk.settings.unusable";
    ASSERT_TRUE(target.getParentDirectory().createDirectory());
    ASSERT_TRUE(target.replaceWithText("<PROPERTIES>"));
    ASSERT_TRUE(folder().createDirectory());
    ASSERT_EQ(::symlink("../../dotfiles/pelk.settings", settingsFile().getFullPathName().toRawUTF8()), 0);

    std::vector<std::string> lines;
    {
        Store store;
        EXPECT_EQ(store.settings().getValue("MonitoringHP", "default"), "default");
        store.settings().setValue("MonitoringVol", -20.0);
        lines = store.lines;
    }
    EXPECT_EQ(lines,
              std::vector<std::string>{"Pelk VOD Panel: the settings file \"" + settingsPath() +
                                       "\" is unusable (not a settings document); it was kept as \"" +
                                       aside.getFullPathName().toStdString() + "\" and the defaults apply"});
    EXPECT_EQ(linkText(settingsFile()), "../../dotfiles/pelk.settings");
    EXPECT_EQ(aside.loadFileAsString(), "<PROPERTIES>");
    EXPECT_EQ(readSettingsFile(target.getFullPathName().toStdString()).values,
              (SettingsValues{{"MonitoringVol", "-20.0"}}));
    EXPECT_EQ(folder().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1) << "the link alone";
}

// A new settings file is owner-only whatever the umask; a file that is there keeps its bits (SettingsModes).
TEST_F(SettingsFolders, ANewFileIsOwnerOnlyWhateverTheUmask)
{
    struct ScopedUmask
    {
        mode_t previous = ::umask(0);
        ~ScopedUmask() { ::umask(previous); }
    } noMask;

    {
        Store store;
        store.settings().setValue("MonitoringVol", -20.0);
    }
    EXPECT_EQ(modeOf(settingsFile()), S_IFREG | 0600);
    EXPECT_EQ(modeOf(folder()), S_IFDIR | 0777) << "a new folder has the umask's default bits";
}
