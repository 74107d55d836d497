#include "avahi_messages.h"

#include "avahi_backend.h"

#include "zemvari/platform/log.h"

#include <avahi-core/log.h>

#include <fmt/format.h>

#include <mutex>

namespace zemvari::mdns::avahi {

namespace {

using platform::LogLevel;

// A message as Avahi's core formats it: a fixed beginning and, where the sender's address or
// record stands in the middle, a fixed end.
struct MessageShape {
    std::string_view starts;
    std::string_view ends;
};

// The messages that Avahi writes for one received packet, or for one answer to it, without a
// change of its own state. A conflict over one of our names is not among them: it withdraws or
// probes the record again, at most once per probe.
constexpr MessageShape kPacketMessages[] = {
    {"Received invalid packet.", ""},
    {"Received packet from invalid source port ", ""},
    {"Received packet from invalid interface.", ""},
    {"Incoming packet received on address that isn't local.", ""},
    {"Invalid response packet from host ", ""},
    {"Invalid legacy unicast query packet.", ""},
    {"Received non-local unicast query from host ", ""},
    {"Received non-local response from host ", ""},
    {"Received response from host ", ""},  // from another port, or with another IP TTL
    {"server.c: Packet too short or invalid while reading ", ""},
    {"Received record with bad TTL [", "]. Refreshing."},
    {"Received goodbye record for one of our records [", "]. Refreshing."},
    {"Received conflicting probe [", "]. Local host won."},
    {"Failed to split service name '", ""},
    {"sendmsg() to ", ""},
    {"Record [", "] not fitting in legacy unicast packet, dropping."},
    {"Record [", "] too large, doesn't fit in any packet!"},
    {"Record too large, cannot send", ""},
};

LogLevel log_level(AvahiLogLevel level) {
    return level <= AVAHI_LOG_WARN ? LogLevel::Warn : LogLevel::Debug;
}

class AvahiMessageLog {
  public:
    void write(AvahiLogLevel level, std::string_view message) {
        platform::LogBudget::Admission admission{.write = true};
        if (is_packet_message(message)) {
            std::lock_guard lock(mutex_);
            admission = budget_.admit(platform::LogBudget::Clock::now());
        }
        report(admission.left_out);
        if (admission.write) platform::log_record(log_level(level), kLogTarget, message);
    }

    void report_left_out() {
        std::uint64_t left_out = 0;
        {
            std::lock_guard lock(mutex_);
            left_out = budget_.take_left_out();
        }
        report(left_out);
    }

  private:
    static void report(std::uint64_t left_out) {
        if (left_out == 0) return;
        platform::log_record(LogLevel::Debug, kLogTarget, left_out_packet_messages_line(left_out));
    }

    std::mutex mutex_;
    platform::LogBudget budget_{kPacketMessageRate, platform::LogBudget::Clock::now()};
};

// Avahi's log function takes no state of its own.
AvahiMessageLog& message_log() {
    static AvahiMessageLog log;
    return log;
}

// Avahi's own messages go to the process's log: standard error carries only what the
// responder's owner writes there.
void log_avahi_message(AvahiLogLevel level, const char* text) {
    message_log().write(level, text != nullptr ? text : "");
}

}  // namespace

bool is_packet_message(std::string_view message) {
    for (const auto& shape : kPacketMessages) {
        if (message.size() >= shape.starts.size() + shape.ends.size() &&
            message.starts_with(shape.starts) && message.ends_with(shape.ends)) {
            return true;
        }
    }
    return false;
}

std::string left_out_packet_messages_line(std::uint64_t count) {
    return fmt::format("{} messages about received mDNS packets were not logged", count);
}

void route_avahi_messages_to_log() {
    avahi_set_log_function(log_avahi_message);
}

void report_left_out_packet_messages() {
    message_log().report_left_out();
}

}  // namespace zemvari::mdns::avahi
