#pragma once
// The daemon on mDNS: the 1.5-second browse for other daemons of its service type, the choice of
// a free host name, and the registration of its instance under that name.

#include "zemvari/mdns/responder.h"
#include "zemvari/syncd/config.h"
#include "zemvari/syncd/daemon_error.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace zemvari::syncd {

inline constexpr std::chrono::milliseconds kMdnsBrowseWindow{1500};

struct MdnsAdvertisement {
    std::unique_ptr<mdns::MdnsResponder> responder;
    std::string hostname;
};

// Starts the responder, reads the remembered name, browses 1.5 s, picks a free name and
// registers the instance with TXT v=1, fp, h. The name a free network would give is probed
// while the browse runs, so the start rarely waits longer than the browse. The responder keeps
// the chosen name for its whole life: taken later, it is registered again on the options'
// back-off.
DaemonResult<MdnsAdvertisement> advertise_mdns(const DaemonConfig& config,
                                               std::string_view fingerprint,
                                               const mdns::MdnsResponderOptions& options);

}  // namespace zemvari::syncd
