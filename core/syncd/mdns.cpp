#include "zemvari/syncd/mdns.h"

#include "zemvari/syncd/hostname.h"

#include "zemvari/platform/log.h"

#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>
#include <avahi-core/core.h>
#include <avahi-core/log.h>
#include <avahi-core/lookup.h>
#include <avahi-core/publish.h>

#include <fmt/format.h>

#include <sys/time.h>
#include <condition_variable>
#include <mutex>

namespace zemvari::syncd {

namespace {

// How long the responder keeps running after shutdown, so that the goodbye goes out.
constexpr auto kGoodbyeWindow = std::chrono::milliseconds(250);
// How long a new publishing responder may take to claim its host name.
constexpr auto kReadyTimeout = std::chrono::seconds(10);

constexpr std::string_view kLocalDomain = ".local.";

// "_lanternix._tcp.local." as Avahi takes it: the type and the domain apart.
std::pair<std::string, std::string> split_service_type(std::string_view full_type) {
    if (full_type.ends_with(kLocalDomain)) {
        full_type.remove_suffix(kLocalDomain.size());
        return {std::string(full_type), "local"};
    }
    if (full_type.ends_with('.')) full_type.remove_suffix(1);
    return {std::string(full_type), "local"};
}

std::string host_label(std::string_view host_name) {
    if (host_name.ends_with(kLocalDomain)) host_name.remove_suffix(kLocalDomain.size());
    return std::string(host_name);
}

constexpr std::string_view kLogTarget = "zemvari_syncd::mdns";

// Avahi's own messages go to the process's debug log: standard error carries only the daemon's
// "zemvari-syncd: " lines.
void log_avahi_message(AvahiLogLevel level, const char* text) {
    const auto our_level =
        level <= AVAHI_LOG_WARN ? platform::LogLevel::Warn : platform::LogLevel::Debug;
    platform::log_record(our_level, kLogTarget, text != nullptr ? text : "");
}

DaemonError avahi_failure(std::string_view step, int code) {
    return DaemonError::mdns(fmt::format("{}: {}", step, avahi_strerror(code)));
}

}  // namespace

struct MdnsResponder::Impl {
    AvahiThreadedPoll* poll = nullptr;
    AvahiServer* server = nullptr;
    AvahiSEntryGroup* group = nullptr;
    AvahiTimeout* quit_timer = nullptr;

    std::mutex mutex;
    std::condition_variable changed;
    AvahiServerState server_state = AVAHI_SERVER_INVALID;
    std::vector<std::string> found;
    bool browse_failed = false;
    bool shutting_down = false;
    bool loop_ended = false;

    // Runs with the poll's lock held, on the responder's thread (or inside avahi_server_new).
    static void on_server_state(AvahiServer* server, AvahiServerState state, void* user_data) {
        auto& self = *static_cast<Impl*>(user_data);
        if (state == AVAHI_SERVER_COLLISION) {
            // Another host on the link holds our host name: take Avahi's next alternative.
            char* alternative = avahi_alternative_host_name(avahi_server_get_host_name(server));
            avahi_server_set_host_name(server, alternative);
            avahi_free(alternative);
        }
        std::lock_guard lock(self.mutex);
        self.server_state = state;
        self.changed.notify_all();
    }

    static void on_browse_event(AvahiSServiceBrowser*, AvahiIfIndex, AvahiProtocol,
                                AvahiBrowserEvent event, const char* name, const char* type,
                                const char* domain, AvahiLookupResultFlags, void* user_data) {
        auto& self = *static_cast<Impl*>(user_data);
        std::lock_guard lock(self.mutex);
        if (event == AVAHI_BROWSER_NEW && name != nullptr && type != nullptr && domain != nullptr) {
            self.found.push_back(fmt::format("{}.{}.{}.", name, type, domain));
        } else if (event == AVAHI_BROWSER_FAILURE) {
            self.browse_failed = true;
        }
        self.changed.notify_all();
    }

