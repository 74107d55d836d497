#pragma once
// What MdnsResponder runs on: the system's mDNS daemon through libavahi-client, or Avahi's
// embeddable responder where no system daemon answers. Both run on an Avahi poll thread of their
// own, and both publish the instance's host name themselves (an A record per interface address,
// probed with the service), so the SRV target is the chosen name whatever the machine is called.

#include "zemvari/mdns/responder.h"

#include <avahi-common/address.h>
#include <avahi-common/defs.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/watch.h>

#include <chrono>
#include <compare>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemvari::mdns::avahi {

// The log target of the responder's debug lines and of Avahi's own messages.
inline constexpr std::string_view kLogTarget = "zemvari_syncd::mdns";

// One IPv4 address of one interface; the host name is published on that interface only.
struct InterfaceAddress {
    int interface_index = 0;
    std::uint32_t address = 0;  // network byte order
    auto operator<=>(const InterfaceAddress&) const = default;
};

// The IPv4 addresses of the interfaces that are up and can carry mDNS, sorted.
std::vector<InterfaceAddress> interface_addresses();

// Arms the poll's timer for the wait from now, making it on first use; nullopt disarms it. The
// timer is freed with the poll.
void arm_timeout(const AvahiPoll* api, AvahiTimeout*& timer,
                 std::optional<std::chrono::milliseconds> wait, AvahiTimeoutCallback callback,
                 void* user_data);

AvahiAddress avahi_address(const InterfaceAddress& address);

// The TXT record of the instance in its order (Avahi writes the list from its tail).
AvahiStringList* txt_records(const MdnsServiceInstance& instance);

// "_lanternix._tcp.local." as Avahi takes it: the type, and the domain apart.
struct ServiceType {
    std::string type;
    std::string domain;
};
ServiceType split_service_type(std::string_view full_type);

// The names of the instance's records, as Avahi takes them (no final dots; the instance
// label escaped).
struct ServiceNames {
    std::string instance;  // "zemvari._lanternix._tcp.local"
    std::string type;      // "_lanternix._tcp.local"
    std::string host;      // "zemvari.local"
};
std::expected<ServiceNames, std::string> service_names(const MdnsServiceInstance& instance);

// The DNS-SD list of service types, which points at ours.
inline constexpr const char* kServiceTypesName = "_services._dns-sd._udp.local";

inline constexpr std::uint32_t kHostRecordTtl = 120;
inline constexpr std::uint32_t kServiceRecordTtl = 75 * 60;

class AvahiBackend {
  public:
    virtual ~AvahiBackend();
    AvahiBackend(const AvahiBackend&) = delete;
    AvahiBackend& operator=(const AvahiBackend&) = delete;

    virtual std::string_view name() const = 0;

    // The full names of other responders' instances of the type found within the window; our
    // own are left out.
    std::vector<std::string> browse(std::string_view service_type,
                                    std::chrono::milliseconds window);

    // Starts probing the instance's own records (host addresses, SRV, TXT) in place of any
    // published before; the pointer that browsers find is held back until wait_published, so
    // a browse meanwhile does not see the instance.
    void publish(const MdnsServiceInstance& instance);

    // Lets the pointer out once the probe has succeeded, and waits for that or a failure.
    // Changes after this (a collision, the system daemon going away and coming back) are logged;
    // after a collision the pointer is withdrawn and the same instance registered again once the
    // back-off's next wait has passed.
    std::expected<void, std::string> wait_published(std::chrono::milliseconds limit);

  protected:
    AvahiBackend(WarningSink warn, MdnsResponderOptions options);

    // Joins the poll thread; subclasses call it first in their destructors.
    void stop_thread();
    std::expected<void, std::string> start_thread();
    const AvahiPoll* poll_api() const;

    // On the poll thread, with its lock held.
    virtual bool start_browser(const ServiceType& type) = 0;
    virtual void stop_browser() = 0;
    // Drops both groups, then adds the host addresses, SRV and TXT as unique records to a new
    // group and commits it; an Avahi error code on failure. May defer while the backend cannot
    // publish yet.
    virtual int add_unique_records(const ServiceNames& names, const MdnsServiceInstance& instance,
                                   const std::vector<InterfaceAddress>& addresses) = 0;
    // Adds the shared pointers (type to instance, the type list to the type) to a second group.
    virtual int add_pointer_records(const ServiceNames& names) = 0;
    // Drops the second group: browsers are told the instance is gone.
    virtual void withdraw_pointer_records() = 0;
    virtual std::string error_text(int code) const = 0;

    // Reported by the subclasses' callbacks, on the poll thread. A browse event for one of our
    // own records (own) is left out.
    void on_browse_result(AvahiBrowserEvent event, const char* name, const char* type,
                          const char* domain, bool own);
    // The instance's entry group changed state; error_code is the backend's last Avahi error,
    // read when the group failed.
    void entry_group_changed(AvahiEntryGroupState state, int error_code);
    void on_failure(std::string cause);
    // The system daemon went away: the registration is gone until register_again().
    void on_lost(std::string_view cause);
    // Publishes the current instance again (the poll thread's lock held).
    void register_again();

  private:
    // Waiting: the name was taken after the registration was confirmed; registered again when
    // the back-off's wait has passed.
    enum class Phase { Idle, Probing, Established, Waiting, Failed, Lost };

    void on_established();
    void on_collision();

    void set_phase(Phase phase, std::string cause = {});
    static void on_address_check(AvahiTimeout* timeout, void* self);
    void schedule_address_check();
    static void on_register_again(AvahiTimeout* timeout, void* self);
    // Arms the timer for the given wait from now, or disarms it (nullopt).
    void set_register_again_timer(std::optional<std::chrono::milliseconds> wait);
    bool add_pointers();

    WarningSink warn_;
    const std::vector<std::chrono::milliseconds> backoff_;
    AvahiThreadedPoll* poll_ = nullptr;
    bool thread_running_ = false;
    AvahiTimeout* address_check_ = nullptr;
    // Freed with the poll, after its thread has stopped: it cannot fire on a freed backend.
    AvahiTimeout* register_again_timer_ = nullptr;
    // Poll thread only (or under its lock).
    std::optional<MdnsServiceInstance> instance_;
    std::vector<InterfaceAddress> addresses_;
    std::optional<ServiceNames> names_;
    bool announce_ = false;
    std::size_t collisions_ = 0;  // since the instance was last established

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> found_;
    bool browse_failed_ = false;
    Phase phase_ = Phase::Idle;
    std::string failure_;
    bool settled_ = false;  // wait_published has returned: changes are logged from now on
    bool lost_ = false;
};

// The system daemon, when it answers on the system bus; nullptr when it does not.
std::unique_ptr<AvahiBackend> connect_system_daemon(WarningSink warn,
                                                    MdnsResponderOptions options = {});

// The embedded responder on all interfaces.
std::expected<std::unique_ptr<AvahiBackend>, std::string> start_embedded_responder(
    WarningSink warn, MdnsResponderOptions options = {});

}  // namespace zemvari::mdns::avahi
