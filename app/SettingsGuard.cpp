#include "SettingsGuard.h"

#include "DeviceLog.h"
#include "SettingsDocument.h"
#include "SettingsFile.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
std::string errnoText(int error)
{
    return std::strerror(error);
}

std::string inQuotes(const std::string& path)
{
    return "\"" + path + "\"";
}

const char* describeKind(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a special file";
}

// The folder a path names its file in: the part before the last slash ("/" for a name in the root, "." for
// a bare name).
std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isFolder(const std::string& path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The framework's XML properties document for a key set, every value as text.
std::string documentBytes(const juce::StringPairArray& properties)
{
    SettingsValues values;
    values.reserve((std::size_t) properties.size());
    for (int i = 0; i < properties.size(); ++i)
        values.emplace_back(properties.getAllKeys()[i].toStdString(),
                            properties.getAllValues()[i].toStdString());
    return writeSettingsDocument(values);
}

// Creates a folder and the folders it lies in, each with the umask's default bits; an empty text on
// success, else the reason.
std::string createFolders(const std::string& folder)
{
    if (::mkdir(folder.c_str(), 0777) == 0)
        return {};

    const int error = errno;
    if (error == EEXIST)
        return isFolder(folder) ? std::string() : errnoText(ENOTDIR);

    if (error == ENOENT && folderOf(folder) != folder)
    {
        if (auto parentFault = createFolders(folderOf(folder)); !parentFault.empty())
            return parentFault;
        if (::mkdir(folder.c_str(), 0777) == 0 || (errno == EEXIST && isFolder(folder)))
            return {};
        return errnoText(errno);
    }

    return errnoText(error);
}

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0)
    {
        const auto written = ::write(fd, data, size);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= (std::size_t) written;
    }
    return true;
}

// Where the symbolic links at a path end, followed one at a time (a relative link from the folder that holds
// it, as the system follows it), with what is there; error is the errno of the step that failed.
struct LinkEnd
{
    std::string path;
    int error = 0;
    struct stat st
    {
    };
};

LinkEnd followLinks(std::string path)
{
    for (int hops = 0; hops <= 40; ++hops)
    {
        LinkEnd end{path};
        if (::lstat(path.c_str(), &end.st) != 0)
            end.error = errno;
        if (end.error != 0 || !S_ISLNK(end.st.st_mode))
            return end;

        std::vector<char> target((std::size_t) end.st.st_size + 2);
        const auto length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0 || (std::size_t) length >= target.size())
            return {path, length < 0 ? errno : EAGAIN};
        const std::string text(target.data(), (std::size_t) length);
        path = !text.empty() && text[0] == '/' ? text : folderOf(path) + "/" + text;
    }
    return {path, ELOOP};
}

// The path with the folders that are there as the system resolves them (no ".", ".." or links) and the
// rest as it is: the same file for the system, and a path a person can read in a line.
std::string withFoldersResolved(const std::string& path)
{
    for (auto cut = path.rfind('/'); cut != std::string::npos && cut > 0; cut = path.rfind('/', cut - 1))
    {
        if (char* resolved = ::realpath(path.substr(0, cut).c_str(), nullptr))
        {
            const std::string folder = resolved;
            std::free(resolved);
            return (folder == "/" ? std::string() : folder) + path.substr(cut);
        }
    }
    return path;
}

// Where a save of the settings path lands: the path itself, or where the symbolic links there end.
struct Destination
{
    std::string path;
    bool throughLink = false;
    bool exists = false; // a regular file is there, with these permission bits
    mode_t mode = 0;
    std::string fault; // why nothing can be saved there; empty when a save can try
};

