#include "SettingsFile.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace
{
bool isAbsolute(const char* path)
{
    return path != nullptr && path[0] == '/';
}

// The path without the slashes it ends with, so that a name joined to it gets one.
std::string withoutTrailingSlashes(std::string path)
{
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}

// The user's home folder as the framework finds "~" (the variable, else the passwd entry), but only an
// absolute $HOME counts: a relative one would name a folder under whatever the current folder is.
std::string homeFolder()
{
    if (const char* home = std::getenv("HOME"); isAbsolute(home))
        return home;

    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        isAbsolute(found->pw_dir))
        return found->pw_dir;
    return {};
}

// The settings folder by the XDG base-directory rule, as bytes. The framework does not read the variable
// itself, and it would take a path starting with '~' as absolute, so only a leading '/' counts here.
std::string settingsFolderPath()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const auto configFolder =
        isAbsolute(xdg) ? std::string(xdg) : withoutTrailingSlashes(homeFolder()) + "/.config";
    return withoutTrailingSlashes(configFolder) + "/" + settingsApplicationName;
}

enum class StoredInteger
{
    none,  // no digits where the number would start
    zero,  // 0
    one,   // 1
    other, // any other integer, however large
};

// Classifies a text the way the framework reads an integer from it: leading white space, an optional
// minus sign, then the digits up to the first other character. Exact for numbers of any length (the
// framework's own conversion wraps around on long ones, and could turn them into 0 or 1).
StoredInteger classifyStoredInteger(const juce::String& text)
{
    auto p = text.getCharPointer().findEndOfWhitespace();
    const bool negative = *p == '-';

    if (negative)
        ++p;

    if (!juce::CharacterFunctions::isDigit(*p))
        return StoredInteger::none;

    while (*p == '0')
        ++p;

    if (!juce::CharacterFunctions::isDigit(*p))
        return StoredInteger::zero;

    const bool isOne = *p == '1' && !juce::CharacterFunctions::isDigit(p[1]);
    return isOne && !negative ? StoredInteger::one : StoredInteger::other;
}
} // namespace

std::string settingsFilePath()
{
    return settingsFolderPath() + "/" + settingsApplicationName + ".settings";
}

juce::File settingsFolder()
{
    return juce::File(juce::String::fromUTF8(settingsFolderPath().c_str()));
}

juce::PropertiesFile::Options makeSettingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = settingsApplicationName;
    options.filenameSuffix = ".settings";
    options.folderName = settingsFolder().getFullPathName();
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

int readLoopbackState(juce::PropertiesFile& settings)
{
    switch (classifyStoredInteger(settings.getValue(SettingsKeys::loopback)))
    {
        case StoredInteger::one:
            return 1;

        case StoredInteger::other:
            // As a var: a literal 0 would choose the XmlElement* overload and store an empty text.
            settings.setValue(SettingsKeys::loopback, juce::var(0));
            return 0;

        case StoredInteger::none:
        case StoredInteger::zero:
            break;
    }

    return 0;
}
