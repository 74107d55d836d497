#pragma once
// A stand-in `xdg-open` first on PATH for the life of the object: it records each call's
// argument count and first argument instead of starting a browser or file manager.

#include <filesystem>
#include <string>
#include <vector>

namespace zemvari::platform::testing {

struct XdgOpenCall {
    int argument_count = 0;
    std::string argument;
    bool operator==(const XdgOpenCall&) const = default;
};

class FakeXdgOpen {
  public:
    FakeXdgOpen();
    ~FakeXdgOpen();
    FakeXdgOpen(const FakeXdgOpen&) = delete;
    FakeXdgOpen& operator=(const FakeXdgOpen&) = delete;

    // The calls recorded so far, waiting up to a few seconds until there are at least `count`
    // (the opener is started without being waited for). Sorted by argument.
    std::vector<XdgOpenCall> wait_for_calls(std::size_t count) const;

    // A folder with no xdg-open in it, for putting alone on PATH.
    std::filesystem::path empty_folder() const { return folder_ / "empty"; }

  private:
    std::filesystem::path folder_;
    std::string saved_path_;
};

}  // namespace zemvari::platform::testing
