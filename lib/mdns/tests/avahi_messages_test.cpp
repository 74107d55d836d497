// Which of Avahi's messages are written outside the budget: only those about the host's
// interfaces, which no packet can cause, recognised by their beginning whatever follows.

#include "avahi_messages.h"

#include <gtest/gtest.h>

#include <string>

namespace zemvari::mdns::avahi {
namespace {

TEST(AvahiMessages, OnlyMessagesAboutInterfacesPassTheBudget) {
    // A record text as long as a sender likes, cut where Avahi cuts its messages.
    const std::string long_record =
        "x._lanternix._tcp.local\tIN\tSRV 0 0 1 " + std::string(300, 'a');
    const auto cut = [](std::string message) { return message.substr(0, 255); };
    const struct {
        std::string message;
        bool interface;
    } cases[] = {
        {"Joining mDNS multicast group on interface lo.IPv4 with address 127.0.0.1.", true},
        {"Leaving mDNS multicast group on interface eth0.IPv6 with address fe80::1.", true},
        {"New relevant interface lo.IPv4 for mDNS.", true},
        {"Interface lo.IPv4 no longer relevant for mDNS.", true},
        {"Received invalid packet.", false},
        {"Received response from host 127.0.0.1 with invalid source port 40000 on interface "
         "'lo.0'",
         false},
        {cut("Received conflicting probe [" + long_record + "]. Local host won."), false},
        {cut("Received conflicting probe [" + long_record + "]. Local host lost. Withdrawing."),
         false},
        {cut("Received conflicting record [" + long_record + "]. Resetting our record."), false},
        {cut("Received goodbye record for one of our records [" + long_record + "]. Refreshing."),
         false},
        // A sender's text that holds an interface message is still the sender's.
        {"Received conflicting probe [Joining mDNS multicast group on interface x]. Local host "
         "won.",
         false},
        {"sendmsg() to ff02::fb failed: Network is unreachable", false},
        {"", false},
    };
    for (const auto& [message, interface] : cases) {
        EXPECT_EQ(is_interface_message(message), interface) << message;
    }
}

}  // namespace
}  // namespace zemvari::mdns::avahi
