#pragma once
// Runs a program to its end through start_program, with stdin from /dev/null, for tests.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "zemvari/platform/child_program.h"

namespace zemvari::platform::testing {

// What the descriptor gives until its end; closes it.
inline std::string read_to_end(int descriptor) {
    std::string text;
    std::array<char, 256> buffer{};
    for (ssize_t got = 0; (got = ::read(descriptor, buffer.data(), buffer.size())) > 0;) {
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(descriptor);
    return text;
}

// What the program wrote to its standard output, then "exit N"; or why it did not start.
inline std::string run_program(const std::vector<std::string>& argv) {
    std::array<int, 2> pipe_ends{};
    if (::pipe2(pipe_ends.data(), O_CLOEXEC) != 0) return "no pipe";
    auto child = start_program(argv, {.input_from_null = true, .output = pipe_ends[1]});
    ::close(pipe_ends[1]);
    std::string output = read_to_end(pipe_ends[0]);
    if (!child) return "not started: " + child.error();
    int status = 0;
    ::waitpid(*child, &status, 0);
    return output + "exit " + std::to_string(WEXITSTATUS(status));
}

}  // namespace zemvari::platform::testing