    static void on_group_state(AvahiServer*, AvahiSEntryGroup*, AvahiEntryGroupState, void*) {
        // The name was chosen free; a later claim by another instance does not rename ours.
    }

    static void on_quit_timer(AvahiTimeout*, void* user_data) {
        auto& self = *static_cast<Impl*>(user_data);
        avahi_threaded_poll_quit(self.poll);
        std::lock_guard lock(self.mutex);
        self.loop_ended = true;
        self.changed.notify_all();
    }

    // A new poll thread with a server on it; browse_only servers publish nothing at all.
    DaemonResult<void> start_responder(const char* host_name, bool browse_only) {
        poll = avahi_threaded_poll_new();
        if (poll == nullptr) return std::unexpected(DaemonError::mdns("cannot create poll"));
        AvahiServerConfig config;
        avahi_server_config_init(&config);
        if (host_name != nullptr) config.host_name = avahi_strdup(host_name);
        config.publish_hinfo = 0;
        config.publish_workstation = 0;
        config.publish_domain = 0;
        config.enable_wide_area = 0;
        config.disable_publishing = browse_only ? 1 : 0;
        {
            std::lock_guard lock(mutex);
            server_state = AVAHI_SERVER_INVALID;
        }
        int error = 0;
        server =
            avahi_server_new(avahi_threaded_poll_get(poll), &config, on_server_state, this, &error);
        avahi_server_config_free(&config);
        if (server == nullptr) return std::unexpected(avahi_failure("server", error));
        if (avahi_threaded_poll_start(poll) < 0) {
            return std::unexpected(DaemonError::mdns("cannot start the responder thread"));
        }
        return {};
    }

    // Joins the poll thread, then frees what ran on it.
    void stop_responder() {
        if (poll != nullptr) avahi_threaded_poll_stop(poll);
        if (group != nullptr) avahi_s_entry_group_free(group);
        group = nullptr;
        if (server != nullptr) avahi_server_free(server);
        server = nullptr;
        if (poll != nullptr) avahi_threaded_poll_free(poll);
        poll = nullptr;
    }

    bool wait_until_running() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kReadyTimeout,
                                [this] { return server_state == AVAHI_SERVER_RUNNING; });
    }

    ~Impl() {
        if (poll != nullptr) {
            std::unique_lock lock(mutex);
            if (shutting_down) {
                changed.wait_for(lock, kGoodbyeWindow * 4, [this] { return loop_ended; });
            }
        }
        stop_responder();
    }
};

MdnsResponder::MdnsResponder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MdnsResponder::~MdnsResponder() {
    if (impl_) shutdown();
}

DaemonResult<std::unique_ptr<MdnsResponder>> MdnsResponder::start() {
    avahi_set_log_function(log_avahi_message);
    auto impl = std::make_unique<Impl>();
    if (auto started = impl->start_responder(nullptr, /*browse_only=*/true); !started) {
        return std::unexpected(started.error());
    }
    return std::unique_ptr<MdnsResponder>(new MdnsResponder(std::move(impl)));
}

std::vector<std::string> MdnsResponder::browse(std::string_view service_type,
                                               std::chrono::milliseconds window) {
    Impl& impl = *impl_;
    const auto [type, domain] = split_service_type(service_type);
    {
        std::lock_guard lock(impl.mutex);
        impl.found.clear();
        impl.browse_failed = false;
    }
    avahi_threaded_poll_lock(impl.poll);
    AvahiSServiceBrowser* browser = avahi_s_service_browser_new(
        impl.server, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(), domain.c_str(),
        static_cast<AvahiLookupFlags>(0), Impl::on_browse_event, &impl);
    avahi_threaded_poll_unlock(impl.poll);
    if (browser == nullptr) return {};

    std::vector<std::string> names;
    {
        std::unique_lock lock(impl.mutex);
        impl.changed.wait_for(lock, window, [&impl] { return impl.browse_failed; });
        names = std::move(impl.found);
        impl.found.clear();
    }
    avahi_threaded_poll_lock(impl.poll);
    avahi_s_service_browser_free(browser);
    avahi_threaded_poll_unlock(impl.poll);
    return names;
}

