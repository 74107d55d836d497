// The system's mDNS daemon (avahi-daemon) over the system bus. When the daemon goes away (it is
// restarted, or stopped for a while) the client waits for it and publishes the instance again
// once it is back.

#include "avahi_backend.h"

#include "zemvari/platform/log.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <optional>
#include <tuple>

namespace zemvari::mdns::avahi {

namespace {

using Rdata = std::vector<std::uint8_t>;

// A name in DNS wire form, uncompressed: the escaped labels of an Avahi name.
std::optional<Rdata> dns_name(const std::string& name) {
    // Each round turns one escaped label into a length byte and its bytes, and the zero byte after
    // the loop ends the name. The escaped name my\.pc.local becomes 5 "my.pc" 5 "local" 0, 13
    // bytes: the escaped dot belongs to the label and does not split it.
    Rdata wire;
    const char* at = name.c_str();
    std::array<char, AVAHI_LABEL_MAX> label{};
    while (*at != '\0') {
        // Moves at past the label and its dot. It fails on a bad escape or a label that does not
        // fit the buffer, which holds 63 bytes and the terminator.
        if (avahi_unescape_label(&at, label.data(), label.size()) == nullptr) return std::nullopt;
        const std::size_t length = std::strlen(label.data());
        // A zero length byte ends a name on the wire, so an empty label, as in the root name ".",
        // must not be pushed as one.
        if (length == 0) break;
        wire.push_back(static_cast<std::uint8_t>(length));
        wire.insert(wire.end(), label.data(), label.data() + length);
    }
    wire.push_back(0);
    return wire;
}

// The record is built by hand because it is added as raw data, with the port in network byte
// order: 7642 becomes the bytes 29 and 218 (29 * 256 + 218). Empty when the host name has no wire
// form.
std::optional<Rdata> srv_rdata(std::uint16_t port, const std::string& host) {
    auto target = dns_name(host);
    if (!target) return std::nullopt;
    // Priority 0, weight 0, the port, the target.
    Rdata rdata{
        0, 0, 0, 0, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port & 0xFF)};
    rdata.insert(rdata.end(), target->begin(), target->end());
    return rdata;
}

Rdata txt_rdata(const MdnsServiceInstance& instance) {
    AvahiStringList* txt = txt_records(instance);
    // Each string with its length byte; an empty record is one zero byte.
    std::size_t size = 1;
    // Starting from 1 leaves room for the zero byte of an empty list, and makes the buffer one
    // byte too long for any other. Strings of 3, 7 and 9 bytes give 23 here, while serializing
    // writes 22; the resize to the returned length cuts the spare byte, which would otherwise be
    // published as an empty string.
    for (const AvahiStringList* item = txt; item != nullptr; item = item->next) {
        size += item->size + 1;
    }
    Rdata rdata(size);
    rdata.resize(avahi_string_list_serialize(txt, rdata.data(), rdata.size()));
    avahi_string_list_free(txt);
    return rdata;
}

// Publishes and browses through one Avahi client. The unique records (addresses, SRV, TXT) and the
// shared pointer records sit in two entry groups, so that the pointers can be withdrawn alone. The
// client's state drives the rest: running_ lets add_unique_records work, and each return to the
// running state registers the instance again. Once the poll thread runs, the callbacks arrive on
// it.
class SystemDaemonClient final : public AvahiBackend {
  public:
    SystemDaemonClient(WarningSink warn, MdnsResponderOptions options)
        : AvahiBackend(std::move(warn), std::move(options)) {}

    ~SystemDaemonClient() override {
        // The thread must end first: its callbacks use the client and this object.
        stop_thread();
        // Freeing the client frees its group and browser; the daemon sends the goodbye.
        if (client_ != nullptr) avahi_client_free(client_);
    }

    std::string_view name() const override { return "system"; }

    // False when no daemon answers (no system bus, or no avahi-daemon on it).
    bool connect() {
        if (poll_api() == nullptr) return false;
        int error = 0;
        // Without AVAHI_CLIENT_NO_FAIL the call fails at once when no daemon answers, which lets
        // the caller turn to the embedded responder. The thread starts only after this, so no
        // callback runs on it before the client exists.
        client_ = avahi_client_new(poll_api(), static_cast<AvahiClientFlags>(0), on_client_state,
                                   this, &error);
        if (client_ == nullptr) {
            platform::log_record(platform::LogLevel::Debug, kLogTarget,
                                 fmt::format("no system mDNS daemon: {}", avahi_strerror(error)));
            return false;
        }
        return start_thread().has_value();
    }

