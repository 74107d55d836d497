#pragma once
// In-app browser windows on outside pages (provider sign-in and key pages). They never get the
// page's command bridge. Built, read and closed from any thread but the main one: each call is
// handed to the main thread and waited for, within a bound.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemvari::platform {

struct InAppWindowOptions {
    std::string label;  // unique among the open windows
    std::string url;    // an external address
    std::string title;
    double width = 900.0;  // inner size, logical pixels
    double height = 700.0;
    std::string user_agent;
    // The folder of the window's own cookie and storage profile; none: the app's default one.
    std::optional<std::filesystem::path> data_directory;
    // When a window with the label is open already: false refuses the build; true brings that
    // window to the front (show, unminimise, focus) and gives no handle.
    bool bring_forward_when_open = false;
};

struct Cookie {
    std::string name;
    std::string value;
};

// A handle on an open window. Destroying the handle leaves the window open.
class InAppWindow {
  public:
    virtual ~InAppWindow() = default;
    // The cookies the window's profile holds for the URL; an error once the window is gone.
    virtual std::expected<std::vector<Cookie>, std::string> cookies(std::string_view url) const = 0;
    // Asks the window to close; an error when it is already gone.
    virtual std::expected<void, std::string> close() const = 0;
};

// A null handle: the window with the label was open already and has been brought forward.
using InAppWindowResult = std::expected<std::unique_ptr<InAppWindow>, std::string>;
// Builds a window; runs on the main thread.
using InAppWindowBuilder = std::function<InAppWindowResult(const InAppWindowOptions&)>;

// How long a call waits for the main thread before it gives up with an error.
inline constexpr std::chrono::seconds kMainThreadAnswerLimit{10};

}  // namespace zemvari::platform
