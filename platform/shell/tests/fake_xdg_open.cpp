#include "fake_xdg_open.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zemvari::platform::testing {
namespace {

namespace fs = std::filesystem;

constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr int kMaxPolls = 250;  // five seconds

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The targets of the descriptors beyond the standard three in a listing of /proc/<pid>/fd/
// ("… 3 -> socket:[123]"), leaving out the shell's hold on its script.
std::vector<std::string> inherited(const std::string& listing, const std::string& script) {
    std::vector<std::string> held;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const auto arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        const auto number_at = line.rfind(' ', arrow - 1) + 1;
        const int descriptor = std::stoi(line.substr(number_at, arrow - number_at));
        const std::string target = line.substr(arrow + 4);
        if (descriptor > 2 && target != script) held.push_back(target);
    }
    return held;
}

// NAME=value entries, each ended by a NUL, as /proc/<pid>/environ holds them.
std::map<std::string, std::string> environment(const std::string& entries) {
    std::map<std::string, std::string> variables;
    std::istringstream in(entries);
    for (std::string entry; std::getline(in, entry, '\0');) {
        const auto equals = entry.find('=');
        variables[entry.substr(0, equals)] =
            equals == std::string::npos ? "" : entry.substr(equals + 1);
    }
    return variables;
}

// The value of a "Name:\tvalue" line of /proc/<pid>/status.
std::string status_field(const std::string& status, const std::string& name) {
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(name + ":\t")) return line.substr(name.size() + 2);
    }
    return {};
}

std::vector<XdgOpenCall> read_calls(const fs::path& folder) {
    std::vector<XdgOpenCall> calls;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("call-")) continue;
        const std::string content = read_file(entry.path());
        const std::size_t newline = content.find('\n');
        XdgOpenCall call{std::stoi(content.substr(0, newline)), content.substr(newline + 1)};
        const std::string pid = name.substr(5);
        call.pid = std::stoi(pid);
        call.inherited =
            inherited(read_file(folder / ("fds-" + pid)), (folder / "xdg-open").string());
        call.environment = environment(read_file(folder / ("environ-" + pid)));
        call.soft_descriptor_limit = read_file(folder / ("limit-" + pid));
        const std::string status = read_file(folder / ("status-" + pid));
        call.ignored_signals = status_field(status, "SigIgn");
        call.blocked_signals = status_field(status, "SigBlk");
        calls.push_back(std::move(call));
    }
    std::sort(calls.begin(), calls.end(),
              [](const XdgOpenCall& a, const XdgOpenCall& b) { return a.argument < b.argument; });
    return calls;
}

}  // namespace

FakeXdgOpen::FakeXdgOpen(std::string ending) {
    std::string pattern = (fs::temp_directory_path() / "zemvari-xdg-open-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = fs::canonical(pattern);
    fs::create_directory(empty_folder());
    std::ofstream(folder_ / "running").flush();
    const fs::path script = folder_ / "xdg-open";
    // The descriptor list (redirected by a child, so the shell holds no copy of its stdout), the
    // environment, the limit and the status are written before the call, and the call under a
    // temporary name first, so that a reader never sees half a call. The status is read by the
    // shell itself before it starts any command: dash empties its signal mask once it has
    // waited for one.
    std::ofstream(script)
        << "#!/bin/sh\n"
        << "cd '" << folder_.string() << "' || exit 1\n"
        << "while IFS= read -r line; do printf '%s\\n' \"$line\"; done < /proc/$$/status > "
           "status-$$\n"
        << "sh -c 'exec ls -l \"/proc/$1/fd/\" > \"fds-$1\"' sh $$\n"
        << "cat /proc/$$/environ > environ-$$\n"
        << "printf '%s' \"$(ulimit -Sn)\" > limit-$$\n"
        << "printf '%s\\n%s' \"$#\" \"$1\" > partial-$$ && mv partial-$$ call-$$\n"
        << "keep_running() {\n"
        << "  i=0\n"
        << "  while [ -e running ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done\n"
        << "  [ -e running ] && : > ended-$$\n"
        << "  exit 0\n"
        << "}\n"
        << "wait_until_told() {\n"
        << "  i=0\n"
        << "  while [ ! -e told ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done\n"
        << "}\n"
        << ending << "\n";
    fs::permissions(script, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    setenv("PATH", (folder_.string() + ":" + saved_path_).c_str(), 1);
}

FakeXdgOpen::~FakeXdgOpen() {
    setenv("PATH", saved_path_.c_str(), 1);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);  // a stand-in that keeps running ends soon after
}

std::vector<XdgOpenCall> FakeXdgOpen::wait_for_calls(std::size_t count) const {
    std::vector<XdgOpenCall> calls = read_calls(folder_);
    for (int poll = 0; poll < kMaxPolls && calls.size() < count; ++poll) {
        std::this_thread::sleep_for(kPollInterval);
        calls = read_calls(folder_);
    }
    return calls;
}

bool FakeXdgOpen::any_ended() const {
    for (const auto& entry : fs::directory_iterator(folder_)) {
        if (entry.path().filename().string().starts_with("ended-")) return true;
    }
    return false;
}

void FakeXdgOpen::tell() const {
    std::ofstream(folder_ / "told").flush();
}

}  // namespace zemvari::platform::testing
