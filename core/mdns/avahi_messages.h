#pragma once
// Avahi's own messages in the process log. Any host on the network can make the responder write
// some of them at will, one for every packet it sends (a malformed packet, a response from
// another port, a goodbye for one of our records): those share one budget, and one line says
// how many were left out. Its messages about its own state (interfaces, conflicts over our
// names, failures) are all written.

#include "zemvari/platform/log_budget.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zemvari::mdns::avahi {

// Packet messages written one after another, then one a second: a network of well-behaved
// hosts makes Avahi write one now and then, while a flood writes about two lines a second (one
// of them the count of what was left out).
inline constexpr platform::LogBudget::Rate kPacketMessageRate{.burst = 20, .per_second = 1};

// True for a message that Avahi writes about one packet it received, or about the answer to
// one, and that changes nothing of the responder's own state.
bool is_packet_message(std::string_view message);

// The line that reports packet messages left out.
std::string left_out_packet_messages_line(std::uint64_t count);

// Sends Avahi's messages into the process log from now on. Avahi holds one log function for the
// whole process, and so there is one budget for the process.
void route_avahi_messages_to_log();

// Writes the line about the packet messages left out and not reported yet, if there are any.
void report_left_out_packet_messages();

}  // namespace zemvari::mdns::avahi
