#pragma once
// The before-send filter of the crash-report client.

#include <optional>

#include "zemvari/platform/crash_event.h"

namespace zemvari::core {

// Removes the user, server name, request, the "device" context and the tags "user",
// "server_name", "hostname", "device", "device.family"; drops the event (nullopt) when its
// message or any exception value still holds a user path or a secret marker.
std::optional<platform::CrashEvent> scrub_crash_event(platform::CrashEvent event);

}  // namespace zemvari::core
