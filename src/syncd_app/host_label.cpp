/*
 * Makes this machine's label from the first name it can find, with the hostname program and the
 * clock as fallbacks behind the environment. The system's sources are bundled as functions, which
 * the naming code calls one after the other and only as far as needed. The name is then cleaned
 * and given its prefix.
 */
#include "zemvari/syncd_app/host_label.h"

#include "zemvari/text/unicode_white_space.h"
#include "zemvari/text/utf8.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "zemvari/platform/child_program.h"

namespace zemvari::syncd_app {

namespace {

constexpr std::string_view kLocalSuffix = ".local";

// Runs the program without a shell and collects its standard output.
std::optional<std::string> run_hostname_program() {
    std::array<int, 2> pipe_ends{};
    if (::pipe2(pipe_ends.data(), O_CLOEXEC) != 0) return std::nullopt;
    auto child =
        platform::start_program({"hostname"}, {.input_from_null = true, .output = pipe_ends[1]});
    ::close(pipe_ends[1]);
    // The parent's write end is closed by now on both paths; the read loop depends on that to
    // reach the end of the output.
    if (!child) {
        ::close(pipe_ends[0]);
        return std::nullopt;
    }
    std::string output;
    std::array<char, 512> buffer{};
    for (;;) {
        const ssize_t got = ::read(pipe_ends[0], buffer.data(), buffer.size());
        // A signal may interrupt the read without any data being lost, so it is simply repeated.
        // Another error ends the loop with what has been read so far.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        output.append(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(pipe_ends[0]);
    int status = 0;
    // Collects the child so that it does not remain as a zombie; the exit status plays no part in
    // the result.
    while (::waitpid(*child, &status, 0) < 0 && errno == EINTR) {
    }
    return output;
}

}  // namespace

MachineNameSources system_machine_name_sources() {
    return MachineNameSources{
        .environment = [](const char* name) -> std::optional<std::string> {
            const char* value = std::getenv(name);
            if (value == nullptr || !text::is_valid_utf8(value)) return std::nullopt;
            return std::string(value);
        },
        .hostname_program = run_hostname_program,
        .epoch_millis = []() -> std::uint64_t {
            const auto since = std::chrono::system_clock::now().time_since_epoch();
            const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since);
            // A clock set before 1970 gives 0, which avoids a huge value from the unsigned cast.
            return millis.count() < 0 ? 0 : static_cast<std::uint64_t>(millis.count());
        },
    };
}

std::string machine_name(const MachineNameSources& sources) {
    // The order decides: COMPUTERNAME wins if both are set, and the program is then not run.
    for (const char* variable : {"COMPUTERNAME", "HOSTNAME"}) {
        if (auto value = sources.environment(variable)) return std::move(*value);
    }
    std::string name;
    if (auto output = sources.hostname_program()) {
        name = std::string(text::trim_white_space(text::decode_utf8_lossy(*output)));
    }
    // Reached when the program could not be run or printed nothing but white space. A time of
    // 1230042 gives "host-0042".
    if (name.empty()) name = fmt::format("host-{:04}", sources.epoch_millis() % 10000);
    return name;
}

std::string clean_machine_name(std::string_view name) {
    std::string cleaned;
    cleaned.reserve(name.size());
    while (!name.empty()) {
        // Tested at each position, so ".local" is dropped inside a name as well: "my.local box"
        // becomes "my-box".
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
