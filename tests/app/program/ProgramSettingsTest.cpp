// The real program with whatever lies at its settings path: a file that would crash, stall or block the
// start, a pipe, a folder. Each time the program starts, restores the defaults, ends with status 0 and
// leaves a well-formed settings file, and what was there is kept aside with one line on standard error. A
// symbolic link there stays: a link to a good file is used and written through, a link to a file not made
// yet is saved through, and a link that cannot be saved through says so and is saved through once it can.
// A folder name that is not UTF-8 is used as its bytes. A save never makes a file readable by more users
// than the one it replaces. A save into a full or read-only folder leaves the old file whole and says so.
// A file the program accepts, at its limits or as an older version wrote it, is accepted again after every
// save at quit.

#include "SettingsDocument.h"
#include "SmallFileSystem.h"
#include "support/ProgramHarness.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace pelk::e2e;

namespace
{
// Device ready with the default switch states: headphone monitoring off (5), record monitoring on (7).
const std::string defaultRestore =
    "usb 55 0\nusb aa 0\nusb 05 0\ncommand 5\nusb 55 0\nusb aa 0\nusb 07 0\ncommand 7\n";

juce::MemoryBlock bytesOf(const juce::String& text)
{
    return juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8());
}

// A document as the program writes it, with the values that would show if it were read.
juce::String goodDocument()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n"
           "  <VALUE name=\"WindowPosition\" val=\"300 200 318 538\"/>\n"
           "  <VALUE name=\"MonitoringHP\" val=\"1\"/>\n"
           "  <VALUE name=\"MonitoringRecord\" val=\"0\"/>\n"
           "</PROPERTIES>\n";
}

juce::String nested(const juce::String& open, const juce::String& close, int depth)
{
    return juce::String::repeatedString(open, depth) + juce::String::repeatedString(close, depth);
}

juce::String deepInRoot(int depth)
{
    return "<PROPERTIES>" + nested("<a>", "</a>", depth) + "</PROPERTIES>";
}

juce::String deepInValue(int depth)
{
    return "<PROPERTIES><VALUE name=\"MonitoringHP\">" + nested("<a>", "</a>", depth) +
           "</VALUE><VALUE name=\"MonitoringRecord\" val=\"0\"/></PROPERTIES>";
}

// Markup inside the value's text, which an earlier version parsed when it saved.
juce::String deepInValueText(int depth)
{
    return "<PROPERTIES><VALUE name=\"x\" val=\"" + nested("&lt;a&gt;", "&lt;/a&gt;", depth) +
           "\"/><VALUE name=\"MonitoringHP\" val=\"1\"/></PROPERTIES>";
}

juce::String thenDeep(const juce::String& start, int depth)
{
    return start + juce::String::repeatedString("<a>", depth);
}

juce::String manyKeys(int count)
{
    juce::MemoryOutputStream text;
    text << "<PROPERTIES>";
    for (int i = 0; i < count; ++i)
        text << "<VALUE name=\"k" << i << "\" val=\"" << i << "\"/>";
    text << "<VALUE name=\"MonitoringHP\" val=\"1\"/></PROPERTIES>";
    return text.toString();
}

// Writes the text's bytes as they are (no line-ending conversion), creating the folder.
bool plant(const juce::File& file, const juce::String& text)
{
    return file.getParentDirectory().createDirectory() &&
           file.replaceWithData(text.toRawUTF8(), text.getNumBytesAsUTF8());
}

juce::MemoryBlock withByte(const juce::String& text, int at, char byte)
{
    auto block = bytesOf(text);
    block[(size_t) at] = byte;
    return block;
}

juce::MemoryBlock utf16(const juce::String& text)
{
    juce::MemoryOutputStream out;
    out.writeByte((char) 0xff);
    out.writeByte((char) 0xfe);
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
        out.writeShort((short) *p);
    return out.getMemoryBlock();
}

juce::MemoryBlock cut(const juce::String& text, int length)
{
    return juce::MemoryBlock(text.toRawUTF8(), (size_t) length);
}

// The lines about the settings file on the program's standard error.
juce::StringArray settingsLines(const Process& app)
{
    juce::StringArray lines;
    for (const auto& line : juce::StringArray::fromLines(juce::String(app.stderrText())))
        if (line.startsWith("Pelk VOD Panel: the settings") ||
            line.startsWith("Pelk VOD Panel: could not save"))
            lines.add(line);
    return lines;
}

// Starts the program, waits for its window and ends it: status 0 and no line about the settings.
void startAndQuitQuietly(Harness& h)
{
    auto& app = h.launch();
    ASSERT_TRUE(h.waitForWindow().has_value()) << app.stderrText();
    app.terminate(SIGTERM);
    EXPECT_EQ(app.waitExit(), 0) << app.stderrText();
    EXPECT_TRUE(settingsLines(app).isEmpty()) << app.stderrText();
}

enum class Kind
{
    file,
    pipe,
    folder,
};

