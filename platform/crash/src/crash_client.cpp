/*
 * Builds crash events from messages and exceptions and hands them to the sender as envelopes. Both
 * capture paths start with new_event and end in capture, which checks the closed flag, runs the
 * before-send filter, fits the payload to the size limit and sends, in that order. Breadcrumbs are
 * shared between threads under their own mutex and copied into each new event.
 */
#include "crash_client.h"

#include <sys/utsname.h>

#include <array>
#include <random>
#include <utility>

#include "envelope.h"
#include "event_limits.h"
#include "zemvari/platform/log.h"
#include "zemvari/text/hex.h"

namespace zemvari::platform {
namespace {

constexpr std::string_view kLogTarget = "zemvari::crash";

std::string random_event_id() {
    std::random_device source;
    std::array<unsigned char, 16> bytes{};
    for (auto& byte : bytes) byte = static_cast<unsigned char>(source());
    // Byte 6 carries the version in its high nibble and byte 8 the variant in its top two bits:
    // 0xFF becomes 0x4F and 0xBF.
    bytes[6] = (bytes[6] & 0x0f) | 0x40;  // a version 4 UUID without its hyphens
    bytes[8] = (bytes[8] & 0x3f) | 0x80;
    return text::hex_lower(bytes);
}

// What the default integrations describe of the machine; the before-send filter decides what
// of it leaves the process.
std::map<std::string, nlohmann::json> machine_contexts() {
    utsname names{};
    // Without machine details the event simply has no contexts; capturing goes on.
    if (uname(&names) != 0) return {};
    return {{"os", {{"type", "os"}, {"name", names.sysname}, {"kernel_version", names.release}}},
            {"device", {{"type", "device"}, {"arch", names.machine}}}};
}

}  // namespace

// The transport is read from options_, not from the moved-from parameter. This relies on options_
// being declared before sender_ in the class, since members are initialised in declaration order.
CrashClient::CrashClient(CrashClientOptions options, CrashDsn dsn)
    : options_(std::move(options)), sender_(std::move(dsn), options_.transport) {}

std::expected<std::shared_ptr<CrashClient>, std::string> CrashClient::create(
    CrashClientOptions options) {
    auto dsn = parse_crash_dsn(options.dsn, options.transport);
    if (!dsn) return std::unexpected(dsn.error());
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<CrashClient>(new CrashClient(std::move(options), std::move(*dsn)));
}

void CrashClient::add_breadcrumb(Breadcrumb breadcrumb) {
    std::lock_guard lock(breadcrumbs_mutex_);
    breadcrumbs_.push_back(std::move(breadcrumb));
    while (breadcrumbs_.size() > kMaxBreadcrumbs) breadcrumbs_.pop_front();
}

CrashEvent CrashClient::new_event(CrashLevel level) {
    CrashEvent event;
    event.event_id = random_event_id();
    event.timestamp = std::chrono::system_clock::now();
    event.level = level;
    event.release = options_.release;
    event.environment = options_.environment;
    event.contexts = machine_contexts();
    // Locked only for the copy. The event owns its breadcrumbs from here on, so later additions do
    // not change it.
    std::lock_guard lock(breadcrumbs_mutex_);
    event.breadcrumbs.assign(breadcrumbs_.begin(), breadcrumbs_.end());
    return event;
}

void CrashClient::capture_message(std::string message, CrashLevel level) {
    CrashEvent event = new_event(level);
    event.message = std::move(message);
    capture(std::move(event));
}

void CrashClient::capture_exception(CrashException exception) {
    CrashEvent event = new_event(CrashLevel::Fatal);
    event.exceptions.push_back(std::move(exception));
    capture(std::move(event));
}

void CrashClient::capture(CrashEvent event) {
    if (closed_) return;
    std::optional<CrashEvent> kept = std::move(event);
    // The filter's result replaces the event, and nullopt drops it. Without a filter the event
    // passes unchanged.
    if (options_.before_send) kept = options_.before_send(std::move(*kept));
    if (!kept) return;
    // Copied before the event is moved into fitted_event_payload, because both the log line and
    // the envelope still need it.
    const std::string event_id = kept->event_id;
    auto payload = fitted_event_payload(std::move(*kept));
    if (!payload) {
        log_record(LogLevel::Warn, kLogTarget,
                   "crash report event " + event_id + " not sent: too large even when trimmed");
        return;
    }
    sender_.send(event_envelope(event_id, *payload));
}

bool CrashClient::flush(std::chrono::milliseconds timeout) {
    return sender_.flush(timeout);
}

void CrashClient::close(std::chrono::milliseconds timeout) {
    // Set before the shutdown, so captures that start during the wait return at once.
    closed_ = true;
    sender_.shutdown(timeout);
}

}  // namespace zemvari::platform
