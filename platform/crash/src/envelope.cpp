#include "envelope.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace zemvari::platform {
namespace {

constexpr std::string_view kSdkName = "zemvari.native";
constexpr std::string_view kSdkVersion = "0.7.2";

double unix_seconds(std::chrono::system_clock::time_point time) {
    using std::chrono::duration;
    return duration<double>(time.time_since_epoch()).count();
}

nlohmann::json breadcrumb_json(const Breadcrumb& breadcrumb) {
    return {{"type", breadcrumb.type},
            {"timestamp", unix_seconds(breadcrumb.timestamp)},
            {"level", crash_level_name(breadcrumb.level)},
            {"category", breadcrumb.category},
            {"message", breadcrumb.message}};
}

nlohmann::json exception_json(const CrashException& exception) {
    nlohmann::json entry = {{"type", exception.type},
                            {"mechanism", {{"type", exception.mechanism}, {"handled", false}}}};
    if (exception.value) entry["value"] = *exception.value;
    return entry;
}

}  // namespace

std::string_view crash_level_name(CrashLevel level) {
    switch (level) {
        case CrashLevel::Debug:
            return "debug";
        case CrashLevel::Info:
            return "info";
        case CrashLevel::Warning:
            return "warning";
        case CrashLevel::Error:
            return "error";
        case CrashLevel::Fatal:
            return "fatal";
    }
    return "error";
}

nlohmann::json event_json(const CrashEvent& event) {
    nlohmann::json json = {{"event_id", event.event_id},
                           {"timestamp", unix_seconds(event.timestamp)},
                           {"platform", "native"},
                           {"level", crash_level_name(event.level)},
                           {"release", event.release},
                           {"environment", event.environment},
                           {"sdk", {{"name", kSdkName}, {"version", kSdkVersion}}}};
    if (event.message) json["message"] = *event.message;
    if (!event.exceptions.empty()) {
        nlohmann::json values = nlohmann::json::array();
        for (const auto& exception : event.exceptions) values.push_back(exception_json(exception));
        json["exception"] = {{"values", values}};
    }
    if (event.user) json["user"] = *event.user;
    if (event.server_name) json["server_name"] = *event.server_name;
    if (event.request) json["request"] = *event.request;
    if (!event.contexts.empty()) json["contexts"] = event.contexts;
    if (!event.tags.empty()) json["tags"] = event.tags;
    if (!event.breadcrumbs.empty()) {
        nlohmann::json values = nlohmann::json::array();
        for (const auto& breadcrumb : event.breadcrumbs)
            values.push_back(breadcrumb_json(breadcrumb));
        json["breadcrumbs"] = {{"values", values}};
    }
    return json;
}

std::string event_payload(const CrashEvent& event) {
    return event_json(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string event_envelope(std::string_view event_id, const std::string& payload) {
    nlohmann::json header = {
        {"event_id", event_id},
        {"sent_at",
         fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(std::chrono::system_clock::to_time_t(
                                                  std::chrono::system_clock::now())))}};
    nlohmann::json item_header = {
        {"type", "event"}, {"length", payload.size()}, {"content_type", "application/json"}};
    return header.dump() + "\n" + item_header.dump() + "\n" + payload + "\n";
}

}  // namespace zemvari::platform
