#include "fake_xdg_open.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace zemvari::platform::testing {
namespace {

namespace fs = std::filesystem;

constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr int kMaxPolls = 250;  // five seconds

std::vector<XdgOpenCall> read_calls(const fs::path& folder) {
    std::vector<XdgOpenCall> calls;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.path().filename().string().starts_with("call-")) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::size_t newline = content.find('\n');
        calls.push_back({std::stoi(content.substr(0, newline)), content.substr(newline + 1)});
    }
    std::sort(calls.begin(), calls.end(),
              [](const XdgOpenCall& a, const XdgOpenCall& b) { return a.argument < b.argument; });
    return calls;
}

}  // namespace

FakeXdgOpen::FakeXdgOpen() {
    std::string pattern = (fs::temp_directory_path() / "zemvari-xdg-open-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    fs::create_directory(empty_folder());
    fs::path script = folder_ / "xdg-open";
    // Written to a temporary name first so that a reader never sees half a call.
    std::ofstream(script)
        << "#!/bin/sh\n"
        << "cd '" << folder_.string() << "' || exit 1\n"
        << "printf '%s\\n%s' \"$#\" \"$1\" > partial-$$ && mv partial-$$ call-$$\n";
    fs::permissions(script, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    setenv("PATH", (folder_.string() + ":" + saved_path_).c_str(), 1);
}

FakeXdgOpen::~FakeXdgOpen() {
    setenv("PATH", saved_path_.c_str(), 1);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

std::vector<XdgOpenCall> FakeXdgOpen::wait_for_calls(std::size_t count) const {
    std::vector<XdgOpenCall> calls = read_calls(folder_);
    for (int poll = 0; poll < kMaxPolls && calls.size() < count; ++poll) {
        std::this_thread::sleep_for(kPollInterval);
        calls = read_calls(folder_);
    }
    return calls;
}

}  // namespace zemvari::platform::testing