struct BadPathCase
{
    const char* label;
    Kind kind;
    std::function<juce::MemoryBlock()> bytes; // a file's bytes or a folder's content
    const char* fault;                        // the reason the line gives
};

void PrintTo(const BadPathCase& c, std::ostream* os)
{
    *os << c.label;
}

const int goodLength = (int) goodDocument().getNumBytesAsUTF8();

const BadPathCase badPaths[] = {
    {"DeepInTheRoot17", Kind::file, [] { return bytesOf(deepInRoot(16)); }, "nested deeper than 16 levels"},
    {"DeepInTheRoot10000", Kind::file, [] { return bytesOf(deepInRoot(10000)); }, "nested deeper"},
    {"DeepInTheRoot30000", Kind::file, [] { return bytesOf(deepInRoot(30000)); }, "nested deeper"},
    {"DeepAndUnclosed80000", Kind::file,
     [] { return bytesOf("<PROPERTIES>" + juce::String::repeatedString("<a>", 80000)); }, "nested deeper"},
    {"DeepInTheRoot2Million", Kind::file, [] { return bytesOf(deepInRoot(2000000)); }, "larger than 512 KiB"},
    {"DeepInAValue15", Kind::file, [] { return bytesOf(deepInValue(15)); }, "nested deeper than 16 levels"},
    {"DeepInAValue30000", Kind::file, [] { return bytesOf(deepInValue(30000)); }, "nested deeper"},
    {"DeepInAValuesText12000", Kind::file, [] { return bytesOf(deepInValueText(12000)); },
     "a value longer than"},
    {"DeepInAValue1Million", Kind::file, [] { return bytesOf(deepInValue(1000000)); }, "larger than 512 KiB"},
    {"FarTooLarge", Kind::file,
     []
     {
         return bytesOf("<PROPERTIES><VALUE name=\"huge\" val=\"" +
                        juce::String::repeatedString("x", 10 << 20) +
                        "\"/><VALUE name=\"MonitoringHP\" val=\"1\"/></PROPERTIES>");
     },
     "larger than 512 KiB"},
    {"ManyKeys5000", Kind::file, [] { return bytesOf(manyKeys(5000)); }, "more than 1000 keys"},
    {"ManyKeys100000", Kind::file, [] { return bytesOf(manyKeys(100000)); }, "larger than 512 KiB"},
    // Markup that two readers could end differently, then 30,000 levels (or 80,000 inside a value).
    {"StrayDoubleQuoteInATag", Kind::file, [] { return bytesOf(thenDeep("<PROPERTIES><x \"", 30000)); },
     "not a settings document"},
    {"StraySingleQuoteInATag", Kind::file, [] { return bytesOf(thenDeep("<PROPERTIES><x '", 30000)); },
     "not a settings document"},
    {"AttributeBeforeAStrayQuote", Kind::file,
     [] { return bytesOf(thenDeep("<PROPERTIES><x y=\"1\" \"", 30000)); }, "not a settings document"},
    {"UnquotedAttribute", Kind::file, [] { return bytesOf(thenDeep("<PROPERTIES><x y=1>", 30000)); },
     "not a settings document"},
    {"TagLeftOpen", Kind::file, [] { return bytesOf(thenDeep("<PROPERTIES><x ", 30000)); },
     "not a settings document"},
    {"UnclosedComment", Kind::file, [] { return bytesOf(thenDeep("<PROPERTIES><!--", 30000)); },
     "not a settings document"},
    {"UnclosedProcessingInstruction", Kind::file, [] { return bytesOf(thenDeep("<PROPERTIES><?x ", 30000)); },
     "not a settings document"},
    {"UnclosedCdata", Kind::file,
     [] { return bytesOf(thenDeep("<PROPERTIES><VALUE name=\"v\"><![CDATA[", 30000)); },
     "not a settings document"},
    {"DeepMarkupInASingleQuotedValue", Kind::file,
     []
     { return bytesOf(thenDeep("<PROPERTIES><VALUE name=\"v\" val='<y><x \"", 80000) + "'/></PROPERTIES>"); },
     "not a settings document"},
    {"DeepMarkupInADoubleQuotedValue", Kind::file,
     [] {
         return bytesOf(thenDeep("<PROPERTIES><VALUE name=\"v\" val=\"<y><x '", 80000) + "\"/></PROPERTIES>");
     },
     "not a settings document"},
    {"DeepEscapedMarkupInAValue", Kind::file,
     []
     {
         return bytesOf("<PROPERTIES><VALUE name=\"v\" val=\"" +
                        juce::String::repeatedString("&lt;a&gt;", 30000) + "\"/></PROPERTIES>");
     },
     "a value longer than"},
    {"NulByte", Kind::file, [] { return withByte(goodDocument(), goodLength / 2, 0); }, "NUL bytes"},
    {"Latin1", Kind::file, [] { return withByte(goodDocument(), goodLength / 2, (char) 0xe9); }, "not UTF-8"},
    {"Utf16", Kind::file, [] { return utf16(goodDocument()); }, "NUL bytes"},
    {"EntityExpansion", Kind::file,
     []
     {
         return bytesOf(
             "<?xml version=\"1.0\"?><!DOCTYPE PROPERTIES [<!ENTITY a \"aaaaaaaaaa\">"
             "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
             "<PROPERTIES><VALUE name=\"x\" val=\"&c;\"/></PROPERTIES>");
     },
     "a document type declaration"},
    {"CutInTheHeader", Kind::file, [] { return cut(goodDocument(), 12); }, "not a settings document"},
    {"CutInAValue", Kind::file, [] { return cut(goodDocument(), goodLength / 2); },
     "not a settings document"},
    {"CutInTheLastValue", Kind::file, [] { return cut(goodDocument(), goodLength - 17); },
     "not a settings document"},
    {"NamedPipe", Kind::pipe, nullptr, "a named pipe"},
    {"Folder", Kind::folder, [] { return bytesOf(goodDocument()); }, "a folder"},
};

