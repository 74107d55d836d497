#include "event_limits.h"

#include <algorithm>

#include "envelope.h"
#include "zemvari/text/utf8.h"

namespace zemvari::platform {
namespace {

constexpr std::string_view kCutMark = "...";

void cut_text(std::string& text) {
    if (text.size() <= kMaxEventTextBytes) return;
    text = std::string(text::utf8_prefix(text, kMaxEventTextBytes - kCutMark.size()));
    text += kCutMark;
}

void cut_texts(CrashEvent& event) {
    if (event.message) cut_text(*event.message);
    for (auto& exception : event.exceptions) {
        cut_text(exception.type);
        if (exception.value) cut_text(*exception.value);
    }
    for (auto& breadcrumb : event.breadcrumbs) {
        cut_text(breadcrumb.category);
        cut_text(breadcrumb.message);
    }
}

}  // namespace

std::optional<std::string> fitted_event_payload(CrashEvent event) {
    cut_texts(event);
    std::string payload = event_payload(event);
    // Texts of control characters grow six-fold when escaped, so a hundred cut breadcrumbs can
    // still be too many: the oldest go first, a quarter of those left at a time.
    while (payload.size() > kMaxEventBytes && !event.breadcrumbs.empty()) {
        const std::size_t drop = std::max<std::size_t>(1, event.breadcrumbs.size() / 4);
        event.breadcrumbs.erase(event.breadcrumbs.begin(),
                                event.breadcrumbs.begin() + static_cast<std::ptrdiff_t>(drop));
        payload = event_payload(event);
    }
    if (payload.size() > kMaxEventBytes) {
        event.contexts.clear();
        event.tags.clear();
        event.user.reset();
        event.request.reset();
        payload = event_payload(event);
    }
    if (payload.size() > kMaxEventBytes) return std::nullopt;
    return payload;
}

}  // namespace zemvari::platform
