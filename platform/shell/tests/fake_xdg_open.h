#pragma once
// A stand-in `xdg-open` first on PATH for the life of the object: it records each call's
// argument count, first argument, the descriptors it inherited beyond stdin, stdout and stderr,
// its environment, its soft descriptor limit and its signal masks, then ends as told, instead of
// starting a browser or file manager.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace zemvari::platform::testing {

struct XdgOpenCall {
    int argument_count = 0;
    std::string argument;
    // What each inherited descriptor refers to ("socket:[…]", "pipe:[…]", a path).
    std::vector<std::string> inherited = {};
    // Which process it was and what it was started with; not part of a comparison of calls.
    pid_t pid = 0;
    std::map<std::string, std::string> environment = {};
    std::string soft_descriptor_limit = {};  // as `ulimit -Sn` gives it
    // The signals it ignores and blocks, as hex masks from /proc/<pid>/status ("SigIgn",
    // "SigBlk").
    std::string ignored_signals = {};
    std::string blocked_signals = {};
    bool operator==(const XdgOpenCall& other) const {
        return argument_count == other.argument_count && argument == other.argument &&
               inherited == other.inherited;
    }
    friend void PrintTo(const XdgOpenCall& call, std::ostream* out) {
        *out << call.argument_count << " argument(s), first \"" << call.argument << "\"";
        for (const auto& held : call.inherited) *out << ", holds " << held;
    }
};

class FakeXdgOpen {
  public:
    // How the stand-in ends after recording its call: shell code, such as "exit 3".
    static constexpr const char* kSucceeds = "exit 0";
    // Runs until the object is destroyed (at most 30 s), like a browser in the foreground.
    static constexpr const char* kKeepsRunning = "keep_running";
    // Runs until told (at most 30 s), then fails as xdg-open does when nothing can open the
    // target, or succeeds as one that handed it over.
    static constexpr const char* kFailsWhenTold = "wait_until_told; exit 3";
    static constexpr const char* kSucceedsWhenTold = "wait_until_told; exit 0";

    explicit FakeXdgOpen(std::string ending = kSucceeds);
    ~FakeXdgOpen();
    FakeXdgOpen(const FakeXdgOpen&) = delete;
    FakeXdgOpen& operator=(const FakeXdgOpen&) = delete;

    // The calls recorded so far, waiting up to a few seconds until there are at least `count`.
    // Sorted by argument.
    std::vector<XdgOpenCall> wait_for_calls(std::size_t count) const;

    // Whether a stand-in started with kKeepsRunning has ended on its own (after 30 s).
    bool any_ended() const;

    // Lets a stand-in started with k…WhenTold end.
    void tell() const;

    // A folder with no xdg-open in it, for putting alone on PATH.
    std::filesystem::path empty_folder() const { return folder_ / "empty"; }

  private:
    std::filesystem::path folder_;
    std::string saved_path_;
};

// Runs a command that opens something to its end on a context of its own.
template <class T>
T run_to_end(boost::asio::awaitable<T> task) {
    boost::asio::io_context io;
    auto result = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    io.run();
    return result.get();
}

}  // namespace zemvari::platform::testing
