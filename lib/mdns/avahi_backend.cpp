/*
 * Carries one mDNS advertisement through probing, announcing, collisions and loss of the daemon,
 * and leaves the actual Avahi calls to a subclass's virtual functions. The caller's thread enters
 * through browse, publish and wait_published; callbacks on the poll thread move phase_, and
 * changed_ wakes the waiting caller. The poll's lock covers the instance, its names and its
 * addresses, while mutex_ covers the phase and the browse results. Where both are held, the poll's
 * lock is taken first, so code holding mutex_ must not ask for it.
 */
#include "avahi_backend.h"
#include "close_new_descriptors_on_exec.h"

#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/timeval.h>

#include <fmt/format.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/time.h>

#include <algorithm>
#include <array>

namespace zemvari::mdns::avahi {

namespace {

constexpr std::string_view kLocalDomain = ".local.";

// How often the host's interface addresses are compared with the published ones.
constexpr auto kAddressCheckInterval = std::chrono::seconds(5);

// "10 s", "0.3 s".
std::string seconds_text(std::chrono::milliseconds wait) {
    return fmt::format("{:g} s", std::chrono::duration<double>(wait).count());
}

}  // namespace

void arm_timeout(const AvahiPoll* api, AvahiTimeout*& timer,
                 std::optional<std::chrono::milliseconds> wait, AvahiTimeoutCallback callback,
                 void* user_data) {
    if (!wait) {
        if (timer != nullptr) api->timeout_update(timer, nullptr);
        return;
    }
    timeval at{};
    // The wait has to be zero or more, since the cast would turn a negative one into weeks.
    avahi_elapse_time(&at, static_cast<unsigned>(wait->count()), 0);
    if (timer == nullptr) {
        timer = api->timeout_new(api, &at, callback, user_data);
    } else {
        api->timeout_update(timer, &at);
    }
}

std::vector<InterfaceAddress> interface_addresses() {
    std::vector<InterfaceAddress> found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return found;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        if ((entry->ifa_flags & IFF_UP) == 0) continue;
        // One of the two flags is enough: loopback is kept even where it is not marked as
        // multicast.
        if ((entry->ifa_flags & (IFF_MULTICAST | IFF_LOOPBACK)) == 0) continue;
        const auto index = if_nametoindex(entry->ifa_name);
        if (index == 0) continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        found.push_back(
            {.interface_index = static_cast<int>(index), .address = address->sin_addr.s_addr});
    }
    freeifaddrs(list);
    // Sorting puts duplicates side by side for unique, and makes two lists of the same addresses
    // compare equal whatever order the system gave them in; on_address_check relies on that.
    std::ranges::sort(found);
    found.erase(std::ranges::unique(found).begin(), found.end());
    return found;
}

AvahiAddress avahi_address(const InterfaceAddress& address) {
    AvahiAddress avahi{};
    avahi.proto = AVAHI_PROTO_INET;
    avahi.data.ipv4.address = address.address;
    return avahi;
}

AvahiStringList* txt_records(const MdnsServiceInstance& instance) {
    // Each pair goes to the head of the list, and Avahi writes the list from its tail: the
    // record keeps the order given.
    AvahiStringList* txt = nullptr;
    for (const auto& [key, value] : instance.txt) {
        txt = avahi_string_list_add_pair(txt, key.c_str(), value.c_str());
    }
    return txt;
}

ServiceType split_service_type(std::string_view full_type) {
    // The suffix includes its leading dot, so "_lanternix._tcp.local." and "_lanternix._tcp." both
    // leave "_lanternix._tcp".
    if (full_type.ends_with(kLocalDomain)) {
        full_type.remove_suffix(kLocalDomain.size());
    } else if (full_type.ends_with('.')) {
        full_type.remove_suffix(1);
    }
    return {.type = std::string(full_type), .domain = "local"};
}

std::expected<ServiceNames, std::string> service_names(const MdnsServiceInstance& instance) {
    const auto type = split_service_type(instance.service_type);
    std::array<char, AVAHI_DOMAIN_NAME_MAX> joined{};
    // Joining escapes the label, so an instance called "a.b" stays one label, "a\.b", ahead of the
    // type.
    if (const int error =
            avahi_service_name_join(joined.data(), joined.size(), instance.instance_name.c_str(),
                                    type.type.c_str(), type.domain.c_str());
        error < 0) {
        return std::unexpected(fmt::format("register: {}", avahi_strerror(error)));
    }
    std::string_view host = instance.host_name;
    if (host.ends_with('.')) host.remove_suffix(1);
    return ServiceNames{.instance = joined.data(),
                        .type = fmt::format("{}.{}", type.type, type.domain),
                        .host = std::string(host)};
}

