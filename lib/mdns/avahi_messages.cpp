#include "avahi_messages.h"

#include "avahi_backend.h"

#include "zemvari/platform/log.h"

#include <avahi-core/log.h>

#include <fmt/format.h>

#include <mutex>

namespace zemvari::mdns::avahi {

namespace {

using platform::LogBudget;
using platform::LogLevel;

// The beginnings of Avahi's messages about the host's interfaces ("Joining mDNS multicast group
// on interface lo.IPv4 with address 127.0.0.1.", "Interface lo.IPv4 no longer relevant for
// mDNS."): the netlink monitor writes them, at most a few for each change of an interface.
constexpr std::string_view kInterfaceMessages[] = {
    "Joining mDNS multicast group on interface ",
    "Leaving mDNS multicast group on interface ",
    "New relevant interface ",
    "Interface ",
};

LogLevel log_level(AvahiLogLevel level) {
    return level <= AVAHI_LOG_WARN ? LogLevel::Warn : LogLevel::Debug;
}

class AvahiMessageLog {
  public:
    void write(AvahiLogLevel level, std::string_view message) {
        LogBudget::Admission admission{.write = true};
        {
            std::lock_guard lock(mutex_);
            if (!is_interface_message(message)) admission = budget_.admit(LogBudget::Clock::now());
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

    void report_left_out_after_quiet() {
        std::uint64_t left_out = 0;
        {
            std::lock_guard lock(mutex_);
            left_out =
                budget_.take_left_out_after_quiet(LogBudget::Clock::now(), kLeftOutReportInterval);
        }
        report(left_out);
    }

  private:
    static void report(std::uint64_t left_out) {
        if (left_out == 0) return;
        platform::log_record(LogLevel::Debug, kLogTarget, left_out_avahi_messages_line(left_out));
    }

    std::mutex mutex_;
    LogBudget budget_{kAvahiMessageRate, LogBudget::Clock::now()};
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

bool is_interface_message(std::string_view message) {
    for (const auto beginning : kInterfaceMessages) {
        if (message.starts_with(beginning)) return true;
    }
    return false;
}

std::string left_out_avahi_messages_line(std::uint64_t count) {
    return fmt::format("{} messages of the mDNS responder were not logged", count);
}

void route_avahi_messages_to_log() {
    avahi_set_log_function(log_avahi_message);
}

void report_left_out_avahi_messages() {
    message_log().report_left_out();
}

void report_left_out_avahi_messages_after_quiet() {
    message_log().report_left_out_after_quiet();
}

}  // namespace zemvari::mdns::avahi
