// Avahi's embeddable responder, for hosts where no system mDNS daemon answers. The server itself
// publishes nothing (no host name of its own): an entry group carries the instance's records and
// the addresses of its host name, so one probe covers both and a collision on either is
// reported.

#include "avahi_backend.h"
#include "avahi_messages.h"
#include "close_new_descriptors_on_exec.h"

#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-core/core.h>
#include <avahi-core/lookup.h>
#include <avahi-core/publish.h>
#include <avahi-core/rr.h>

#include <fmt/format.h>

namespace zemvari::mdns::avahi {

namespace {

// Runs the server inside this process on the base class's poll. group_ holds the unique records
// whose probe drives the phase, and pointer_group_ the shared pointers, so the pointers can be
// withdrawn without touching the rest. start() has to succeed before browsing or publishing,
// because those methods use server_ unchecked.
class EmbeddedResponder final : public AvahiBackend {
  public:
    EmbeddedResponder(WarningSink warn, MdnsResponderOptions options)
        : AvahiBackend(std::move(warn), std::move(options)) {}

    ~EmbeddedResponder() override {
        // No callback may run while the objects below are freed, so the thread stops first; after
        // that no lock is needed. The poll itself outlives the server, as the base destructor
        // frees it.
        stop_thread();
        if (browser_ != nullptr) avahi_s_service_browser_free(browser_);
        // Freeing the group queues the goodbye; freeing the server flushes it on every
        // interface at once.
        drop_groups();
        if (server_ != nullptr) avahi_server_free(server_);
        report_left_out_avahi_messages();
    }

    std::string_view name() const override { return "embedded"; }

    // Works without the poll's lock because the poll thread does not run until the last step. On
    // an error the caller drops the object, and the destructor frees what was made.
    std::expected<void, std::string> start() {
        if (poll_api() == nullptr) return std::unexpected(std::string("cannot create poll"));
        AvahiServerConfig config;
        avahi_server_config_init(&config);
        config.publish_addresses = 0;
        config.publish_hinfo = 0;
        config.publish_workstation = 0;
        config.publish_domain = 0;
        config.enable_wide_area = 0;
        int error = 0;
        {
            const CloseNewDescriptorsOnExec mark;
            // on_server_state can run inside this call, before server_ is assigned, which is why
            // it takes the server from its own parameter.
            server_ = avahi_server_new(poll_api(), &config, on_server_state, this, &error);
        }
        // The server keeps its own copy, so this one is freed whether or not the server was made.
        avahi_server_config_free(&config);
        if (server_ == nullptr) {
            return std::unexpected(fmt::format("server: {}", avahi_strerror(error)));
        }
        schedule_left_out_report();
        return start_thread();
    }

  private:
    bool start_browser(const ServiceType& type) override {
        browser_ = avahi_s_service_browser_new(
            server_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.type.c_str(), type.domain.c_str(),
            static_cast<AvahiLookupFlags>(0), on_browse_event, this);
        return browser_ != nullptr;
    }

    void stop_browser() override {
        if (browser_ != nullptr) avahi_s_service_browser_free(browser_);
        browser_ = nullptr;
    }

    void drop_groups() {
        if (group_ != nullptr) avahi_s_entry_group_free(group_);
        group_ = nullptr;
        withdraw_pointer_records();
    }

    // Adds one record to the group; the record's data is filled by `fill`.
    template <typename Fill>
    int add_record(AvahiSEntryGroup* group, AvahiPublishFlags flags, const std::string& name,
                   std::uint16_t type, std::uint32_t ttl, Fill fill) {
        // The type passed in decides which member of the record's data union Avahi later writes
        // and frees, so fill has to set the member of that same type.
        AvahiRecord* record = avahi_record_new_full(name.c_str(), AVAHI_DNS_CLASS_IN, type, ttl);
        if (record == nullptr) return AVAHI_ERR_NO_MEMORY;
        fill(*record);
        const int added =
            avahi_server_add(server_, group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, flags, record);
        // Avahi takes its own reference when the add succeeds, so ours is dropped either way;
        // after a failed add this frees the record and what fill put in it.
        avahi_record_unref(record);
        return added;
    }

    int add_unique_records(const ServiceNames& names, const MdnsServiceInstance& instance,
                           const std::vector<InterfaceAddress>& addresses) override {
        // New groups for every attempt: the old ones say goodbye.
        drop_groups();
        group_ = avahi_s_entry_group_new(server_, on_group_state, this);
        if (group_ == nullptr) return avahi_server_errno(server_);
        for (const auto& host_address : addresses) {
            AvahiAddress address = avahi_address(host_address);
            if (const int added = avahi_server_add_address(
                    server_, group_, host_address.interface_index, AVAHI_PROTO_INET,
                    AVAHI_PUBLISH_NO_REVERSE, names.host.c_str(), &address);
                added < 0) {
                // An error return leaves the group uncommitted, so nothing in it is announced, and
                // the next drop_groups frees it.
                return added;
            }
        }
        // SRV names the host, so it takes the host records' 120 s, while the TXT record below
        // lives 75 * 60 = 4500 s.
        if (const int added = add_record(
                group_, AVAHI_PUBLISH_UNIQUE, names.instance, AVAHI_DNS_TYPE_SRV, kHostRecordTtl,
                [&](AvahiRecord& record) {
                    record.data.srv.priority = 0;
                    record.data.srv.weight = 0;
                    // Host byte order: Avahi swaps it when it writes the packet.
                    record.data.srv.port = instance.port;
                    // The record frees this name along with itself, so it needs a copy made by
                    // Avahi's allocator.
                    record.data.srv.name = avahi_strdup(names.host.c_str());
                });
            added < 0) {
            return added;
        }
        if (const int added = add_record(
                group_, AVAHI_PUBLISH_UNIQUE, names.instance, AVAHI_DNS_TYPE_TXT, kServiceRecordTtl,
                [&](AvahiRecord& record) { record.data.txt.string_list = txt_records(instance); });
            added < 0) {
            return added;
        }
        // Probing starts here; its outcome comes through on_group_state, and the return value
        // tells only whether the commit was accepted.
        return avahi_s_entry_group_commit(group_);
    }