AvahiBackend::AvahiBackend(WarningSink warn, MdnsResponderOptions options)
    : warn_(std::move(warn)), backoff_(std::move(options.register_again_backoff)) {
    // Held until the constructor ends, so that the poll is made within its scope. A null poll is
    // kept and reported by start_thread.
    const CloseNewDescriptorsOnExec mark;
    poll_ = avahi_threaded_poll_new();
}

AvahiBackend::~AvahiBackend() {
    // The thread has to stop before the poll is freed. Subclass destructors have run by now, with
    // the poll still alive.
    stop_thread();
    if (poll_ != nullptr) avahi_threaded_poll_free(poll_);
}

const AvahiPoll* AvahiBackend::poll_api() const {
    return poll_ != nullptr ? avahi_threaded_poll_get(poll_) : nullptr;
}

std::expected<void, std::string> AvahiBackend::start_thread() {
    if (poll_ == nullptr || avahi_threaded_poll_start(poll_) < 0) {
        return std::unexpected(std::string("cannot start the responder thread"));
    }
    thread_running_ = true;
    return {};
}

void AvahiBackend::stop_thread() {
    // The flag makes a second call do nothing, as when the base destructor follows a subclass's.
    // Stopping joins the thread, so it cannot be done from a poll callback or with the poll's lock
    // held.
    if (thread_running_) avahi_threaded_poll_stop(poll_);
    thread_running_ = false;
}

std::vector<std::string> AvahiBackend::browse(std::string_view service_type,
                                              std::chrono::milliseconds window) {
    const auto type = split_service_type(service_type);
    {
        // Cleared before the browser starts, because results can arrive as soon as the poll's lock
        // is released. found_ serves one browse at a time.
        std::lock_guard lock(mutex_);
        found_.clear();
        browse_failed_ = false;
    }
    avahi_threaded_poll_lock(poll_);
    const bool started = start_browser(type);
    avahi_threaded_poll_unlock(poll_);
    if (!started) return {};

    std::vector<std::string> names;
    {
        std::unique_lock lock(mutex_);
        // Results do not end the wait: it lasts the full window unless the browser fails. The
        // poll's lock is not held here, or the poll thread could deliver nothing.
        changed_.wait_for(lock, window, [this] { return browse_failed_; });
        names = std::move(found_);
        found_.clear();
    }
    avahi_threaded_poll_lock(poll_);
    stop_browser();
    avahi_threaded_poll_unlock(poll_);
    return names;
}

void AvahiBackend::publish(const MdnsServiceInstance& instance) {
    avahi_threaded_poll_lock(poll_);
    instance_ = instance;
    announce_ = false;
    if (address_check_ == nullptr) schedule_address_check();
    register_again();
    avahi_threaded_poll_unlock(poll_);
}

std::expected<void, std::string> AvahiBackend::wait_published(std::chrono::milliseconds limit) {
    avahi_threaded_poll_lock(poll_);
    // The probe may end before or after this call. If it has ended, the pointers are added here;
    // if not, on_established sees announce_ and adds them. Holding the poll's lock keeps the two
    // from overlapping.
    announce_ = true;
    bool probed = false;
    {
        std::lock_guard lock(mutex_);
        probed = phase_ == Phase::Established;
    }
    if (probed) add_pointers();
    avahi_threaded_poll_unlock(poll_);

    std::unique_lock lock(mutex_);
    // Lost does not end the wait, so a daemon that comes back within the limit can still complete
    // the registration.
    const bool settled = changed_.wait_for(
        lock, limit, [this] { return phase_ == Phase::Established || phase_ == Phase::Failed; });
    // Set on a timeout too, and under the lock the wait returned with, so a later collision goes
    // to the back-off.
    settled_ = true;
    if (!settled) {
        return std::unexpected(std::string("the responder did not confirm the registration"));
    }
    if (phase_ == Phase::Failed) return std::unexpected(failure_);
    return {};
}

void AvahiBackend::register_again() {
    set_register_again_timer(std::nullopt);
    if (!instance_) return;
    auto names = service_names(*instance_);
    if (!names) {
        on_failure(names.error());
        return;
    }
    names_ = std::move(*names);
    addresses_ = interface_addresses();
    // Set before the records are added, so that a state reported during the adding is not
    // overwritten.
    set_phase(Phase::Probing);
    if (const int added = add_unique_records(*names_, *instance_, addresses_); added < 0) {
        on_failure(fmt::format("register: {}", error_text(added)));
    }
}

bool AvahiBackend::add_pointers() {
    if (!names_) return false;
    if (const int added = add_pointer_records(*names_); added < 0) {
        on_failure(fmt::format("register: {}", error_text(added)));
        return false;
    }
    return true;
}

void AvahiBackend::on_browse_result(AvahiBrowserEvent event, const char* name, const char* type,
                                    const char* domain, bool own) {
    std::lock_guard lock(mutex_);
    if (event == AVAHI_BROWSER_NEW && !own && name != nullptr && type != nullptr &&
        domain != nullptr) {
        found_.push_back(fmt::format("{}.{}.{}.", name, type, domain));
    } else if (event == AVAHI_BROWSER_FAILURE) {
        browse_failed_ = true;
        changed_.notify_all();
    }
}

