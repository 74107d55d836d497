/*
 * Chooses a backend once, at the start, and passes every later call on to it: the system's daemon
 * if it can be reached, the embedded responder otherwise. Destroying the backend is what withdraws
 * the instance, so browse, publish and wait_published must not be called after shutdown.
 */
#include "zemvari/mdns/responder.h"

#include "avahi_backend.h"

namespace zemvari::mdns {

namespace {

// Probing takes about a second; a name changed after the browse is probed from the start.
constexpr auto kPublishTimeout = std::chrono::seconds(5);

}  // namespace

struct MdnsResponder::Impl {
    std::unique_ptr<avahi::AvahiBackend> backend;
};

MdnsResponder::MdnsResponder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MdnsResponder::~MdnsResponder() = default;

std::expected<std::unique_ptr<MdnsResponder>, std::string> MdnsResponder::start(
    WarningSink warn, MdnsResponderOptions options) {
    auto impl = std::make_unique<Impl>();
    // Passed as copies, since the embedded responder needs both if this returns null.
    impl->backend = avahi::connect_system_daemon(warn, options);
    if (!impl->backend) {
        auto embedded = avahi::start_embedded_responder(std::move(warn), std::move(options));
        if (!embedded) return std::unexpected(embedded.error());
        impl->backend = std::move(*embedded);
    }
    // The constructor is private, which rules out std::make_unique.
    return std::unique_ptr<MdnsResponder>(new MdnsResponder(std::move(impl)));
}

std::string_view MdnsResponder::backend_name() const {
    // Still answers after shutdown, with an empty name.
    return impl_->backend ? impl_->backend->name() : std::string_view();
}

std::vector<std::string> MdnsResponder::browse(std::string_view service_type,
                                               std::chrono::milliseconds window) {
    return impl_->backend->browse(service_type, window);
}

void MdnsResponder::publish(const MdnsServiceInstance& instance) {
    impl_->backend->publish(instance);
}

std::expected<void, std::string> MdnsResponder::wait_published() {
    return impl_->backend->wait_published(kPublishTimeout);
}

void MdnsResponder::shutdown() {
    // A second call, or the destructor after it, finds nothing left to destroy.
    impl_->backend.reset();
}

}  // namespace zemvari::mdns