DaemonResult<void> MdnsResponder::register_service(const MdnsServiceInstance& instance) {
    Impl& impl = *impl_;
    const auto [type, domain] = split_service_type(instance.service_type);
    const std::string host = host_label(instance.host_name);

    // The browsing responder gives way to one that publishes under the instance's host name,
    // so that no other host name is ever claimed.
    impl.stop_responder();
    if (auto started = impl.start_responder(host.c_str(), /*browse_only=*/false); !started) {
        return std::unexpected(started.error());
    }
    if (!impl.wait_until_running()) {
        return std::unexpected(DaemonError::mdns("responder did not become ready"));
    }

    // Each pair goes to the head of the list, and Avahi writes the list from its tail: the TXT
    // record keeps the order given.
    AvahiStringList* txt = nullptr;
    for (const auto& [key, value] : instance.txt) {
        txt = avahi_string_list_add_pair(txt, key.c_str(), value.c_str());
    }

    avahi_threaded_poll_lock(impl.poll);
    DaemonResult<void> outcome;
    impl.group = avahi_s_entry_group_new(impl.server, Impl::on_group_state, &impl);
    if (impl.group == nullptr) {
        outcome = std::unexpected(avahi_failure("entry group", avahi_server_errno(impl.server)));
    } else if (const int added = avahi_server_add_service_strlst(
                   impl.server, impl.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                   static_cast<AvahiPublishFlags>(0), instance.instance_name.c_str(), type.c_str(),
                   domain.c_str(), nullptr, instance.port, txt);
               added < 0) {
        outcome = std::unexpected(avahi_failure("register", added));
    } else if (const int committed = avahi_s_entry_group_commit(impl.group); committed < 0) {
        outcome = std::unexpected(avahi_failure("commit", committed));
    }
    avahi_threaded_poll_unlock(impl.poll);
    avahi_string_list_free(txt);
    return outcome;
}

void MdnsResponder::shutdown() {
    Impl& impl = *impl_;
    avahi_threaded_poll_lock(impl.poll);
    bool already = false;
    {
        std::lock_guard lock(impl.mutex);
        already = impl.shutting_down;
        impl.shutting_down = true;
    }
    if (!already) {
        if (impl.group != nullptr) {
            // Freeing the group withdraws the instance with a goodbye.
            avahi_s_entry_group_free(impl.group);
            impl.group = nullptr;
        }
        struct timeval at {};
        avahi_elapse_time(&at, static_cast<unsigned>(kGoodbyeWindow.count()), 0);
        const AvahiPoll* api = avahi_threaded_poll_get(impl.poll);
        impl.quit_timer = api->timeout_new(api, &at, Impl::on_quit_timer, &impl);
    }
    avahi_threaded_poll_unlock(impl.poll);
}

DaemonResult<MdnsAdvertisement> advertise_mdns(const DaemonConfig& config,
                                               std::string_view fingerprint) {
    auto responder = MdnsResponder::start();
    if (!responder) return std::unexpected(responder.error());
    auto remembered = read_chosen_hostname(config.chosen_hostname_path);
    if (!remembered) return std::unexpected(remembered.error());

    std::vector<std::string> kept;
    for (const auto& full_name : (*responder)->browse(kServiceType, kMdnsBrowseWindow)) {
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

    const MdnsServiceInstance instance{
        .service_type = std::string(kServiceType),
        .instance_name = chosen,
        .host_name = chosen + std::string(kLocalDomain),
        .port = config.port,
        .txt = {{"v", "1"}, {"fp", std::string(fingerprint)}, {"h", chosen}},
    };
    if (auto registered = (*responder)->register_service(instance); !registered) {
        return std::unexpected(registered.error());
    }
    return MdnsAdvertisement{std::move(*responder), std::move(chosen)};
}

}  // namespace zemvari::syncd