Destination destinationOf(const std::string& settingsPath)
{
    Destination destination;
    destination.path = settingsPath;
    struct stat st
    {
    };
    // Nothing there, or nothing that can be looked at: the save makes the folders or says why it cannot.
    if (::lstat(settingsPath.c_str(), &st) != 0)
        return destination;

    if (S_ISLNK(st.st_mode))
    {
        const auto end = followLinks(settingsPath);
        destination.path = withFoldersResolved(end.path);
        destination.throughLink = true;
        st = end.st;
        if (end.error == ENOENT)
        {
            // A file not made yet, made where the links lead, in a folder that is there already: a link into
            // a disk not mounted yet must not give its mount point a folder of its own.
            const auto folder = folderOf(destination.path);
            struct stat folderSt
            {
            };
            const int folderError = ::stat(folder.c_str(), &folderSt) == 0 ? 0 : errno;
            if (folderError == 0 && !S_ISDIR(folderSt.st_mode))
                destination.fault =
                    "the path is a symbolic link into " + inQuotes(folder) + ", which is not a folder";
            else if (folderError == ENOENT || folderError == ENOTDIR)
                destination.fault =
                    "the path is a symbolic link into " + inQuotes(folder) + ", which is not there";
            else if (folderError != 0)
                destination.fault = errnoText(folderError);
            return destination;
        }
        if (end.error != 0)
        {
            destination.fault = errnoText(end.error);
            return destination;
        }
    }

    if (S_ISREG(st.st_mode))
    {
        destination.exists = true;
        destination.mode = st.st_mode & 07777;
    }
    else
    {
        destination.fault = std::string("the path is ") +
                            (destination.throughLink ? "a symbolic link to " : "") + describeKind(st.st_mode);
    }
    return destination;
}

// The name parts as the framework splits a file name: the extension from the last dot, the rest before it
// (unless that dot starts the name).
std::pair<std::string, std::string> stemAndExtension(const std::string& name)
{
    const auto dot = name.rfind('.');
    if (dot == std::string::npos)
        return {name, {}};
    return {dot > 0 ? name.substr(0, dot) : name, name.substr(dot)};
}

std::string hex(std::uint32_t number)
{
    char text[9];
    std::snprintf(text, sizeof(text), "%x", number);
    return text;
}

// The name of the temporary file a save writes before renaming it onto the target, named as the framework
// names its own: "<name>_temp<hex>.<extension>" next to the target.
std::string temporaryNameFor(const std::string& targetName, std::uint32_t number)
{
    const auto [stem, extension] = stemAndExtension(targetName);
    return stem + "_temp" + hex(number) + extension;
}

