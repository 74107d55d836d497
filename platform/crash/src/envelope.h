#pragma once
// The crash-report service's envelope format: a header line, an item header line and the item,
// here one event as JSON.

#include <nlohmann/json.hpp>

#include <string>

#include "zemvari/platform/crash_event.h"

namespace zemvari::platform {

// The event's JSON payload.
nlohmann::json event_json(const CrashEvent& event);

// The event's JSON payload as sent; texts that are not valid UTF-8 carry U+FFFD in place of
// the bad bytes.
std::string event_payload(const CrashEvent& event);

// The whole envelope text around one event's payload.
std::string event_envelope(std::string_view event_id, const std::string& payload);

}  // namespace zemvari::platform