  private:
    // The client is null here if making a new one failed after a disconnection.
    bool start_browser(const ServiceType& type) override {
        if (client_ == nullptr) return false;
        browser_ = avahi_service_browser_new(
            client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.type.c_str(), type.domain.c_str(),
            static_cast<AvahiLookupFlags>(0), on_browse_event, this);
        return browser_ != nullptr;
    }

    // The pointer is already null when a lost client took the browser with it, so the browser is
    // not freed twice.
    void stop_browser() override {
        if (browser_ != nullptr) avahi_service_browser_free(browser_);
        browser_ = nullptr;
    }

    // Replaces both groups and returns 0 or a negative Avahi error code. A 0 means that the daemon
    // accepted the request, or that it is not running yet; whether the names are free is learned
    // later, in on_group_state. After an error the unfinished group stays in group_ until the next
    // drop_groups or the end of the client.
    int add_unique_records(const ServiceNames& names, const MdnsServiceInstance& instance,
                           const std::vector<InterfaceAddress>& addresses) override {
        drop_groups();
        // Published once the daemon runs (see on_client_state).
        if (!running_) return 0;
        group_ = avahi_entry_group_new(client_, on_group_state, this);
        if (group_ == nullptr) return avahi_client_errno(client_);
        for (const auto& host_address : addresses) {
            const AvahiAddress address = avahi_address(host_address);
            // No reverse record: the daemon's own host name owns the address's.
            if (const int added = avahi_entry_group_add_address(
                    group_, host_address.interface_index, AVAHI_PROTO_INET,
                    AVAHI_PUBLISH_NO_REVERSE, names.host.c_str(), &address);
                added < 0) {
                return added;
            }
        }
        const auto srv = srv_rdata(instance.port, names.host);
        const auto txt = txt_rdata(instance);
        if (!srv) return AVAHI_ERR_INVALID_RECORD;
        // The SRV record names the host, so it lives as long as the host's records do; the TXT
        // record has the service's lifetime. AVAHI_PUBLISH_UNIQUE makes the daemon probe for the
        // name before announcing it.
        for (const auto& [type, ttl, rdata] :
             {std::tuple{AVAHI_DNS_TYPE_SRV, kHostRecordTtl, &*srv},
              std::tuple{AVAHI_DNS_TYPE_TXT, kServiceRecordTtl, &txt}}) {
            if (const int added = avahi_entry_group_add_record(
                    group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AVAHI_PUBLISH_UNIQUE,
                    names.instance.c_str(), AVAHI_DNS_CLASS_IN, type, ttl, rdata->data(),
                    rdata->size());
                added < 0) {
                return added;
            }
        }
        // Nothing in the group is probed or announced before the commit, so the records go out
        // together.
        return avahi_entry_group_commit(group_);
    }

    // Two pointers: from the service type to the instance, which browsers of the type follow, and
    // from the list of all service types to this type. Many hosts hold records under these same
    // names, hence no unique flag.
    int add_pointer_records(const ServiceNames& names) override {
        if (pointer_group_ != nullptr) avahi_entry_group_free(pointer_group_);
        pointer_group_ = avahi_entry_group_new(client_, on_pointer_group_state, this);
        if (pointer_group_ == nullptr) return avahi_client_errno(client_);
        for (const auto& [name, target] : {std::pair{names.type.c_str(), &names.instance},
                                           std::pair{kServiceTypesName, &names.type}}) {
            const auto rdata = dns_name(*target);
            if (!rdata) return AVAHI_ERR_INVALID_RECORD;
            if (const int added = avahi_entry_group_add_record(
                    pointer_group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                    static_cast<AvahiPublishFlags>(0), name, AVAHI_DNS_CLASS_IN, AVAHI_DNS_TYPE_PTR,
                    kServiceRecordTtl, rdata->data(), rdata->size());
                added < 0) {
                return added;
            }
        }
        return avahi_entry_group_commit(pointer_group_);
    }

    // Freeing the group makes the daemon withdraw its records. The null pointer makes a second
    // call harmless.
    void withdraw_pointer_records() override {
        if (pointer_group_ != nullptr) avahi_entry_group_free(pointer_group_);
        pointer_group_ = nullptr;
    }

    std::string error_text(int code) const override { return avahi_strerror(code); }

