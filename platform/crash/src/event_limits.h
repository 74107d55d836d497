#pragma once
// What the crash-report service accepts of one event, and the trimming that keeps every event
// within it, as the service's own SDKs trim theirs.

#include <cstddef>
#include <optional>
#include <string>

#include "zemvari/platform/crash_event.h"

namespace zemvari::platform {

// The service drops an event item larger than this without a word.
inline constexpr std::size_t kMaxEventBytes = 1'000'000;
// Each text of an event (message, exception type and value, breadcrumb category and message)
// is cut to this many bytes, "..." included.
inline constexpr std::size_t kMaxEventTextBytes = 8192;

// The event's JSON payload, at most kMaxEventBytes: long texts cut at a character boundary,
// then, while it is still too large, the oldest breadcrumbs dropped, and last the contexts,
// tags, user and request. Nothing only when even the bare event does not fit.
std::optional<std::string> fitted_event_payload(CrashEvent event);

}  // namespace zemvari::platform
