#pragma once

// Keeps the settings file from harming the program, and the program from harming what the user keeps
// there. The file is opened once, without waiting (a path that is not a regular file is never opened),
// read once up to the size limit and parsed once from those bytes (SettingsDocument.h); the settings in
// memory are built from that parse. A file that is too large, nested too deep, too full, not UTF-8 text or
// not the framework's properties document is renamed aside, so the defaults apply and the next save starts
// a fresh file.
//
// A symbolic link at the settings path is the user's and stays: saves land where its links end (a file
// not made yet is made there, in a folder that must already be there), and an unusable file it leads to is
// what is renamed aside, next to itself. Saves go through a temporary file in the folder of the file they
// replace, created with that file's permission bits (0600 for a new file), synced and renamed onto it, in
// the framework's byte format; a failed save is reported with its reason, and a temporary file a killed
// save left is removed at the next start. Paths are the bytes settingsFilePath() gives, UTF-8 or not, and
// lines name them with those bytes.

#include "SettingsDocument.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

// What lies at a settings path, and the values of a usable file, found without opening anything that is
// not a regular file.
struct SettingsFileVerdict
{
    enum class Kind
    {
        absent, // nothing there, nothing that can be looked at, or an empty file
        usable,
        unusable,
    };

    Kind kind = Kind::absent;
    std::string fault; // why it is unusable, a short phrase ("a named pipe", "NUL bytes")
    SettingsValues values;
};

// A symbolic link that leads to nothing (a file not made yet) is absent: there is nothing to read.
SettingsFileVerdict readSettingsFile(const std::string& path, const SettingsLimits& limits = {});

// Where an unusable settings file is kept: next to it, its name followed by ".unusable".
std::string unusableSettingsPathFor(const std::string& path);

// The panel's settings, used as the framework's application properties are (one user file; its common
// settings would be the same file here and serve as the fallback of the user settings). The first
// getUserSettings() reads the file, or keeps an unusable one aside; the framework never loads it itself.
// Changes are saved with the options' delay as before, and when the store is destroyed.
class SettingsStore
{
public:
    // A line as bytes: the paths in it are the bytes they are.
    using Reporter = std::function<void(const std::string& line)>;

    SettingsStore();
    ~SettingsStore();

    // The options give the saving delay and the rest; the file is settingsFilePath(), read from the
    // environment here (the options' folder and name, which are text, are not used for it).
    void setStorageParameters(const juce::PropertiesFile::Options& newOptions);
    juce::PropertiesFile* getUserSettings();

    // Saves a pending change now instead of after the delay (a failed save is reported as any other).
    void saveIfNeeded();

    // Where the store's lines go; standard error, each line flushed, unless replaced.
    void setReporter(Reporter newReporter);

private:
    class GuardedFile;

    juce::PropertiesFile::Options options;
    std::string path;
    Reporter report;
    juce::PropertySet fallback;
    std::unique_ptr<GuardedFile> file;

    JUCE_DECLARE_NON_COPYABLE(SettingsStore)
};
