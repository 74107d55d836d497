/*
 * Picks the name under which the daemon appears on the local network and announces it over mDNS. A
 * likely name is published first, and the browse then collects the names already in use. From
 * these and the remembered name it either reuses a name or picks a free one, republishing if that
 * differs from the likely one. The running responder and the final name are returned together.
 */
#include "zemvari/syncd/advertising.h"

#include "zemvari/syncd/hostname.h"

namespace zemvari::syncd {

namespace {

// The name serves three times: "box" gives the instance "box", the host "box.local." and the TXT
// entry h=box.
mdns::MdnsServiceInstance service_instance(const DaemonConfig& config, const std::string& name,
                                           std::string_view fingerprint) {
    return mdns::MdnsServiceInstance{
        .service_type = std::string(kServiceType),
        .instance_name = name,
        .host_name = name + ".local.",
        .port = config.port,
        .txt = {{"v", "1"}, {"fp", std::string(fingerprint)}, {"h", name}},
    };
}

}  // namespace

DaemonResult<MdnsAdvertisement> advertise_mdns(const DaemonConfig& config,
                                               std::string_view fingerprint,
                                               const mdns::MdnsResponderOptions& options) {
    auto responder = mdns::MdnsResponder::start(warn_line, options);
    if (!responder) return std::unexpected(DaemonError::mdns(responder.error()));
    auto remembered = read_chosen_hostname(config.chosen_hostname_path);
    if (!remembered) return std::unexpected(remembered.error());

    // What an empty network gives: probed during the browse, and kept when the browse agrees.
    const std::string likely = remembered->value_or(config.hostname);
    (*responder)->publish(service_instance(config, likely, fingerprint));

    std::vector<std::string> kept;
    for (const auto& full_name : (*responder)->browse(kServiceType, kMdnsBrowseWindow)) {
        // An empty result means no instance name could be taken from the full name, so the entry
        // is skipped.
        auto name = instance_name_from_full_name(full_name);
        if (!name.empty()) kept.push_back(std::move(name));
    }
    const auto seen = collect_seen_hostnames(kept);
    const auto start = hostname_start(config.hostname, *remembered, seen);
    std::string chosen;
    if (start.reuse) {
        chosen = *start.reuse;
    } else {
        auto picked = pick_free_hostname(config.hostname, start.index, seen);
        if (!picked) return std::unexpected(picked.error());
        chosen = std::move(*picked);
    }

    if (chosen != likely) (*responder)->publish(service_instance(config, chosen, fingerprint));
    // Waits for whichever publish came last, so a failed announcement is returned as an error
    // instead of a name.
    if (auto published = (*responder)->wait_published(); !published) {
        return std::unexpected(DaemonError::mdns(published.error()));
    }
    return MdnsAdvertisement{std::move(*responder), std::move(chosen)};
}

}  // namespace zemvari::syncd