bool isTemporaryFileOf(const std::string& targetName, const std::string& name)
{
    const auto [stem, extension] = stemAndExtension(targetName);
    const auto head = stem + "_temp";
    if (name.size() <= head.size() + extension.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
        return false;
    // The hex digits the framework writes: lower case, no leading zeros, eight at most.
    const auto number = name.substr(head.size(), name.size() - head.size() - extension.size());
    return number.size() <= 8 && number.find_first_not_of("0123456789abcdef") == std::string::npos &&
           (number.size() == 1 || number[0] != '0');
}

// Removes the regular files in the target's folder that a save killed before its rename left behind.
void removeLeftoverTemporaryFiles(const std::string& target)
{
    const auto folder = folderOf(target), targetName = nameOf(target);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    while (const auto* entry = ::readdir(dir))
    {
        const std::string name = entry->d_name;
        const auto path = folder + "/" + name;
        struct stat st
        {
        };
        if (isTemporaryFileOf(targetName, name) && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            ::unlink(path.c_str());
    }
    ::closedir(dir);
}

// Replaces the settings file whole: a new file next to the file it replaces, written, synced and renamed
// onto it, so the old file stays as it was until the new one is complete. The new file is created with
// the old one's permission bits (0600 when there is none), which the umask can only narrow, and then given
// those bits exactly: it is never readable by more users than the file it replaces. A symbolic link at the
// settings path stays; the save lands where its links end. An empty text on success, else the reason.
std::string replaceFile(const std::string& settingsPath, const std::string& bytes)
{
    const auto destination = destinationOf(settingsPath);
    if (!destination.fault.empty())
        return destination.fault;

    const auto folder = folderOf(destination.path);
    if (!destination.throughLink)
        if (auto fault = createFolders(folder); !fault.empty())
            return fault;

    const mode_t mode = destination.exists ? destination.mode : 0600;
    const auto folderPrefix = folder == "/" ? folder : folder + "/";
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt)
    {
        temporary =
            folderPrefix + temporaryNameFor(nameOf(destination.path),
                                            (std::uint32_t) juce::Random::getSystemRandom().nextInt());
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            return errnoText(errno);
    }
    if (fd < 0)
        return errnoText(EEXIST);

    int error = 0;
    if (::fchmod(fd, mode) != 0)
        error = errno;
    if (error == 0 && (!writeAll(fd, bytes.data(), bytes.size()) || ::fsync(fd) != 0))
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && std::rename(temporary.c_str(), destination.path.c_str()) != 0)
        error = errno;

    if (error != 0)
    {
        ::unlink(temporary.c_str());
        return errnoText(error);
    }

    // The rename itself is made durable with the folder; a folder that cannot be synced loses nothing now.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0)
    {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return {};
}

// Renames an unusable file aside, replacing an older one kept there unless that is a folder. An empty text
// on success, else the reason.
std::string keepAside(const std::string& from, const std::string& to)
{
    if (std::rename(from.c_str(), to.c_str()) == 0)
        return {};

    const int error = errno;
    struct stat st
    {
    };
    if ((error == ENOTDIR || error == EISDIR || error == EEXIST || error == ENOTEMPTY) &&
        ::lstat(to.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(to.c_str()) == 0 &&
        std::rename(from.c_str(), to.c_str()) == 0)
        return {};

    return errnoText(error);
}

SettingsFileVerdict unusable(const std::string& fault)
{
    return {SettingsFileVerdict::Kind::unusable, fault, {}};
}
} // namespace

SettingsFileVerdict readSettingsFile(const std::string& path, const SettingsLimits& limits)
{
    using Kind = SettingsFileVerdict::Kind;
    struct stat st
    {
    };

    // Nothing that can be looked at: nothing to read, and a save reports why.
    if (::lstat(path.c_str(), &st) != 0)
        return {};

    std::string through;
    if (S_ISLNK(st.st_mode))
    {
        // A link to a file not made yet (or into a folder that is not there): nothing to read; a save says
        // whether it can land where the link leads.
        if (::stat(path.c_str(), &st) != 0)
            return {};
        through = "a symbolic link to ";
    }
    if (!S_ISREG(st.st_mode))
        return unusable(through + describeKind(st.st_mode));

    // Opened once, without waiting, and checked again, in case something else has taken its place
    // meanwhile; what is read from this descriptor is all that is ever read of the file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return unusable("not readable: " + errnoText(errno));

    SettingsFileVerdict verdict;
    std::vector<char> bytes;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        verdict = unusable(through + describeKind(st.st_mode));
    else if ((std::size_t) st.st_size > limits.maxBytes)
        verdict = unusable(readSettingsDocument(nullptr, (std::size_t) st.st_size, limits).fault);
    else
    {
        // One byte more than allowed, to see a file that has grown since.
        bytes.resize(limits.maxBytes + 1);
        std::size_t got = 0;
        while (got < bytes.size())
        {
            const auto n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
            {
                verdict = unusable("not readable: " + errnoText(errno));
                break;
            }
            if (n == 0)
                break;
            got += (std::size_t) n;
        }

        if (verdict.fault.empty() && got > 0)
        {
            auto document = readSettingsDocument(bytes.data(), got, limits);
            verdict.fault = std::move(document.fault);
            verdict.kind = verdict.fault.empty() ? Kind::usable : Kind::unusable;
            verdict.values = std::move(document.values);
        }
    }
    ::close(fd);
    return verdict;
}

std::string unusableSettingsPathFor(const std::string& path)
{
    return path + ".unusable";
}

// The user settings: the framework's properties file holding the values read from the settings path,
// whose saves this class makes. The framework's file is given no path, so it never reads one, and its own
// saving is switched off in the options it is given.
class SettingsStore::GuardedFile final : public juce::PropertiesFile
{
public:
    GuardedFile(const std::string& settingsPath, const SettingsValues& values,
                const juce::PropertiesFile::Options& storeOptions, bool saving, const Reporter& reporter)
        : juce::PropertiesFile(juce::File(), frameworkOptions(storeOptions)), path(settingsPath),
          delay(storeOptions.millisecondsBeforeSaving), canSave(saving && !storeOptions.doNotSave),
          report(reporter)
    {
        for (const auto& [name, text] : values)
            getAllProperties().set(juce::String::fromUTF8(name.data(), (int) name.size()),
                                   juce::String::fromUTF8(text.data(), (int) text.size()));
        saveTimer.owner = this;
    }

    ~GuardedFile() override
    {
        saveIfPending();
        setNeedsToBeSaved(false);
    }

    void saveNow() { saveIfPending(); }

private:
    struct SaveTimer final : juce::Timer
    {
        GuardedFile* owner = nullptr;
        void timerCallback() override { owner->saveIfPending(); }
    };

    static juce::PropertiesFile::Options frameworkOptions(juce::PropertiesFile::Options o)
    {
        o.doNotSave = true;
        o.millisecondsBeforeSaving = -1;
        return o;
    }

    // As the framework's properties file: the change is announced and marked, and the save follows after
    // the delay (restarted by every change), at once with no delay, or only when asked with a negative one.
    void propertyChanged() override
    {
        juce::PropertiesFile::propertyChanged();
        lastFault = {};
        if (delay > 0)
            saveTimer.startTimer(delay);
        else if (delay == 0)
            saveIfPending();
    }

    void saveIfPending()
    {
        const juce::ScopedLock sl(getLock());
        saveTimer.stopTimer();
        if (!needsToBeSaved() || !canSave)
            return;

        const auto fault = replaceFile(path, documentBytes(getAllProperties()));
        if (fault.empty())
            setNeedsToBeSaved(false);
        // A save of the same settings that fails again for the same reason (the quit saves before and as
        // the window goes) says nothing new.
        else if (fault != lastFault)
            report(std::string(settingsApplicationName) + ": could not save the settings to " +
                   inQuotes(path) + ": " + fault);
        lastFault = fault;
    }

    std::string path;
    int delay;
    bool canSave;
    const Reporter& report;
    SaveTimer saveTimer;
    std::string lastFault; // why the last save failed, until the settings change
};

SettingsStore::SettingsStore()
    : report(
          [](const std::string& line)
          {
              const auto text = line + "\n";
              writeConsole(stderr, text.data(), text.size());
          })
{
}

SettingsStore::~SettingsStore() = default;

void SettingsStore::setStorageParameters(const juce::PropertiesFile::Options& newOptions)
{
    options = newOptions;
    path = settingsFilePath();
}

void SettingsStore::setReporter(Reporter newReporter)
{
    report = std::move(newReporter);
}

void SettingsStore::saveIfNeeded()
{
    if (file != nullptr)
        file->saveNow();
}

juce::PropertiesFile* SettingsStore::getUserSettings()
{
    if (file != nullptr || options.applicationName.isEmpty())
        return file.get();

    const auto verdict = readSettingsFile(path);
    const auto destination = destinationOf(path);
    const auto name = std::string(settingsApplicationName) + ": ";
    auto savedTo = path;
    bool saving = true;

    if (destination.throughLink && !destination.fault.empty() &&
        verdict.kind != SettingsFileVerdict::Kind::usable)
    {
        // The link is the user's and stays as it is, whatever it leads to; every save tries it again, so the
        // settings land through it once it leads somewhere they can.
        report(name + "the settings cannot be saved to " + inQuotes(path) + " (" + destination.fault +
               "); the link is left as it is and the defaults apply");
    }
    else if (verdict.kind == SettingsFileVerdict::Kind::unusable)
    {
        // What is unusable is kept aside where it is: at the settings path, or where its links end.
        const auto aside = unusableSettingsPathFor(destination.path);
        const auto prefix =
            name + "the settings file " + inQuotes(path) + " is unusable (" + verdict.fault + ")";
        if (const auto fault = keepAside(destination.path, aside); fault.empty())
        {
            report(prefix + "; it was kept as " + inQuotes(aside) + " and the defaults apply");
        }
        else
        {
            // Left where it is, unread and never overwritten: the settings point nowhere for this run.
            report(prefix + " and could not be kept as " + inQuotes(aside) + " (" + fault +
                   "); the defaults apply and the settings will not be saved");
            savedTo.clear();
            saving = false;
        }
    }

    if (saving && destination.fault.empty())
        removeLeftoverTemporaryFiles(destination.path);

    file = std::make_unique<GuardedFile>(savedTo, verdict.values, options, saving, report);

    // The framework's application properties also load the common settings, which here are the same file
    // (the folder is an absolute path), as the user settings' fallback.
    fallback.getAllProperties() = file->getAllProperties();
    file->setFallbackPropertySet(&fallback);
    return file.get();
}
