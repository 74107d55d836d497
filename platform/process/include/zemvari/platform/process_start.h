#pragma once
// What this process changes in itself for its own sake, and keeps from the programs it starts:
// environment variables meant for WebKit's helper processes, and a raised soft descriptor limit.
// A program started with start_program gets the user's environment and limit instead.

#include <sys/resource.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zemvari::platform {

struct OwnVariable {
    const char* name;
    const char* value;
};

// Sets each variable that the environment lacks, for this process and the helper processes its
// libraries start (they copy its environment), and notes which it set, so that the programs it
// starts do not get them; a variable the user set keeps the user's value. Call it once, at start,
// before any other thread runs (setenv is not thread-safe) and before start_program or
// raise_descriptor_limit: the first call of any of them settles what the process started with.
void set_own_environment(std::span<const OwnVariable> variables);

// Raises the soft descriptor limit to the hard one for this process; the programs it starts get
// the limit it started with. Gives the soft limit in force afterwards, nothing when it is unknown.
std::optional<rlim_t> raise_descriptor_limit();

// The environment ("NAME=value" entries) a program started now gets: this process's, without
// the variables that set_own_environment added.
std::vector<std::string> user_environment();

// The soft descriptor limit this process started with, before any raise; nothing when unknown.
std::optional<rlim_t> soft_descriptor_limit_at_start();

}  // namespace zemvari::platform
