/*
 * Keeps a mutex-guarded set of the variable names the program set for itself, and hands out the
 * process environment without them. setOwnDefault records a name only after setenv succeeded on a
 * variable that was unset; userEnvironment filters each "NAME=value" entry by its name.
 */
#include "ProgramEnvironment.h"

#include <cstdlib>
#include <mutex>
#include <set>

extern char** environ;

namespace ProgramEnvironment
{
namespace
{
std::mutex ownLock;
std::set<std::string> ownNames;
} // namespace

void setOwnDefault(const char* name, const std::string& value)
{
    if (std::getenv(name) != nullptr || ::setenv(name, value.c_str(), 0) != 0)
        return;
    const std::lock_guard<std::mutex> lock(ownLock);
    ownNames.insert(name);
}

std::vector<std::string> userEnvironment()
{
    const std::lock_guard<std::mutex> lock(ownLock);
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    {
        const std::string text = *entry;
        // An entry without '=' is compared whole, since find gives npos and substr then takes the
        // entire text.
        if (ownNames.count(text.substr(0, text.find('='))) == 0)
            entries.push_back(text);
    }
    return entries;
}
} // namespace ProgramEnvironment