struct ProgramBadSettings : ::testing::TestWithParam<BadPathCase>
{
    Harness h{{false, "plugged"}};
    juce::File path = h.settingsFile();
    juce::File aside = path.getSiblingFile("Pelk VOD Panel.settings.unusable");

    void SetUp() override
    {
        const auto& c = GetParam();
        ASSERT_TRUE(path.getParentDirectory().createDirectory());
        const auto raw = path.getFullPathName().toStdString();
        switch (c.kind)
        {
            case Kind::file:
            {
                const auto block = c.bytes();
                ASSERT_TRUE(path.replaceWithData(block.getData(), block.getSize()));
                break;
            }
            case Kind::pipe:
                ASSERT_EQ(::mkfifo(raw.c_str(), 0644), 0);
                break;
            case Kind::folder:
                ASSERT_TRUE(path.createDirectory());
                ASSERT_TRUE(plant(path.getChildFile("inside"), c.bytes().toString()));
                break;
        }
    }

    // What was at the path, now at the aside path, unchanged.
    void expectKeptAside() const
    {
        const auto& c = GetParam();
        struct stat st
        {
        };
        ASSERT_EQ(::lstat(aside.getFullPathName().toRawUTF8(), &st), 0) << "nothing kept aside";
        switch (c.kind)
        {
            case Kind::file:
            {
                juce::MemoryBlock kept;
                ASSERT_TRUE(aside.loadFileAsData(kept));
                EXPECT_TRUE(kept == c.bytes()) << "the kept file is the original";
                break;
            }
            case Kind::pipe:
                EXPECT_TRUE(S_ISFIFO(st.st_mode));
                break;
            case Kind::folder:
                EXPECT_TRUE(S_ISDIR(st.st_mode));
                EXPECT_EQ(aside.getChildFile("inside").loadFileAsString(), c.bytes().toString());
                break;
        }
    }
};
} // namespace

