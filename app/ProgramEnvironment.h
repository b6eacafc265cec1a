#pragma once

// The environment variables the program sets for itself, kept out of what it starts for the user: the
// desktop's audio settings tool gets the environment the user gave the program, not the program's own
// additions (the font folders it narrows for the framework, for one).

#include <string>
#include <vector>

namespace ProgramEnvironment
{
// Sets a variable for this program when the user has not set it, and remembers it as the program's own;
// a variable the user set keeps the user's value. Call while the process has one thread (setenv).
void setOwnDefault(const char* name, const std::string& value);

// This process's environment without the variables setOwnDefault() set: "NAME=value" each.
std::vector<std::string> userEnvironment();
} // namespace ProgramEnvironment
