// Where the settings file lives and how it is configured: the folder by the XDG rule, the file name,
// the storage options, a first run that reads every default and writes nothing, and the path the store
// uses as the environment's bytes, UTF-8 or not.

#include "SettingsGuard.h"
#include "SettingsTestSupport.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <pwd.h>
#include <unistd.h>

using namespace settingstest;

namespace
{
enum class Xdg
{
    absolute,
    unset,
    empty,
    relative,
    tilde,
};

struct LocationCase
{
    const char* label;
    Xdg xdg;
};

void PrintTo(const LocationCase& c, std::ostream* os)
{
    *os << c.label;
}

struct SettingsLocation : SettingsFolders, ::testing::WithParamInterface<LocationCase>
{
};

// A window state text as the shell stores it, to have something to write.
constexpr const char* someWindowState = "fs 10 20 316 486";
} // namespace

TEST_P(SettingsLocation, FolderFollowsXdgConfigHomeOnlyWhenItIsAbsolute)
{
    const auto fallback = home.getChildFile(".config").getChildFile("Pelk VOD Panel");
    auto expectedFolder = fallback;

    switch (GetParam().xdg)
    {
        case Xdg::absolute:
            expectedFolder = folder();
            break;
        case Xdg::unset:
            unsetenv("XDG_CONFIG_HOME");
            break;
        case Xdg::empty:
            setenv("XDG_CONFIG_HOME", "", 1);
            break;
        case Xdg::relative:
            setenv("XDG_CONFIG_HOME", "relative/config", 1);
            break;
        case Xdg::tilde:
            setenv("XDG_CONFIG_HOME", "~/elsewhere", 1);
            break;
    }

    const auto options = makeSettingsOptions();
    EXPECT_EQ(options.folderName, expectedFolder.getFullPathName());
    EXPECT_EQ(settingsFolder(), expectedFolder);

    const auto expectedFile = expectedFolder.getChildFile("Pelk VOD Panel.settings");
    EXPECT_EQ(options.getDefaultFile(), expectedFile);

    // A real write through the application-properties object the panel uses lands there, creating the
    // folder.
    {
        juce::ApplicationProperties properties;
        properties.setStorageParameters(options);
        auto* settings = properties.getUserSettings();
        ASSERT_NE(settings, nullptr);
        EXPECT_EQ(settings->getFile(), expectedFile);
        settings->setValue(SettingsKeys::windowPosition, someWindowState);
    }

    EXPECT_TRUE(expectedFile.existsAsFile());
    juce::PropertiesFile reread(expectedFile, options);
    EXPECT_EQ(reread.getValue(SettingsKeys::windowPosition), someWindowState);

    if (GetParam().xdg != Xdg::absolute)
    {
        EXPECT_FALSE(folder().exists()) << "nothing is written under an ignored XDG_CONFIG_HOME";
    }
}

INSTANTIATE_TEST_SUITE_P(Xdg, SettingsLocation,
                         ::testing::Values(LocationCase{"absolute", Xdg::absolute},
                                           LocationCase{"unset", Xdg::unset},
                                           LocationCase{"empty", Xdg::empty},
                                           LocationCase{"relative", Xdg::relative},
                                           LocationCase{"tilde", Xdg::tilde}),
                         [](const auto& c) { return std::string(c.param.label); });

