// Which of Avahi's messages share the budget of packet messages: those that any host can make
// it write for every packet it sends, and none about the responder's own state.

#include "avahi_messages.h"

#include <gtest/gtest.h>

namespace zemvari::mdns::avahi {
namespace {

TEST(AvahiMessages, OnlyMessagesAboutOneReceivedPacketAreBudgeted) {
    const struct {
        const char* message;
        bool packet;
    } cases[] = {
        {"Received invalid packet.", true},
        {"Invalid response packet from host 127.0.0.1.", true},
        {"Received response from host 127.0.0.1 with invalid source port 40000 on interface "
         "'lo.0'",
         true},
        {"server.c: Packet too short or invalid while reading question key. (Maybe a UTF-8 "
         "problem?)",
         true},
        {"Received goodbye record for one of our records [zemvari.local\tIN\tA 127.0.0.1 ; "
         "ttl=0]. Refreshing.",
         true},
        {"Received conflicting probe [zemvari.local\tIN\tA 127.0.0.0 ; ttl=120]. Local host won.",
         true},
        {"sendmsg() to 10.1.2.3 failed: Network is unreachable", true},
        // Conflicts over our names change what the responder publishes.
        {"Received conflicting probe [zemvari.local\tIN\tA 127.0.0.9 ; ttl=120]. Local host "
         "lost. Withdrawing.",
         false},
        {"Received conflicting record [zemvari.local\tIN\tA 127.0.0.9 ; ttl=120]. Resetting our "
         "record.",
         false},
        {"Received conflicting record [zemvari.local\tIN\tA 127.0.0.9 ; ttl=120] with local "
         "record to be. Withdrawing.",
         false},
        // The sender's record text cannot make a conflict look like a packet message.
        {"Received conflicting probe [x]. Local host won.]. Local host lost. Withdrawing.", false},
        {"Joining mDNS multicast group on interface lo.IPv4 with address 127.0.0.1.", false},
        {"New relevant interface lo.IPv4 for mDNS.", false},
        {"*** WARNING: Detected another IPv4 mDNS stack running on this host. This makes mDNS "
         "unreliable and is thus not recommended. ***",
         false},
        {"recvmsg(): Bad file descriptor", false},
        {"Record [", false},
        {"", false},
    };
    for (const auto& [message, packet] : cases) {
        EXPECT_EQ(is_packet_message(message), packet) << message;
    }
}

}  // namespace
}  // namespace zemvari::mdns::avahi
