#pragma once
// Starts the programs this process runs (the opener of links and folders, `hostname`), all in
// one way: what they inherit is the user's, not what this process set for itself.

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace zemvari::platform {

struct ChildStreams {
    // The child's standard input reads /dev/null rather than this process's.
    bool input_from_null = false;
    // A descriptor that becomes the child's standard output; -1 keeps this process's.
    int output = -1;
};

// Starts argv[0], looked up on PATH unless it holds a slash, with these arguments and without a
// shell. The child gets the user's environment and soft descriptor limit (process_start.h), every
// signal's default disposition and none blocked, and no descriptor of this process but stdin,
// stdout and stderr. Gives the child's pid, which the caller reaps (waitpid), or the system's
// text for why it could not start ("No such file or directory"). Returns once the program runs;
// blocks no longer than that.
std::expected<pid_t, std::string> start_program(const std::vector<std::string>& argv,
                                                ChildStreams streams = {});

}  // namespace zemvari::platform
