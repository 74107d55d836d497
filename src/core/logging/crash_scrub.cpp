#include "zemvari/core/crash_scrub.h"

#include <array>
#include <string_view>

#include "zemvari/core/log_sanitizer.h"

namespace zemvari::core {
namespace {

constexpr std::array<std::string_view, 5> kScrubbedTags = {"user", "server_name", "hostname",
                                                           "device", "device.family"};

bool holds_marker(std::string_view text) {
    return contains_user_path(text) || contains_secret_marker(text);
}

}  // namespace

std::optional<platform::CrashEvent> scrub_crash_event(platform::CrashEvent event) {
    event.user.reset();
    event.server_name.reset();
    event.request.reset();
    event.contexts.erase("device");
    for (std::string_view tag : kScrubbedTags) event.tags.erase(std::string(tag));

    if (event.message && holds_marker(*event.message)) return std::nullopt;
    for (const auto& exception : event.exceptions) {
        if (exception.value && holds_marker(*exception.value)) return std::nullopt;
    }
    return event;
}

}  // namespace zemvari::core
