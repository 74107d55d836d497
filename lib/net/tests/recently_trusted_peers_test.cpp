/*
 * Checks how long an address stays remembered and which one is dropped when the set is full. Every
 * call is given its time explicitly, so the tests step through minutes without waiting.
 */
#include "../recently_trusted_peers.h"

#include <gtest/gtest.h>

#include <string>

namespace zemvari::net {
namespace {

using namespace std::chrono_literals;
using Clock = RecentlyTrustedPeers::Clock;

boost::asio::ip::address address(const std::string& text) {
    return boost::asio::ip::make_address(text);
}

TEST(RecentlyTrustedPeers, RemembersAnAddressForItsMemoryOnly) {
    RecentlyTrustedPeers peers(10min, 4);
    const Clock::time_point start{};
    peers.remember(address("192.0.2.7"), start);
    // The limit is inclusive: exactly ten minutes later still counts, one second more does not.
    EXPECT_TRUE(peers.contains(address("192.0.2.7"), start + 10min));
    EXPECT_FALSE(peers.contains(address("192.0.2.7"), start + 10min + 1s));
    EXPECT_FALSE(peers.contains(address("192.0.2.8"), start));
    // A later trusted reply starts its memory again.
    peers.remember(address("192.0.2.7"), start + 9min);
    // 18 minutes is past the first memory, which ended at 10, but within the second, which runs
    // from 9 to 19.
    EXPECT_TRUE(peers.contains(address("192.0.2.7"), start + 18min));
}

TEST(RecentlyTrustedPeers, PastItsCapacityTheLeastRecentAddressGoes) {
    RecentlyTrustedPeers peers(10min, 3);
    const Clock::time_point start{};
    for (int i = 0; i < 3; ++i)
        peers.remember(address("192.0.2." + std::to_string(i)), start + i * 1s);
    // The set is full with times 0s, 1s and 2s. Renewing .0 to 5s evicts nothing and leaves .1 the
    // oldest, so the IPv6 address added next displaces .1.
    peers.remember(address("192.0.2.0"), start + 5s);
    peers.remember(address("2001:db8::1"), start + 6s);
    const Clock::time_point now = start + 7s;
    EXPECT_TRUE(peers.contains(address("192.0.2.0"), now));
    EXPECT_FALSE(peers.contains(address("192.0.2.1"), now));
    EXPECT_TRUE(peers.contains(address("192.0.2.2"), now));
    EXPECT_TRUE(peers.contains(address("2001:db8::1"), now));
}

}  // namespace
}  // namespace zemvari::net
