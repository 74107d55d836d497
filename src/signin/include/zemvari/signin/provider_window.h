#pragma once
// In-app windows on the providers' pages, optionally with a throw-away browser profile that is
// removed one second after the window's record is released.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zemvari/platform/app.h"

namespace zemvari::signin {

inline constexpr std::string_view kProviderUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.4 Safari/605.1.15";

// Owns the window handle (none for a window that was open already and brought forward) and, for
// an isolated profile, the profile folder's path. Releasing it leaves the window open and
// removes the folder 1 second later.
class ProviderWindow {
  public:
    ProviderWindow(std::unique_ptr<platform::InAppWindow> window,
                   std::optional<std::filesystem::path> profile_dir)
        : window(std::move(window)), profile_dir(std::move(profile_dir)) {}
    ProviderWindow(ProviderWindow&& other) noexcept
        : window(std::move(other.window)),
          profile_dir(std::exchange(other.profile_dir, std::nullopt)) {}
    ProviderWindow& operator=(ProviderWindow&&) = delete;
    ProviderWindow(const ProviderWindow&) = delete;
    ProviderWindow& operator=(const ProviderWindow&) = delete;
    ~ProviderWindow();

    std::unique_ptr<platform::InAppWindow> window;
    std::optional<std::filesystem::path> profile_dir;
};

// What opening a label that is still open does.
enum class WhenOpen {
    Refuse,       // fails with "build webview: a window with the label `{}` already exists"
    BringForward  // brings that window to the front and gives a record without a window
};

// Opens the window (900 by 700, the fixed user agent); "parse url: {}" or "build webview: {}".
std::expected<ProviderWindow, std::string> open_provider_webview(
    const platform::AppHandle& app, std::string_view label, std::string_view url,
    std::string_view title, bool isolated_profile, WhenOpen when_open = WhenOpen::Refuse);

// ASCII letters, digits, "-" and "_" stay; every other character becomes one "-".
std::string sanitize_window_label(std::string_view label);

// "zemvari-{label}-webview-{pid}-{nanoseconds}-{counter}" in the OS temp folder.
std::filesystem::path webview_profile_path(std::string_view label, std::uint64_t counter);

// Sleeps 1 second on the calling thread, then removes the folder tree; errors are ignored.
void remove_webview_profile_later(std::filesystem::path path);

// Starts remove_webview_profile_later on a detached thread of its own.
void schedule_webview_profile_removal(std::filesystem::path path);

}  // namespace zemvari::signin
