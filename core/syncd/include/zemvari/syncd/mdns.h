#pragma once
// mDNS advertising: the system's mDNS daemon, or Avahi's embeddable responder where none runs;
// the 1.5-second browse for other daemons of the service type, and the registration of this
// daemon's instance under the chosen host name.

#include "zemvari/syncd/config.h"
#include "zemvari/syncd/daemon_error.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zemvari::syncd {

inline constexpr std::chrono::milliseconds kMdnsBrowseWindow{1500};

struct MdnsServiceInstance {
    std::string service_type;   // e.g. "_lanternix._tcp.local."
    std::string instance_name;  // the chosen name
    std::string host_name;      // the chosen name followed by ".local."
    std::uint16_t port = 0;
    std::vector<std::pair<std::string, std::string>> txt;  // in this order
};

class MdnsResponder {
  public:
    // Connects to the system's mDNS daemon when one answers on the system bus, and otherwise
    // starts the embedded responder on a thread of its own.
    static DaemonResult<std::unique_ptr<MdnsResponder>> start();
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
    // probing, or a refused registration, is an mDNS error.
    DaemonResult<void> wait_published();

    // Withdraws the instance with a goodbye and stops the responder; does not wait for an
    // answer.
    void shutdown();

    struct Impl;

  private:
    explicit MdnsResponder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

struct MdnsAdvertisement {
    std::unique_ptr<MdnsResponder> responder;
    std::string hostname;
};

// Starts the responder, reads the remembered name, browses 1.5 s, picks a free name and
// registers the instance with TXT v=1, fp, h. The name a free network would give is probed
// while the browse runs, so the start rarely waits longer than the browse.
DaemonResult<MdnsAdvertisement> advertise_mdns(const DaemonConfig& config,
                                               std::string_view fingerprint);

}  // namespace zemvari::syncd
