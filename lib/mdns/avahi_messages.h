#pragma once
// Avahi's own messages in the process log. Any host on the network can make the responder write
// messages at will, several for every packet it sends, each holding up to 256 bytes of the
// packet's records: so every message shares one budget, whatever its text, and one line says how
// many were left out. Only the messages about the host's interfaces, which no packet can cause,
// are always written; what a conflict does to our records reaches the responder's owner through
// the entry group's state, not through Avahi's words.

#include "zemvari/platform/log_budget.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace zemvari::mdns::avahi {

// Messages written one after another, then one a second: a network of well-behaved hosts makes
// Avahi write one now and then, while a flood writes about two lines a second (one of them the
// count of what was left out).
inline constexpr platform::LogBudget::Rate kAvahiMessageRate{.burst = 20, .per_second = 1};

// How often the responder looks for a count of left-out messages to report, and how long
// nothing must have been left out before it does: the count of a flood is written about this
// long after the flood, without waiting for the next message.
inline constexpr std::chrono::seconds kLeftOutReportInterval{1};

// True for a message about an interface coming or going: the host's own doing, written outside
// the budget. Recognised by its fixed beginning, which no message about a packet has.
bool is_interface_message(std::string_view message);

// The line that reports messages left out.
std::string left_out_avahi_messages_line(std::uint64_t count);

// Sends Avahi's messages into the process log from now on. Avahi holds one log function for the
// whole process, and so there is one budget for the process.
void route_avahi_messages_to_log();

// Writes the line about the messages left out and not reported yet, if there are any.
void report_left_out_avahi_messages();

// The same, but only once no message has been left out for kLeftOutReportInterval: a flood that
// goes on is reported with its next written message, one that is over by this.
void report_left_out_avahi_messages_after_quiet();

}  // namespace zemvari::mdns::avahi
