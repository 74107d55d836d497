#pragma once
// The crash-report service's envelope format: a header line, an item header line and the item,
// here one event as JSON.

#include <nlohmann/json.hpp>

#include <string>

#include "zemvari/platform/crash_event.h"

namespace zemvari::platform {

// The event's JSON payload.
nlohmann::json event_json(const CrashEvent& event);

// The whole envelope text for one event.
std::string event_envelope(const CrashEvent& event);

}  // namespace zemvari::platform
