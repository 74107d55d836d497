#pragma once
// mDNS advertising: Avahi's embeddable responder on a thread of its own, the 1.5-second browse
// for other daemons of the service type, and the registration of this daemon's instance.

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
    // Starts the responder's thread; it browses at once and publishes once a service is
    // registered.
    static DaemonResult<std::unique_ptr<MdnsResponder>> start();
    // Shuts down (when not done yet) and joins the responder's thread.
    ~MdnsResponder();
    MdnsResponder(const MdnsResponder&) = delete;
    MdnsResponder& operator=(const MdnsResponder&) = delete;

    // The full names of the instances of the type found within the window; empty when the
    // browse could not start.
    std::vector<std::string> browse(std::string_view service_type,
                                    std::chrono::milliseconds window);

    // Publishes the instance, addresses of the machine's interfaces included, until shutdown.
    DaemonResult<void> register_service(const MdnsServiceInstance& instance);

    // Withdraws the instance and lets the responder's thread end by itself once the goodbye
    // has gone out; does not wait for that.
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
// registers the instance with TXT v=1, fp, h.
DaemonResult<MdnsAdvertisement> advertise_mdns(const DaemonConfig& config,
                                               std::string_view fingerprint);

}  // namespace zemvari::syncd