TEST_F(SettingsFolders, OptionsAreTheSettingsTable)
{
    const auto options = makeSettingsOptions();
    EXPECT_EQ(options.applicationName, "Pelk VOD Panel");
    EXPECT_EQ(options.filenameSuffix, ".settings");
    EXPECT_EQ(options.osxLibrarySubFolder, "Application Support");
    EXPECT_FALSE(options.commonToAllUsers);
    EXPECT_FALSE(options.ignoreCaseOfKeyNames);
    EXPECT_FALSE(options.doNotSave);
    EXPECT_EQ(options.millisecondsBeforeSaving, 3000);
    EXPECT_EQ(options.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_EQ(options.processLock, nullptr);
}

TEST_F(SettingsFolders, FirstRunReadsTheDefaultsAndWritesNothing)
{
    {
        juce::ApplicationProperties properties;
        properties.setStorageParameters(makeSettingsOptions());
        auto& settings = *properties.getUserSettings();

        EXPECT_EQ(settings.getValue(SettingsKeys::windowPosition, SettingsDefaults::windowPosition), "");
        EXPECT_EQ(settings.getValue(SettingsKeys::monitoringVol, SettingsDefaults::monitoringVol), "0.0");
        EXPECT_EQ(settings.getValue(SettingsKeys::monitoringHP, SettingsDefaults::monitoringHP), "0");
        EXPECT_EQ(settings.getValue(SettingsKeys::monitoringRecord, SettingsDefaults::monitoringRecord), "1");
        EXPECT_EQ(readLoopbackState(settings), 0);
        EXPECT_EQ(settings.getValue(SettingsKeys::lastPGSettingsFilePath), "");

        EXPECT_FALSE(settings.needsToBeSaved());
        EXPECT_EQ(settings.getAllProperties().size(), 0);
    }

    EXPECT_FALSE(folder().exists()) << "closing unchanged settings creates neither folder nor file";
}

namespace
{
// The file's bytes at a path given as bytes; nothing when it cannot be read.
std::optional<std::string> bytesAt(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct BytePathCase
{
    const char* label;
    const char* xdg;  // under the test's folder when it starts with '/'; nullptr: unset
    const char* home; // the same; nullptr: unset
    // The configuration folder expected, under the test's folder; nullptr: the passwd entry's ~/.config.
    const char* configFolder;
};

void PrintTo(const BytePathCase& c, std::ostream* os)
{
    *os << c.label;
}

struct SettingsBytePath : SettingsFolders, ::testing::WithParamInterface<BytePathCase>
{
    std::string under(const char* path) const
    {
        const std::string text = path;
        return text[0] == '/' ? root.getFullPathName().toStdString() + text : text;
    }

    static std::string passwdHome()
    {
        const auto* entry = ::getpwuid(::getuid());
        return entry != nullptr ? entry->pw_dir : "";
    }
};
} // namespace

// The path is the environment's bytes, UTF-8 or not, and the store reads and saves exactly there: a save
// lands at those bytes and the next store reads it back. A failed save's line names the same bytes.
TEST_P(SettingsBytePath, TheStoreUsesTheEnvironmentsBytes)
{
    const auto& c = GetParam();
    for (const auto& [name, value] : {std::pair{"XDG_CONFIG_HOME", c.xdg}, std::pair{"HOME", c.home}})
    {
        if (value == nullptr)
            environment.unset(name);
        else
            environment.set(name, under(value));
    }

    const auto expected = (c.configFolder != nullptr ? under(c.configFolder) : passwdHome() + "/.config") +
                          "/Pelk VOD Panel/Pelk VOD Panel.settings";
    ASSERT_EQ(settingsFilePath(), expected);
    if (c.configFolder == nullptr)
        return; // the user's own folder is not written to

    // A store on the path whose lines go to `lines`; its changes are saved when it goes.
    const auto store = [](std::vector<std::string>& lines)
    {
        auto made = std::make_unique<SettingsStore>();
        made->setStorageParameters(makeSettingsOptions());
        made->setReporter([&lines](const std::string& line) { lines.push_back(line); });
        return made;
    };

    std::vector<std::string> lines;
    for (const char* value : {"-20.0", "-30.0"})
    {
        auto saving = store(lines);
        auto& settings = *saving->getUserSettings();
        EXPECT_EQ(settings.getValue(SettingsKeys::monitoringVol, "none"),
                  value == std::string("-20.0") ? "none" : "-20.0")
            << "what the previous store saved is read back";
        settings.setValue(SettingsKeys::monitoringVol, value);
    }
    EXPECT_TRUE(lines.empty()) << lines.front();
    const auto stored = bytesAt(expected);
    ASSERT_TRUE(stored.has_value()) << expected;
    EXPECT_EQ(readSettingsDocument(stored->data(), stored->size()).values,
              (SettingsValues{{SettingsKeys::monitoringVol, "-30.0"}}));

    // With a file where the configuration folder would be, a failed save's line names the same bytes.
    const auto configFolder = under(c.configFolder);
    std::filesystem::remove_all(configFolder);
    std::ofstream(configFolder) << "not a folder";
    store(lines)->getUserSettings()->setValue(SettingsKeys::monitoringVol, -40.0);
    EXPECT_EQ(lines, std::vector<std::string>{"Pelk VOD Panel: could not save the settings to \"" + expected +
                                              "\": Not a directory"});
}

INSTANTIATE_TEST_SUITE_P(
    Environments, SettingsBytePath,
    ::testing::Values(BytePathCase{"Xdg", "/config", "/home", "/config"},
                      BytePathCase{"XdgWithTrailingSlashes", "/config//", "/home", "/config"},
                      BytePathCase{"XdgLatin1", "/caf\xe9", "/home", "/caf\xe9"},
                      BytePathCase{"XdgRelativeHomeLatin1", "config", "/h\xe9me", "/h\xe9me/.config"},
                      BytePathCase{"XdgUnsetHomeWithTrailingSlash", nullptr, "/home/", "/home/.config"},
                      BytePathCase{"HomeRelativeIsThePasswdEntrys", nullptr, "home", nullptr},
                      BytePathCase{"HomeUnsetIsThePasswdEntrys", nullptr, nullptr, nullptr}),
    [](const auto& c) { return std::string(c.param.label); });