TEST_P(ProgramBadSettings, StartsWithTheDefaultsKeepsTheFileAsideAndSavesAFreshOne)
{
    auto& app = h.launch();
    ASSERT_TRUE(app.waitForStderr("POS: Korr: ")) << app.stderrText();
    ASSERT_TRUE(h.waitForWindow().has_value());

    // Device ready restores the default switch states.
    ASSERT_TRUE(h.waitForJournal("command 7\n")) << h.journal();
    const auto journal = h.journal();
    ASSERT_GE(journal.size(), defaultRestore.size());
    EXPECT_EQ(journal.substr(journal.size() - defaultRestore.size()), defaultRestore) << journal;

    app.terminate(SIGTERM);
    EXPECT_EQ(app.waitExit(), 0) << app.stderrText();

    // One line names both files and the reason.
    const auto reported = settingsLines(app);
    ASSERT_EQ(reported.size(), 1) << app.stderrText();
    const auto start = "Pelk VOD Panel: the settings file \"" + path.getFullPathName() + "\" is unusable (";
    EXPECT_TRUE(reported[0].startsWith(start + GetParam().fault)) << reported[0];
    EXPECT_TRUE(
        reported[0].endsWith("); it was kept as \"" + aside.getFullPathName() + "\" and the defaults apply"))
        << reported[0];

    expectKeptAside();

    // A fresh, well-formed file in its place with what this run stored.
    struct stat st
    {
    };
    ASSERT_EQ(::lstat(path.getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    const auto xml = juce::parseXML(path);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "PROPERTIES");
    EXPECT_EQ(h.setting("MonitoringHP"), "0");
    EXPECT_EQ(h.setting("MonitoringRecord"), "1");
    EXPECT_TRUE(h.setting("WindowPosition").isNotEmpty());

    // The next start reads the saved file: no line, nothing crashes, and its save at quit is read again.
    for (int run = 0; run < 2; ++run)
        ASSERT_NO_FATAL_FAILURE(startAndQuitQuietly(h)) << "run " << run;
    EXPECT_EQ(h.setting("MonitoringRecord"), "1");
}

INSTANTIATE_TEST_SUITE_P(Paths, ProgramBadSettings, ::testing::ValuesIn(badPaths),
                         [](const auto& c) { return std::string(c.param.label); });

namespace
{
struct UsableCase
{
    const char* label;
    std::function<std::string()> bytes;
};

void PrintTo(const UsableCase& c, std::ostream* os)
{
    *os << c.label;
}

std::string repeated(const std::string& text, std::size_t times)
{
    std::string s;
    for (std::size_t i = 0; i < times; ++i)
        s += text;
    return s;
}

// Keys and values at every limit: the most foreign keys and text, each byte one that grows six-fold when
// written, and a markup value as an older version stored it.
std::string atTheLimits()
{
    const SettingsLimits limits;
    std::string doc = "<PROPERTIES><VALUE name=\"markup\"><A b='1'><C/></A></VALUE>";
    std::size_t text = std::strlen("markup") + std::strlen("<A b=\"1\"><C/></A>");
    for (int i = 1; i < limits.maxKeys; ++i)
    {
        const auto name = "k" + std::to_string(i);
        const auto length =
            std::min(limits.maxValueBytes, (limits.maxTextBytes - text) / (std::size_t)(limits.maxKeys - i)) -
            name.size();
        doc += "<VALUE name=\"" + name + "\" val=\"" + repeated("&quot;", length) + "\"/>";
        text += name.size() + length;
    }
    return doc + "<VALUE name=\"MonitoringHP\" val=\"1\"/></PROPERTIES>";
}

const UsableCase usableFiles[] = {
    {"AllLimitsAtOnce", atTheLimits},
    {"ValueThatGrowsWhenWritten",
     [] { return "<PROPERTIES><VALUE name=\"x\" val=\"" + repeated("&gt;", 16384) + "\"/></PROPERTIES>"; }},
    {"MarkupValueOfAnOlderVersion",
     []
     {
         return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PROPERTIES>\r\n"
                            "  <VALUE name=\"routing\">\r\n    <ROUTING a=\"1\">\r\n      <IN n=\"1\"/>\r\n"
                            "    </ROUTING>\r\n  </VALUE>\r\n  <VALUE name=\"MonitoringHP\" val=\"1\"/>\r\n"
                            "</PROPERTIES>\r\n");
     }},
};

struct ProgramUsableSettings : ::testing::TestWithParam<UsableCase>
{
    Harness h{{false, "plugged"}};
};

// The keys of a settings file other than those the program writes, with their values.
SettingsValues valuesIn(const juce::File& file)
{
    juce::MemoryBlock bytes;
    EXPECT_TRUE(file.loadFileAsData(bytes));
    const auto read = readSettingsDocument(bytes.getData(), bytes.getSize());
    EXPECT_EQ(read.fault, "");
    SettingsValues foreign;
    for (const auto& [key, value] : read.values)
        if (std::find(std::begin(writtenSettingsKeys), std::end(writtenSettingsKeys), key) ==
            std::end(writtenSettingsKeys))
            foreign.emplace_back(key, value);
    return foreign;
}
} // namespace

// The keys whose values differ or that only one side holds, named; empty when both hold the same.
std::string differences(const SettingsValues& got, const SettingsValues& expected)
{
    std::map<std::string, std::string> left(got.begin(), got.end()), right(expected.begin(), expected.end());
    std::string found;
    for (const auto& [key, value] : left)
        if (right.count(key) == 0 || right[key] != value)
            found += key + " ";
    for (const auto& [key, value] : right)
        if (left.count(key) == 0)
            found += "(missing " + key + ") ";
    return found;
}

// A file the program accepts is accepted again after every save at quit, with the same keys and values.
TEST_P(ProgramUsableSettings, IsReadAgainAfterEverySave)
{
    const auto bytes = GetParam().bytes();
    ASSERT_TRUE(h.settingsFile().getParentDirectory().createDirectory());
    ASSERT_TRUE(h.settingsFile().replaceWithData(bytes.data(), bytes.size()));
    const auto original = valuesIn(h.settingsFile());

    for (int run = 0; run < 3; ++run)
    {
        ASSERT_NO_FATAL_FAILURE(startAndQuitQuietly(h)) << "run " << run;
        EXPECT_TRUE(h.setting("WindowPosition").isNotEmpty()) << "saved at quit, run " << run;
        EXPECT_EQ(differences(valuesIn(h.settingsFile()), original), "") << "run " << run;
    }
    EXPECT_FALSE(h.settingsFile().getSiblingFile("Pelk VOD Panel.settings.unusable").exists());
}

INSTANTIATE_TEST_SUITE_P(Files, ProgramUsableSettings, ::testing::ValuesIn(usableFiles),
                         [](const auto& c) { return std::string(c.param.label); });

