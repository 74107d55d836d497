/*
 * Builds the label under which this machine is shown, "zemvari-" plus a cleaned machine name. The
 * name comes from the first source that has one: two environment variables, the output of the
 * hostname program, then a number made from the clock. The sources are passed in as functions, so
 * the choice can be run without touching the real system.
 */
#include "zemvari/syncd_app/host_label.h"

#include "zemvari/syncd/encoding.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>

extern char** environ;

namespace zemvari::syncd_app {

namespace {

constexpr std::string_view kLocalSuffix = ".local";

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The Unicode White_Space property.
bool is_unicode_whitespace(std::uint32_t code) {
    return (code >= 0x09 && code <= 0x0D) || code == 0x20 || code == 0x85 || code == 0xA0 ||
           code == 0x1680 || (code >= 0x2000 && code <= 0x200A) || code == 0x2028 ||
           code == 0x2029 || code == 0x202F || code == 0x205F || code == 0x3000;
}

// The code point of a well-formed sequence of the given length.
std::uint32_t code_point(std::string_view sequence) {
    const auto lead = static_cast<unsigned char>(sequence[0]);
    if (sequence.size() == 1) return lead;
    // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. For E3 80 80 the lead gives 3, and two shifts by 6 make it 0x3000.
    std::uint32_t code = lead & (0x7F >> sequence.size());
    for (std::size_t k = 1; k < sequence.size(); ++k) {
        code = code << 6 | (static_cast<unsigned char>(sequence[k]) & 0x3F);
    }
    return code;
}

// Judges by the lead byte alone and gives 4 for whatever the tests above leave over, so a caller
// must compare the length with the bytes it has.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    return 4;
}

// Runs the program without a shell and collects its standard output.
std::optional<std::string> run_hostname_program() {
    std::array<int, 2> pipe_ends{};
    if (::pipe2(pipe_ends.data(), O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Both pipe ends close on exec, but the copy made by dup2 does not, so the child keeps just
    // its standard output.
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    char program[] = "hostname";
    char* argv[] = {program, nullptr};
    pid_t child = 0;
    const int spawned = ::posix_spawnp(&child, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    // posix_spawnp returns the error number itself. The write end is already closed in this
    // process; while it stayed open, the read loop below would not see the end of the output.
    if (spawned != 0) {
        ::close(pipe_ends[0]);
        return std::nullopt;
    }
    std::string output;
    std::array<char, 512> buffer{};
    for (;;) {
        const ssize_t got = ::read(pipe_ends[0], buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        output.append(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(pipe_ends[0]);
    int status = 0;
    // Reaps the child so that no zombie is left. Its exit status is not looked at.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return output;
}

}  // namespace

MachineNameSources system_machine_name_sources() {
    return MachineNameSources{
        .environment = [](const char* name) -> std::optional<std::string> {
            const char* value = std::getenv(name);
            // A value that is not valid UTF-8 counts as unset, so the next source gets its turn.
            if (value == nullptr || !syncd::is_valid_utf8(value)) return std::nullopt;
            return std::string(value);
        },
        .hostname_program = run_hostname_program,
        .epoch_millis = []() -> std::uint64_t {
            const auto since = std::chrono::system_clock::now().time_since_epoch();
            const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since);
            return millis.count() < 0 ? 0 : static_cast<std::uint64_t>(millis.count());
        },
    };
}

// Returns a view into the caller's text, which must be well-formed UTF-8 and outlive the result.
std::string_view trim_unicode_whitespace(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = sequence_length(static_cast<unsigned char>(text.front()));
        if (length > text.size() || !is_unicode_whitespace(code_point(text.substr(0, length))))
            break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        // Steps back to the lead byte of the last character. In "a" followed by E3 80 80, start
        // goes from 3 to 1 and three bytes are cut.
        std::size_t start = text.size() - 1;
        while (start > 0 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
        if (!is_unicode_whitespace(code_point(text.substr(start)))) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

std::string machine_name(const MachineNameSources& sources) {
    for (const char* variable : {"COMPUTERNAME", "HOSTNAME"}) {
        if (auto value = sources.environment(variable)) return std::move(*value);
    }
    std::string name;
    if (auto output = sources.hostname_program()) {
        name = std::string(trim_unicode_whitespace(syncd::decode_utf8_lossy(*output)));
    }
    // The last four digits of the time, padded with zeros: 1230042 gives "host-0042".
    if (name.empty()) name = fmt::format("host-{:04}", sources.epoch_millis() % 10000);
    return name;
}

std::string clean_machine_name(std::string_view name) {
    std::string cleaned;
    cleaned.reserve(name.size());
    while (!name.empty()) {
        // Matched at any position, not just at the end: "My Mac.local" becomes "My-Mac", and
        // "a.local.b" becomes "a.b".
        if (name.starts_with(kLocalSuffix)) {
            name.remove_prefix(kLocalSuffix.size());
            continue;
        }
        cleaned += name.front() == ' ' ? '-' : name.front();
        name.remove_prefix(1);
    }
    return cleaned;
}

std::string host_label(const MachineNameSources& sources) {
    return "zemvari-" + clean_machine_name(machine_name(sources));
}

}  // namespace zemvari::syncd_app
