/*
 * Puts the daemon on mDNS under a host name no other host seems to use, through whichever backend
 * start() obtained. advertise_mdns publishes a guess first, browses for names in use, and
 * publishes again only when the final choice differs from the guess. browse, publish and
 * wait_published need a live backend, so they must come before shutdown(), which destroys it.
 */
#include "zemvari/syncd/mdns.h"

#include "mdns_backend.h"
#include "zemvari/syncd/hostname.h"

namespace zemvari::syncd {

namespace {

// Probing takes about a second; a name changed after the browse is probed from the start.
constexpr auto kPublishTimeout = std::chrono::seconds(5);

// For the name "desk" the host name becomes "desk.local." and the TXT entries are v=1, fp and
// h=desk, in that order.
MdnsServiceInstance service_instance(const DaemonConfig& config, const std::string& name,
                                     std::string_view fingerprint) {
    return MdnsServiceInstance{
        .service_type = std::string(kServiceType),
        .instance_name = name,
        .host_name = name + ".local.",
        .port = config.port,
        .txt = {{"v", "1"}, {"fp", std::string(fingerprint)}, {"h", name}},
    };
}

}  // namespace

struct MdnsResponder::Impl {
    std::unique_ptr<mdns_backend::AvahiBackend> backend;
};

MdnsResponder::MdnsResponder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defaulted here, where Impl is complete, because unique_ptr needs the full type to delete it.
MdnsResponder::~MdnsResponder() = default;

DaemonResult<std::unique_ptr<MdnsResponder>> MdnsResponder::start() {
    auto impl = std::make_unique<Impl>();
    impl->backend = mdns_backend::connect_system_daemon();
    // A null system backend is not an error; only a failure of the embedded responder is returned
    // to the caller.
    if (!impl->backend) {
        auto embedded = mdns_backend::start_embedded_responder();
        if (!embedded) return std::unexpected(embedded.error());
        impl->backend = std::move(*embedded);
    }
    return std::unique_ptr<MdnsResponder>(new MdnsResponder(std::move(impl)));
}

std::string_view MdnsResponder::backend_name() const {
    // After shutdown() the backend is null, and the name is then empty.
    return impl_->backend ? impl_->backend->name() : std::string_view();
}

std::vector<std::string> MdnsResponder::browse(std::string_view service_type,
                                               std::chrono::milliseconds window) {
    return impl_->backend->browse(service_type, window);
}

void MdnsResponder::publish(const MdnsServiceInstance& instance) {
    impl_->backend->publish(instance);
}

DaemonResult<void> MdnsResponder::wait_published() {
    return impl_->backend->wait_published(kPublishTimeout);
}

void MdnsResponder::shutdown() {
    // A second call finds a null pointer and does nothing.
    impl_->backend.reset();
}

DaemonResult<MdnsAdvertisement> advertise_mdns(const DaemonConfig& config,
                                               std::string_view fingerprint) {
    auto responder = MdnsResponder::start();
    if (!responder) return std::unexpected(responder.error());
    auto remembered = read_chosen_hostname(config.chosen_hostname_path);
    if (!remembered) return std::unexpected(remembered.error());

    // What an empty network gives: probed during the browse, and kept when the browse agrees.
    const std::string likely = remembered->value_or(config.hostname);
    (*responder)->publish(service_instance(config, likely, fingerprint));

    std::vector<std::string> kept;
    for (const auto& full_name : (*responder)->browse(kServiceType, kMdnsBrowseWindow)) {
        auto name = instance_name_from_full_name(full_name);
        // Names that yield no instance name are skipped, so they never count as taken.
        if (!name.empty()) kept.push_back(std::move(name));
    }
    const auto seen = collect_seen_hostnames(kept);
    const auto start = hostname_start(config.hostname, *remembered, seen);
    std::string chosen;
    if (start.reuse) {
        chosen = *start.reuse;
    } else {
        auto picked = pick_free_hostname(config.hostname, start.index, seen);
        // Returning here destroys the responder, and with it the backend to which the guess was
        // published.
        if (!picked) return std::unexpected(picked.error());
        chosen = std::move(*picked);
    }

    // If the guess was "desk" and the choice is also "desk", the probing begun before the browse
    // carries on; a different name replaces the guess and starts over.
    if (chosen != likely) (*responder)->publish(service_instance(config, chosen, fingerprint));
    if (auto published = (*responder)->wait_published(); !published) {
        return std::unexpected(published.error());
    }
    return MdnsAdvertisement{std::move(*responder), std::move(chosen)};
}

}  // namespace zemvari::syncd
