/*
 * Opens an in-app window on a provider's page, if asked with a profile folder of its own, and
 * removes that folder afterwards. open_provider_webview chooses the folder path and passes it to
 * the window; the returned ProviderWindow owns both. Its destructor, or a failed build, hands the
 * folder to a detached thread that deletes it after a delay.
 */
#include "zemvari/signin/provider_window.h"

#include <unistd.h>

#include <fmt/format.h>
#include <boost/url/parse.hpp>

#include <chrono>
#include <thread>

#include "zemvari/text/utf8.h"

namespace zemvari::signin {

namespace {

constexpr double kWindowWidth = 900.0;
constexpr double kWindowHeight = 700.0;
constexpr std::chrono::seconds kProfileRemovalDelay{1};

// Process-wide: every isolated window gets a value of its own; only grows.
std::atomic<std::uint64_t> profile_counter{0};

// A clock set before the epoch gives 0, since a negative count would turn into a huge unsigned
// value.
unsigned __int128 wall_clock_nanoseconds() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    return nanoseconds < 0 ? 0 : static_cast<unsigned __int128>(nanoseconds);
}

// Digits come out lowest first and go in at the front: 42 gives "2", then "42". The do loop makes
// 0 come out as "0" and not as empty text.
std::string decimal(unsigned __int128 value) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return digits;
}

}  // namespace

ProviderWindow::~ProviderWindow() {
    // Only schedules the removal; the delay in the other thread leaves time for the window to be
    // released below before its folder goes.
    if (auto dir = std::exchange(profile_dir, std::nullopt)) {
        schedule_webview_profile_removal(std::move(*dir));
    }
    window.reset();
}

// Replaces a whole UTF-8 sequence with one dash, not one per byte: "a/é b" becomes "a---b".
std::string sanitize_window_label(std::string_view label) {
    std::string out;
    while (!label.empty()) {
        const auto sequence = text::next_utf8_sequence(label);
        const char c = label[0];
        const bool kept =
            sequence.length == 1 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                     (c >= '0' && c <= '9') || c == '-' || c == '_');
        out += kept ? c : '-';
        label.remove_prefix(sequence.length);
    }
    return out;
}

// Only builds a name and creates nothing. Label "x", process 42, time 1000 and counter 0 give
// "zemvari-x-webview-42-1000-0" in the temporary directory.
std::filesystem::path webview_profile_path(std::string_view label, std::uint64_t counter) {
    const auto nanoseconds = wall_clock_nanoseconds();
    std::error_code ignored;
    const auto temp = std::filesystem::temp_directory_path(ignored);
    const auto pid = static_cast<std::uint32_t>(::getpid());
    return temp / fmt::format("zemvari-{}-webview-{}-{}-{}", sanitize_window_label(label), pid,
                              decimal(nanoseconds), counter);
}

// Blocks for the whole delay, so it belongs on a thread of its own. A folder that was never
// created is no error.
void remove_webview_profile_later(std::filesystem::path path) {
    std::this_thread::sleep_for(kProfileRemovalDelay);
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void schedule_webview_profile_removal(std::filesystem::path path) {
    std::thread(remove_webview_profile_later, std::move(path)).detach();
}

std::expected<ProviderWindow, std::string> open_provider_webview(
    const platform::AppHandle& app, std::string_view label, std::string_view url,
    std::string_view title, bool isolated_profile, WhenOpen when_open) {
    std::optional<std::filesystem::path> profile_dir;
    if (isolated_profile) {
        // Taken before anything can fail, so a failed request still uses up its value.
        const std::uint64_t counter = profile_counter.fetch_add(1);
        profile_dir = webview_profile_path(label, counter);
    }
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed) return std::unexpected("parse url: " + parsed.error().message());

    platform::InAppWindowOptions options;
    options.label = std::string(label);
    options.url = std::string(parsed->buffer());
    options.title = std::string(title);
    options.width = kWindowWidth;
    options.height = kWindowHeight;
    options.user_agent = std::string(kProviderUserAgent);
    options.data_directory = profile_dir;
    options.bring_forward_when_open = when_open == WhenOpen::BringForward;
    auto window = app.build_in_app_window(std::move(options));
    if (!window || !*window) {
        // No window was built on the chosen folder.
        if (profile_dir) schedule_webview_profile_removal(std::move(*profile_dir));
        if (!window) return std::unexpected("build webview: " + window.error());
        // A null window without an error counts as success: the result holds neither window nor
        // folder.
        return ProviderWindow(nullptr, std::nullopt);
    }
    return ProviderWindow(std::move(*window), std::move(profile_dir));
}

}  // namespace zemvari::signin