// A link to a good file elsewhere: the program reads it and its saves go through the link to that file.
TEST(ProgramSettingsLink, ALinkToAGoodFileIsReadAndWrittenThrough)
{
    Harness h{{false, "absent"}};
    const auto path = h.settingsFile();
    const auto target = h.file("elsewhere/settings.xml");
    ASSERT_TRUE(target.getParentDirectory().createDirectory());
    ASSERT_TRUE(plant(target, goodDocument()));
    ASSERT_TRUE(path.getParentDirectory().createDirectory());
    ASSERT_EQ(::symlink(target.getFullPathName().toRawUTF8(), path.getFullPathName().toRawUTF8()), 0);

    auto& app = h.launch();
    const auto window = h.waitForWindow();
    ASSERT_TRUE(window.has_value());
    ASSERT_TRUE(waitUntil([&] { return h.geometry(*window).value().x == 300; }))
        << "the stored position is used";
    ASSERT_TRUE(h.xdo({"windowmove", std::to_string(*window), "320", "210"}));
    ASSERT_TRUE(waitUntil([&] { return h.geometry(*window).value().x == 320; }));

    app.terminate(SIGTERM);
    EXPECT_EQ(app.waitExit(), 0) << app.stderrText();
    EXPECT_TRUE(settingsLines(app).isEmpty()) << app.stderrText();

    EXPECT_TRUE(path.isSymbolicLink()) << "the link stays";
    EXPECT_FALSE(path.getSiblingFile("Pelk VOD Panel.settings.unusable").exists());
    const auto stored = juce::parseXML(target);
    ASSERT_NE(stored, nullptr);
    EXPECT_TRUE(h.setting("WindowPosition").startsWith("320 210 318 ")) << target.loadFileAsString();
    EXPECT_EQ(h.setting("MonitoringHP"), "1");
}