    int add_pointer_records(const ServiceNames& names) override {
        if (pointer_group_ != nullptr) avahi_s_entry_group_free(pointer_group_);
        // Stored before the records are added, so a half-filled group is still freed by the next
        // withdrawal.
        pointer_group_ = avahi_s_entry_group_new(server_, on_pointer_group_state, this);
        if (pointer_group_ == nullptr) return avahi_server_errno(server_);
        // The inner lambda holds target by reference, which works because add_record calls it
        // before returning and the strings in names outlive that.
        const auto pointer = [](const std::string& target) {
            return [&target](AvahiRecord& record) {
                record.data.ptr.name = avahi_strdup(target.c_str());
            };
        };
        // Without AVAHI_PUBLISH_UNIQUE the records are shared: other hosts may hold pointers under
        // the same names.
        const auto flags = static_cast<AvahiPublishFlags>(0);
        // For example, "_lanternix._tcp.local" points to "zemvari._lanternix._tcp.local", and
        // below "_services._dns-sd._udp.local" points to "_lanternix._tcp.local".
        if (const int added = add_record(pointer_group_, flags, names.type, AVAHI_DNS_TYPE_PTR,
                                         kServiceRecordTtl, pointer(names.instance));
            added < 0) {
            return added;
        }
        if (const int added =
                add_record(pointer_group_, flags, kServiceTypesName, AVAHI_DNS_TYPE_PTR,
                           kServiceRecordTtl, pointer(names.type));
            added < 0) {
            return added;
        }
        return avahi_s_entry_group_commit(pointer_group_);
    }

    void withdraw_pointer_records() override {
        // Leaves group_ alone: after a collision the base calls this by itself, and
        // add_unique_records replaces group_ later.
        if (pointer_group_ != nullptr) avahi_s_entry_group_free(pointer_group_);
        pointer_group_ = nullptr;
    }

    std::string error_text(int code) const override { return avahi_strerror(code); }

    // Avahi's messages left out during a flood are counted once the flood is over, whether or
    // not Avahi writes anything after it.
    void schedule_left_out_report() {
        arm_timeout(poll_api(), left_out_report_, kLeftOutReportInterval, on_left_out_report, this);
    }

    static void on_left_out_report(AvahiTimeout*, void* user_data) {
        report_left_out_avahi_messages_after_quiet();
        static_cast<EmbeddedResponder*>(user_data)->schedule_left_out_report();
    }

    // Runs on the poll thread, or inside avahi_server_new.
    static void on_server_state(AvahiServer* server, AvahiServerState state, void* user_data) {
        if (state != AVAHI_SERVER_FAILURE) return;
        auto& self = *static_cast<EmbeddedResponder*>(user_data);
        self.on_failure(fmt::format("server: {}", avahi_strerror(avahi_server_errno(server))));
    }

    static void on_group_state(AvahiServer* server, AvahiSEntryGroup* group,
                               AvahiEntryGroupState state, void* user_data) {
        auto& self = *static_cast<EmbeddedResponder*>(user_data);
        // A state from a group that is not the current one must not move the phase.
        if (group != self.group_) return;
        self.entry_group_changed(state, avahi_server_errno(server));
    }

    // Shared records are not probed: nothing to follow.
    static void on_pointer_group_state(AvahiServer*, AvahiSEntryGroup*, AvahiEntryGroupState,
                                       void*) {}

    static void on_browse_event(AvahiSServiceBrowser*, AvahiIfIndex, AvahiProtocol,
                                AvahiBrowserEvent event, const char* name, const char* type,
                                const char* domain, AvahiLookupResultFlags flags, void* user_data) {
        // Local records are this server's own.
        static_cast<EmbeddedResponder*>(user_data)->on_browse_result(
            event, name, type, domain, (flags & AVAHI_LOOKUP_RESULT_LOCAL) != 0);
    }

    // Owned here. The browser and both groups belong to the server and have to be freed before it.
    AvahiServer* server_ = nullptr;
    AvahiSEntryGroup* group_ = nullptr;
    AvahiSEntryGroup* pointer_group_ = nullptr;
    AvahiSServiceBrowser* browser_ = nullptr;
    AvahiTimeout* left_out_report_ = nullptr;  // freed with the poll
};

}  // namespace

std::expected<std::unique_ptr<AvahiBackend>, std::string> start_embedded_responder(
    WarningSink warn, MdnsResponderOptions options) {
    // Comes first so that messages written while the server is made are routed too.
    route_avahi_messages_to_log();
    auto responder = std::make_unique<EmbeddedResponder>(std::move(warn), std::move(options));
    if (auto started = responder->start(); !started) return std::unexpected(started.error());
    return std::unique_ptr<AvahiBackend>(std::move(responder));
}

}  // namespace zemvari::mdns::avahi
