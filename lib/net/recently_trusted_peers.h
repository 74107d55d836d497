#pragma once
// The addresses that had a trusted reply lately: at the connection cap their new connections are
// the last to make room, so a phone whose handshake is slow is not pushed out by hosts that open
// one connection each. Only a token holder adds an address, and the most recent `capacity` are
// kept. Not thread-safe: its owner locks.

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <map>

namespace zemvari::net {

class RecentlyTrustedPeers {
  public:
    using Clock = std::chrono::steady_clock;

    RecentlyTrustedPeers(Clock::duration memory, std::size_t capacity)
        : memory_(memory), capacity_(capacity) {}

    // Notes that peer had a trusted reply at now.
    void remember(const boost::asio::ip::address& peer, Clock::time_point now) {
        std::erase_if(last_trusted_,
                      [&](const auto& entry) { return now - entry.second > memory_; });
        last_trusted_[peer] = now;
        if (last_trusted_.size() > capacity_) {
            last_trusted_.erase(std::ranges::min_element(
                last_trusted_, {}, [](const auto& entry) { return entry.second; }));
        }
    }

    // True when peer had a trusted reply within the memory before now.
    bool contains(const boost::asio::ip::address& peer, Clock::time_point now) const {
        const auto found = last_trusted_.find(peer);
        return found != last_trusted_.end() && now - found->second <= memory_;
    }

  private:
    Clock::duration memory_;
    std::size_t capacity_;
    std::map<boost::asio::ip::address, Clock::time_point> last_trusted_;
};

}  // namespace zemvari::net