    void drop_groups() {
        if (group_ != nullptr) avahi_entry_group_free(group_);
        group_ = nullptr;
        withdraw_pointer_records();
    }

    // Runs on the poll thread, or inside avahi_client_new (before it has returned the client).
    static void on_client_state(AvahiClient* client, AvahiClientState state, void* user_data) {
        auto& self = *static_cast<SystemDaemonClient*>(user_data);
        // During avahi_client_new the member is not assigned yet, and a group made from inside
        // this callback needs the client.
        self.client_ = client;
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING:
                // Set before registering: add_unique_records publishes nothing while this is
                // false.
                self.running_ = true;
                self.register_again();
                break;
            case AVAHI_CLIENT_S_COLLISION:
            case AVAHI_CLIENT_S_REGISTERING:
                // The daemon is choosing its own host name again; publish once it runs.
                self.running_ = false;
                self.drop_groups();
                break;
            // Reported only by a client that waits for the daemon, as on_client_failure makes; the
            // old groups are already gone by then.
            case AVAHI_CLIENT_CONNECTING:
                self.running_ = false;
                break;
            case AVAHI_CLIENT_FAILURE:
                self.on_client_failure(client);
                break;
        }
    }

    // Only a disconnection is recovered from. Any other error is reported as final, and the client
    // is kept for the destructor to free.
    void on_client_failure(AvahiClient* client) {
        running_ = false;
        const int error = avahi_client_errno(client);
        if (error != AVAHI_ERR_DISCONNECTED) {
            on_failure(fmt::format("system mDNS daemon: {}", avahi_strerror(error)));
            return;
        }
        on_lost(avahi_strerror(error));
        // The group and browser go with the client; a new one waits for the daemon to return.
        group_ = nullptr;
        // Cleared before the client is freed, so that nothing later frees these objects a second
        // time.
        pointer_group_ = nullptr;
        browser_ = nullptr;
        avahi_client_free(client);
        client_ = nullptr;
        int new_error = 0;
        // With AVAHI_CLIENT_NO_FAIL the new client waits for a daemon that is not there yet, and
        // its running state then registers the instance again.
        client_ =
            avahi_client_new(poll_api(), AVAHI_CLIENT_NO_FAIL, on_client_state, this, &new_error);
        if (client_ == nullptr) {
            on_failure(fmt::format("system mDNS daemon: {}", avahi_strerror(new_error)));
        }
    }

    static void on_group_state(AvahiEntryGroup* group, AvahiEntryGroupState state,
                               void* user_data) {
        auto& self = *static_cast<SystemDaemonClient*>(user_data);
        // Avahi reports a new group's first state from inside avahi_entry_group_new, while group_
        // is still null, so a null group_ lets the event through. With a group in place, events of
        // any other group are dropped.
        if (self.group_ != nullptr && group != self.group_) return;
        self.entry_group_changed(state, avahi_client_errno(avahi_entry_group_get_client(group)));
    }

    // Shared records are not probed: nothing to follow.
    static void on_pointer_group_state(AvahiEntryGroup*, AvahiEntryGroupState, void*) {}

    // AVAHI_LOOKUP_RESULT_OUR_OWN marks only services registered through the same client as the
    // browser, unlike the flag for everything local to the machine.
    static void on_browse_event(AvahiServiceBrowser*, AvahiIfIndex, AvahiProtocol,
                                AvahiBrowserEvent event, const char* name, const char* type,
                                const char* domain, AvahiLookupResultFlags flags, void* user_data) {
        // Instances of other programs on this machine count.
        static_cast<SystemDaemonClient*>(user_data)->on_browse_result(
            event, name, type, domain, (flags & AVAHI_LOOKUP_RESULT_OUR_OWN) != 0);
    }

    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
    AvahiEntryGroup* pointer_group_ = nullptr;
    AvahiServiceBrowser* browser_ = nullptr;
    // True only while the daemon's last reported state is running.
    bool running_ = false;
};

}  // namespace

// Null when the client or its thread could not be started; whatever was made by then is freed with
// the object.
std::unique_ptr<AvahiBackend> connect_system_daemon(WarningSink warn,
                                                    MdnsResponderOptions options) {
    auto client = std::make_unique<SystemDaemonClient>(std::move(warn), std::move(options));
    if (!client->connect()) return nullptr;
    return client;
}

}  // namespace zemvari::mdns::avahi
