/*
 * Carries GLib's log output into log_record. GLib calls the writer, which maps the flags to a
 * level, passes the record on to GLib's default writer when that level is off, and otherwise picks
 * the domain and the text out of the fields. The writer stays in place once routed, while
 * log_enabled is asked again for each record, so the log may be installed or removed before or
 * after the routing.
 */
#include "zemvari/platform/glib_log_bridge.h"

#include <glib.h>

#include <cstring>
#include <mutex>
#include <string_view>

#include "zemvari/platform/log.h"

namespace zemvari::platform {
namespace {

constexpr std::string_view kTargetWithoutDomain = "glib";

// The flags are a bit mask that can also carry G_LOG_FLAG_FATAL or G_LOG_FLAG_RECURSION, so bits
// are tested rather than compared, and the gravest one set wins.
LogLevel log_level_for(GLogLevelFlags flags) {
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return LogLevel::Error;
    if (flags & G_LOG_LEVEL_WARNING) return LogLevel::Warn;
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return LogLevel::Info;
    return LogLevel::Debug;
}

// A field's text: its value up to its length, or up to the terminating NUL when the length is
// negative.
std::string_view field_text(const GLogField& field) {
    const char* value = static_cast<const char*>(field.value);
    if (value == nullptr) return {};
    if (field.length < 0) return std::string_view(value);
    return std::string_view(value, static_cast<std::size_t>(field.length));
}

GLogWriterOutput write_to_log(GLogLevelFlags flags, const GLogField* fields, gsize field_count,
                              gpointer user_data) {
    LogLevel level = log_level_for(flags);
    if (!log_enabled(level)) return g_log_writer_default(flags, fields, field_count, user_data);
    std::string_view domain;
    std::string_view message;
    for (gsize i = 0; i < field_count; ++i) {
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = field_text(fields[i]);
        if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = field_text(fields[i]);
    }
    log_record(level, domain.empty() ? kTargetWithoutDomain : domain, message);
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_log_to_log() {
    // GLib accepts its writer only once per process.
    static std::once_flag installed;
    std::call_once(installed, [] { g_log_set_writer_func(write_to_log, nullptr, nullptr); });
}

}  // namespace zemvari::platform
