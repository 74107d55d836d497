#pragma once
// One crash-report event and the breadcrumbs attached to it, as the before-send filter sees them.

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemvari::platform {

enum class CrashLevel { Debug, Info, Warning, Error, Fatal };

// The level's name on the wire: "debug", "info", "warning", "error" or "fatal".
std::string_view crash_level_name(CrashLevel level);

struct Breadcrumb {
    std::string type = "default";
    std::chrono::system_clock::time_point timestamp;
    CrashLevel level = CrashLevel::Info;
    std::string category;
    std::string message;
};

struct CrashException {
    std::string type;
    std::optional<std::string> value;
    std::string mechanism;  // how it was caught, "terminate" or "fatal_error"
};

struct CrashEvent {
    std::string event_id;  // 32 lower-case hexadecimal digits
    std::chrono::system_clock::time_point timestamp;
    CrashLevel level = CrashLevel::Error;
    std::string release;
    std::string environment;
    std::optional<std::string> message;  // the plain message text
    std::vector<CrashException> exceptions;
    std::optional<nlohmann::json> user;
    std::optional<std::string> server_name;
    std::optional<nlohmann::json> request;
    std::map<std::string, nlohmann::json> contexts;  // "os", "device", ...
    std::map<std::string, std::string> tags;
    std::vector<Breadcrumb> breadcrumbs;
};

}  // namespace zemvari::platform