namespace
{
// What a symbolic link holds; empty when the path is no link.
std::string linkText(const juce::File& link)
{
    char text[4096];
    const auto length = ::readlink(link.getFullPathName().toRawUTF8(), text, sizeof(text));
    return length > 0 ? std::string(text, (std::size_t) length) : std::string();
}

mode_t modeOf(const std::string& path)
{
    struct stat st
    {
    };
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// The bytes of a file named by bytes; empty when it cannot be read.
std::string bytesAt(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A value of the settings document at a path named by bytes.
juce::String settingAt(const std::string& path, const char* key)
{
    const auto bytes = bytesAt(path);
    for (const auto& [name, value] : readSettingsDocument(bytes.data(), bytes.size()).values)
        if (name == key)
            return juce::String::fromUTF8(value.data(), (int) value.size());
    return {};
}

// Moves the window and waits until it is there.
void moveWindow(Harness& h, unsigned long window, int x, int y)
{
    ASSERT_TRUE(h.xdo({"windowmove", std::to_string(window), std::to_string(x), std::to_string(y)}));
    ASSERT_TRUE(waitUntil([&] { return h.geometry(window).value().x == x; }));
}

struct ProgramLinkCase
{
    const char* label;
    const char* link;   // the link's text; "<sandbox>" stands for the sandbox folder
    const char* made;   // a folder made before the start, in the sandbox
    const char* target; // where the link leads, in the sandbox
    // Why a save cannot land there ("<sandbox>" as above, its links resolved); empty when it can.
    const char* fault;
    const char* madeLater; // a folder made after a run whose save failed; nullptr: none
};

void PrintTo(const ProgramLinkCase& c, std::ostream* os)
{
    *os << c.label;
}

struct ProgramSettingsLinks : ::testing::TestWithParam<ProgramLinkCase>
{
    Harness h{{false, "absent"}};
    std::string sandbox = h.file("").getFullPathName().toStdString();

    std::string withSandbox(std::string text, const std::string& folder) const
    {
        for (std::size_t at; (at = text.find("<sandbox>")) != std::string::npos;)
            text.replace(at, 9, folder);
        return text;
    }
};

const ProgramLinkCase programLinks[] = {
    {"ToAFileNotMadeYet", "../../dotfiles/Pelk VOD Panel.settings", "dotfiles",
     "dotfiles/Pelk VOD Panel.settings", "", nullptr},
    {"IntoAFolderThatIsNotThere", "<sandbox>/media/disk/dotfiles/pelk.settings", "media/disk",
     "media/disk/dotfiles/pelk.settings",
     "the path is a symbolic link into \"<sandbox>/media/disk/dotfiles\", which is not there",
     "media/disk/dotfiles"},
    {"ToAFolder", "<sandbox>/dotfiles", "dotfiles", "dotfiles", "the path is a symbolic link to a folder",
     nullptr},
};
} // namespace

// The link stays whatever it leads to. A link to a file not made yet is saved through, without a line. One
// that cannot be saved through says so at the start and at the failed save, makes nothing (no folder under
// a mount point with nothing mounted yet), and once the folder it leads into is made, the next run's save
// lands through it.
TEST_P(ProgramSettingsLinks, AreKeptAndSavedThroughOrTheFailureSaid)
{
    const auto& c = GetParam();
    const auto path = h.settingsFile();
    const auto target = h.file(c.target).getFullPathName().toStdString();
    ASSERT_TRUE(h.file(c.made).createDirectory());
    ASSERT_TRUE(path.getParentDirectory().createDirectory());
    const auto link = withSandbox(c.link, sandbox);
    ASSERT_EQ(::symlink(link.c_str(), path.getFullPathName().toRawUTF8()), 0);

    const auto fault = withSandbox(c.fault, std::filesystem::canonical(sandbox).string());
    const auto pathText = path.getFullPathName().toStdString();
    const auto startLine = "Pelk VOD Panel: the settings cannot be saved to \"" + pathText + "\" (" + fault +
                           "); the link is left as it is and the defaults apply";
    const auto failedLine = "Pelk VOD Panel: could not save the settings to \"" + pathText + "\": " + fault;

    // A run that moves the window, which closing saves, with the lines it prints about the settings.
    const auto run = [&](int x)
    {
        auto& app = h.launch();
        const auto window = h.waitForWindow();
        EXPECT_TRUE(window.has_value()) << app.stderrText();
        if (window.has_value())
            moveWindow(h, *window, x, 210);
        app.terminate(SIGTERM);
        EXPECT_EQ(app.waitExit(), 0) << app.stderrText();
        return settingsLines(app).joinIntoString("\n").toStdString();
    };

    if (fault.empty())
        EXPECT_EQ(run(320), "");
    else
        EXPECT_EQ(run(320), startLine + "\n" + failedLine);
    int x = 320;

    if (c.madeLater != nullptr)
    {
        // Nothing was made under the mount point; once the folder is there, the next save lands through the
        // link.
        EXPECT_EQ(h.file(c.made).getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
        EXPECT_EQ(linkText(path), link) << "the link stays";
        ASSERT_TRUE(h.file(c.madeLater).createDirectory());
        EXPECT_EQ(run(x = 340), "");
    }

    EXPECT_EQ(linkText(path), link) << "the link stays";
    EXPECT_EQ(path.getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1)
        << "the link alone, nothing kept aside";
    if (fault.empty() || c.madeLater != nullptr)
    {
        EXPECT_EQ(modeOf(target), S_IFREG | 0600);
        EXPECT_TRUE(settingAt(target, "WindowPosition").startsWith(juce::String(x) + " ")) << bytesAt(target);
    }
    else
    {
        EXPECT_TRUE(S_ISDIR(modeOf(target)));
        EXPECT_EQ(h.file(c.target).getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Links, ProgramSettingsLinks, ::testing::ValuesIn(programLinks),
                         [](const auto& c) { return std::string(c.param.label); });

// A configuration folder whose name is not UTF-8 (a Latin-1 name) is used as its bytes: the settings are
// saved there, and the next start reads them back.
TEST(ProgramSettingsPath, AFolderNameThatIsNotUtf8IsUsedAsItsBytes)
{
    Harness h{{false, "absent"}};
    const auto config = h.file("").getFullPathName().toStdString() + "/caf\xe9";
    const std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", config}};
    const auto path = config + "/Pelk VOD Panel/Pelk VOD Panel.settings";

    {
        auto& app = h.launch({}, env);
        const auto window = h.waitForWindow();
        ASSERT_TRUE(window.has_value()) << app.stderrText();
        ASSERT_NO_FATAL_FAILURE(moveWindow(h, *window, 320, 210));
        app.terminate(SIGTERM);
        EXPECT_EQ(app.waitExit(), 0) << app.stderrText();
        EXPECT_TRUE(settingsLines(app).isEmpty()) << app.stderrText();
    }
    EXPECT_TRUE(settingAt(path, "WindowPosition").startsWith("320 210 ")) << bytesAt(path);

    auto& app = h.launch({}, env);
    const auto window = h.waitForWindow();
    ASSERT_TRUE(window.has_value()) << app.stderrText();
    EXPECT_TRUE(waitUntil([&] { return h.geometry(*window).value().x == 320; }))
        << "the stored position is used";
    app.terminate(SIGTERM);
    EXPECT_EQ(app.waitExit(), 0) << app.stderrText();
    EXPECT_TRUE(settingsLines(app).isEmpty()) << app.stderrText();
}

namespace
{
// The permission bits every file in a folder had from its creation on, from a system-call trace of the
// program (strace -ff, one file per thread): each file created there (open, openat or creat with the
// bits it was created with, which are the bits it got, the umask being 0) and each chmod of such a file.
// Lines "<bits> <what>".
// One traced call: "name(arguments) = result".
struct TracedCall
{
    std::string name, firstArgument, path, mode, result;
    bool creates = false;
};

std::optional<TracedCall> tracedCall(const std::string& line)
{
    const auto open = line.find('(');
    const auto end = line.rfind(") = ");
    if (open == std::string::npos || end == std::string::npos || end < open)
        return std::nullopt;
    TracedCall call;
    call.name = line.substr(0, open);
    const auto arguments = line.substr(open + 1, end - open - 1);
    call.result = line.substr(end + 4, line.find(' ', end + 4) - (end + 4));
    call.firstArgument = arguments.substr(0, arguments.find(','));
    if (const auto quote = arguments.find('"'); quote != std::string::npos)
        call.path = arguments.substr(quote + 1, arguments.find('"', quote + 1) - quote - 1);
    call.creates = arguments.find("O_CREAT") != std::string::npos;
    // The bits are the last argument, in octal.
    const auto comma = arguments.rfind(", ");
    const auto last = comma == std::string::npos ? arguments : arguments.substr(comma + 2);
    if (!last.empty() && last[0] == '0' && last.find_first_not_of("01234567") == std::string::npos)
        call.mode = last;
    return call;
}

std::vector<std::pair<mode_t, std::string>> modesInTrace(const juce::File& traceFolder,
                                                         const std::string& folder)
{
    std::vector<std::pair<mode_t, std::string>> modes;
    const auto inFolder = [&](const std::string& path) { return path.rfind(folder + "/", 0) == 0; };
    const auto bits = [](const std::string& octal) { return (mode_t) std::stoul(octal, nullptr, 8); };
    for (const auto& file : traceFolder.findChildFiles(juce::File::findFiles, false))
    {
        std::map<std::string, std::string> open; // descriptor -> path, for the files in the folder
        std::ifstream in(file.getFullPathName().toStdString());
        for (std::string line; std::getline(in, line);)
        {
            const auto call = tracedCall(line);
            if (!call.has_value())
                continue;
            const bool opening = (call->name == "open" || call->name == "openat") && call->creates;
            if ((opening || call->name == "creat") && !call->mode.empty() && inFolder(call->path))
            {
                modes.emplace_back(bits(call->mode), line);
                open[call->result] = call->path;
            }
            else if (call->name == "fchmod" && open.count(call->firstArgument) != 0 && !call->mode.empty())
                modes.emplace_back(bits(call->mode), line);
            else if ((call->name == "chmod" || call->name == "fchmodat") && inFolder(call->path) &&
                     !call->mode.empty())
                modes.emplace_back(bits(call->mode), line);
            else if (call->name == "close")
                open.erase(call->firstArgument);
        }
    }
    return modes;
}

// The process's umask for the scope.
struct ScopedUmask
{
    explicit ScopedUmask(mode_t mask) : previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous); }
    mode_t previous;
};
} // namespace

// An owner-only settings file is saved without a moment at wider bits, whatever the umask: every file the
// program creates in the settings folder is created owner-only and never made wider. The program runs
// under umask 0 and a system-call trace, which shows the bits each file is created with.
TEST(ProgramSettingsPath, AnOwnerOnlyFileIsSavedWithoutAMomentAtWiderBits)
{
    Harness h{{false, "absent"}};
    const auto path = h.settingsFile();
    ASSERT_TRUE(plant(path, goodDocument()));
    ASSERT_EQ(::chmod(path.getFullPathName().toRawUTF8(), 0600), 0);
    const auto traceFolder = h.file("trace");
    ASSERT_TRUE(traceFolder.createDirectory());

    // The leak check of a sanitizer build cannot run under a tracer; the rest of its checks can.
    const char* asanOptions = std::getenv("ASAN_OPTIONS");
    const std::map<std::string, std::string> env{
        {"ASAN_OPTIONS", std::string(asanOptions != nullptr ? asanOptions : "") + ":detect_leaks=0"}};

    const ScopedUmask noMask(0);
    auto& tracer = h.launchExecutable("strace",
                                      {"-ff", "-qq", "--seccomp-bpf", "-s", "4096", "-e",
                                       "trace=execve,open,openat,creat,chmod,fchmod,fchmodat,close", "-o",
                                       traceFolder.getChildFile("t").getFullPathName().toStdString(), "--",
                                       Harness::programPath()},
                                      env);
    const auto window = h.waitForWindow();
    ASSERT_TRUE(window.has_value()) << tracer.stderrText();
    ASSERT_NO_FATAL_FAILURE(moveWindow(h, *window, 320, 210));

    // The program is the traced process that ran it; strace ends with the program's status.
    pid_t program = -1;
    for (const auto& file : traceFolder.findChildFiles(juce::File::findFiles, false))
        if (file.loadFileAsString().contains("execve(\"" + Harness::programPath() + "\""))
            program = file.getFileExtension().substring(1).getIntValue();
    ASSERT_GT(program, 0) << tracer.stderrText();
    ::kill(program, SIGTERM);
    EXPECT_EQ(tracer.waitExit(), 0) << tracer.stderrText();

    const auto modes = modesInTrace(traceFolder, path.getParentDirectory().getFullPathName().toStdString());
    std::string wider;
    for (const auto& [bits, line] : modes)
        if ((bits & ~mode_t(0600)) != 0)
            wider += line + "\n";
    EXPECT_EQ(wider, "") << "files in the settings folder with bits wider than the file's 0600";
    EXPECT_FALSE(modes.empty()) << "no file was created in the settings folder";

    EXPECT_EQ(modeOf(path.getFullPathName().toStdString()), S_IFREG | 0600);
    EXPECT_TRUE(h.setting("WindowPosition").startsWith("320 210 ")) << path.loadFileAsString();
}

// The place for the kept file is taken by a folder that is not empty: nothing is destroyed, the run goes
// on with the defaults and saves nothing, and the line says so.
TEST(ProgramSettingsLink, AnUnusableFileThatCannotBeKeptAsideIsLeftAloneAndNothingIsSaved)
{
    Harness h{{false, "plugged"}};
    const auto path = h.settingsFile();
    const auto aside = path.getSiblingFile("Pelk VOD Panel.settings.unusable");
    ASSERT_TRUE(plant(aside.getChildFile("older"), "kept before"));
    const auto bad = deepInRoot(30000);
    ASSERT_TRUE(plant(path, bad));

    auto& app = h.launch();
    ASSERT_TRUE(h.waitForWindow().has_value());
    ASSERT_TRUE(h.waitForJournal("command 7\n")) << h.journal();
    const auto journal = h.journal();
    EXPECT_EQ(journal.substr(journal.size() - defaultRestore.size()), defaultRestore) << journal;
    app.terminate(SIGTERM);
    EXPECT_EQ(app.waitExit(), 0) << app.stderrText();

    const auto lines = settingsLines(app);
    ASSERT_EQ(lines.size(), 1) << app.stderrText();
    EXPECT_EQ(lines[0], "Pelk VOD Panel: the settings file \"" + path.getFullPathName() +
                            "\" is unusable (nested deeper than 16 levels) and could not be kept as \"" +
                            aside.getFullPathName() +
                            "\" (Is a directory); the defaults apply and the settings will not be saved");
    EXPECT_EQ(path.loadFileAsString(), bad);
    EXPECT_EQ(aside.getChildFile("older").loadFileAsString(), "kept before");
    EXPECT_EQ(path.getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 2);
}

namespace
{
enum class Blocker
{
    full,
    readOnly,
};

struct SaveFailureCase
{
    const char* label;
    Blocker blocker;
};

void PrintTo(const SaveFailureCase& c, std::ostream* os)
{
    *os << c.label;
}

// The settings folder on a small file system of its own (mounted when the tests run as root, which they do
// in CI), made full or read-only after the good file is in it.
struct ProgramSaveFailure : ::testing::TestWithParam<SaveFailureCase>
{
    std::unique_ptr<Harness> h = std::make_unique<Harness>(Options{false, "plugged"});
    juce::File folder = h->settingsFile().getParentDirectory();
    std::unique_ptr<pelktest::SmallFileSystem> fileSystem;

    void TearDown() override
    {
        if (fileSystem == nullptr || !fileSystem->mounted())
            ::chmod(folder.getFullPathName().toRawUTF8(), 0755);
        fileSystem.reset();
        h.reset();
    }

    // Leaves the folder holding the good file, blocked; returns the reason a write there fails with.
    juce::String plantAndBlock()
    {
        fileSystem = std::make_unique<pelktest::SmallFileSystem>(folder);
        EXPECT_TRUE(folder.isDirectory());
        if (::geteuid() == 0 ? !fileSystem->mounted() : GetParam().blocker == Blocker::full)
            return {};

        EXPECT_TRUE(plant(h->settingsFile(), goodDocument()));
        if (GetParam().blocker == Blocker::full)
            return fileSystem->fill();

        if (fileSystem->mounted())
            return fileSystem->setReadOnly(true) ? std::strerror(EROFS) : "";
        ::chmod(folder.getFullPathName().toRawUTF8(), 0555);
        return std::strerror(EACCES);
    }
};
} // namespace

TEST_P(ProgramSaveFailure, LeavesTheOldFileWholeAndSaysSo)
{
    const auto reason = plantAndBlock();
    if (reason.isEmpty())
        GTEST_SKIP() << "a small file system for the settings folder can be mounted only as root";

    auto& app = h->launch();
    const auto window = h->waitForWindow();
    ASSERT_TRUE(window.has_value());
    ASSERT_TRUE(waitUntil([&] { return h->geometry(*window).value().x == 300; }));
    ASSERT_TRUE(h->xdo({"windowmove", std::to_string(*window), "320", "210"}));
    ASSERT_TRUE(waitUntil([&] { return h->geometry(*window).value().x == 320; }));

    // Closing stores the moved window's state, and that save fails.
    app.terminate(SIGTERM);
    EXPECT_EQ(app.waitExit(), 0) << app.stderrText();

    const auto lines = settingsLines(app);
    ASSERT_EQ(lines.size(), 1) << app.stderrText();
    EXPECT_EQ(lines[0], "Pelk VOD Panel: could not save the settings to \"" +
                            h->settingsFile().getFullPathName() + "\": " + reason);
    EXPECT_EQ(h->settingsFile().loadFileAsString(), goodDocument()) << "the old file is whole";
    EXPECT_EQ(folder.findChildFiles(juce::File::findFiles, false, "*_temp*").size(), 0);
}

INSTANTIATE_TEST_SUITE_P(Folders, ProgramSaveFailure,
                         ::testing::Values(SaveFailureCase{"Full", Blocker::full},
                                           SaveFailureCase{"ReadOnly", Blocker::readOnly}),
                         [](const auto& c) { return std::string(c.param.label); });