void AvahiBackend::entry_group_changed(AvahiEntryGroupState state, int error_code) {
    switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            on_established();
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            on_collision();
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            on_failure(error_text(error_code));
            break;
        case AVAHI_ENTRY_GROUP_UNCOMMITED:
        case AVAHI_ENTRY_GROUP_REGISTERING:
            break;
    }
}

void AvahiBackend::on_established() {
    bool returned = false;
    {
        std::lock_guard lock(mutex_);
        returned = settled_ && lost_;
        lost_ = false;
    }
    if (returned && instance_) {
        warn_(fmt::format("the system mDNS daemon is back; advertising '{}' again",
                          instance_->instance_name));
    } else if (collisions_ > 0 && instance_) {
        warn_(fmt::format("the name '{}' is ours again; advertising it", instance_->instance_name));
    }
    collisions_ = 0;
    // Pointers go out before the phase changes, so wait_published does not report success ahead of
    // them. When adding fails the phase is already Failed and has to stay so.
    if (announce_ && !add_pointers()) return;
    set_phase(Phase::Established);
}

// Before the registration is confirmed the start hears of the collision (and picks no other
// name); after it, the same name is tried again on the back-off's schedule.
void AvahiBackend::on_collision() {
    const std::string name = instance_ ? instance_->instance_name : std::string();
    bool settled = false;
    {
        std::lock_guard lock(mutex_);
        settled = settled_;
    }
    if (!settled || backoff_.empty()) {
        set_phase(Phase::Failed,
                  fmt::format("the name '{}' is taken by another host on the network", name));
        return;
    }
    // The last wait repeats once the list is used up: with waits of 1 s and 5 s, successive
    // collisions wait 1 s, 5 s, 5 s and so on.
    const auto wait = backoff_[std::min(collisions_, backoff_.size() - 1)];
    ++collisions_;
    withdraw_pointer_records();
    // Waiting keeps on_address_check from registering again before the timer fires.
    set_phase(Phase::Waiting);
    set_register_again_timer(wait);
    warn_(
        fmt::format("the name '{}' was taken by another host on the network; registering it "
                    "again in {}",
                    name, seconds_text(wait)));
}

void AvahiBackend::on_failure(std::string cause) {
    set_phase(Phase::Failed, std::move(cause));
}

void AvahiBackend::on_lost(std::string_view cause) {
    bool log = false;
    {
        std::lock_guard lock(mutex_);
        // One warning per outage: lost_ stays set until on_established clears it.
        log = settled_ && !lost_ && phase_ != Phase::Failed;
        lost_ = true;
    }
    if (log) {
        warn_(fmt::format("the system mDNS daemon went away; continuing without LAN discovery: {}",
                          cause));
    }
    set_phase(Phase::Lost);
}

void AvahiBackend::set_phase(Phase phase, std::string cause) {
    bool log = false;
    {
        std::lock_guard lock(mutex_);
        // Compared with the old phase, so it has to come before the assignment. Until settled_ is
        // set, the cause reaches the caller through wait_published instead of the log.
        log = phase == Phase::Failed && settled_ && phase_ != Phase::Failed;
        phase_ = phase;
        if (phase == Phase::Failed) failure_ = cause;
        changed_.notify_all();
    }
    if (log) {
        warn_(fmt::format("mDNS advertising stopped; continuing without LAN discovery: {}", cause));
    }
}

void AvahiBackend::schedule_address_check() {
    arm_timeout(poll_api(), address_check_, kAddressCheckInterval, on_address_check, this);
}

void AvahiBackend::set_register_again_timer(std::optional<std::chrono::milliseconds> wait) {
    arm_timeout(poll_api(), register_again_timer_, wait, on_register_again, this);
}

void AvahiBackend::on_register_again(AvahiTimeout*, void* user_data) {
    static_cast<AvahiBackend*>(user_data)->register_again();
}

// A changed address (a new network, a lease renewed elsewhere) is published again, probed
// like the first time.
void AvahiBackend::on_address_check(AvahiTimeout*, void* user_data) {
    auto& self = *static_cast<AvahiBackend*>(user_data);
    Phase phase{};
    {
        // Copied out under a short lock, because register_again takes mutex_ again in set_phase
        // and a thread cannot lock a std::mutex twice.
        std::lock_guard lock(self.mutex_);
        phase = self.phase_;
    }
    // Waiting has its own timer, Lost waits for the daemon, and Failed is left as it is.
    if ((phase == Phase::Established || phase == Phase::Probing) &&
        interface_addresses() != self.addresses_) {
        self.register_again();
    }
    self.schedule_address_check();
}

}  // namespace zemvari::mdns::avahi
