#pragma once
// An mDNS responder: the system's mDNS daemon, or Avahi's embeddable responder where none runs;
// a timed browse for other instances of a service type, and the registration of one instance
// under its own host name.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zemvari::mdns {

// Where the responder reports what changes after the registration was confirmed (the name
// taken later, the system daemon going away and coming back): one line of text each.
using WarningSink = std::function<void(std::string_view)>;

struct MdnsServiceInstance {
    std::string service_type;   // e.g. "_lanternix._tcp.local."
    std::string instance_name;  // the chosen name
    std::string host_name;      // the chosen name followed by ".local."
    std::uint16_t port = 0;
    std::vector<std::pair<std::string, std::string>> txt;  // in this order
};

// The waits before the instance is registered again, under the same name, once another host
// has taken it after the registration was confirmed: one per attempt, the last one repeated for
// as long as the responder runs. A host that really owns the name keeps winning the probe, and a
// few packets from anyone else cost us advertising only until the next attempt.
inline constexpr std::array<std::chrono::seconds, 4> kRegisterAgainBackoff{
    std::chrono::seconds(10), std::chrono::seconds(30), std::chrono::seconds(60),
    std::chrono::minutes(5)};

struct MdnsResponderOptions {
    // Empty: a name taken later ends advertising, as a name taken while probing does.
    std::vector<std::chrono::milliseconds> register_again_backoff{kRegisterAgainBackoff.begin(),
                                                                  kRegisterAgainBackoff.end()};
};

class MdnsResponder {
  public:
    // Connects to the system's mDNS daemon when one answers on the system bus, and otherwise
    // starts the embedded responder on a thread of its own.
    static std::expected<std::unique_ptr<MdnsResponder>, std::string> start(
        WarningSink warn, MdnsResponderOptions options = {});
    // Withdraws the instance (when not done yet) and joins the responder's thread.
    ~MdnsResponder();
    MdnsResponder(const MdnsResponder&) = delete;
    MdnsResponder& operator=(const MdnsResponder&) = delete;

    // "system" or "embedded".
    std::string_view backend_name() const;

    // The full names of other hosts' instances of the type found within the window; empty when
    // the browse could not start.
    std::vector<std::string> browse(std::string_view service_type,
                                    std::chrono::milliseconds window);

    // Starts probing and publishing the instance, with its host name's addresses on every
    // interface, in place of any published before; does not wait.
    void publish(const MdnsServiceInstance& instance);

    // Waits until the last instance published is announced; a name taken on the network while
    // probing, or a refused registration, is an error. A name taken later is registered again
    // after the options' back-off, each attempt one warning.
    std::expected<void, std::string> wait_published();

    // Withdraws the instance with a goodbye and stops the responder; does not wait for an
    // answer.
    void shutdown();

    struct Impl;

  private:
    explicit MdnsResponder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace zemvari::mdns
