#include "zemvari/syncd/daemon.h"

#include "zemvari/async/blocking_pool.h"
#include "zemvari/net/tls_config.h"
#include "zemvari/syncd/config_files.h"
#include "zemvari/syncd/hostname.h"
#include "zemvari/syncd/identity.h"
#include "zemvari/syncd/router.h"
#include "zemvari/syncd/session_store.h"
#include "zemvari/text/base64.h"
#include "zemvari/text/unicode_white_space.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

namespace zemvari::syncd {

namespace asio = boost::asio;

namespace {

DaemonError start_failed(DaemonError error) {
    warn_line(fmt::format("failed to start sync daemon: {}", error.message()));
    return error;
}

// The shared secret as the pairing link carries it, and its bytes.
struct SharedSecret {
    std::string text;
    text::Bytes bytes;
};

DaemonResult<SharedSecret> read_shared_secret(const DaemonConfig& config) {
    auto content = read_text_file(config.shared_secret_path);
    if (!content) return std::unexpected(DaemonError::io(content.error().message));
    SharedSecret secret{.text = std::string(text::trim_white_space(*content)), .bytes = {}};
    auto bytes = text::base64_decode_strict(secret.text);
    if (!bytes) return std::unexpected(DaemonError::io(bytes.error()));
    secret.bytes = std::move(*bytes);
    return secret;
}

std::expected<std::string, std::string> read_pem_file(const std::filesystem::path& path) {
    auto content = read_file_bytes(path);
    if (!content)
        return std::unexpected(fmt::format("{}: {}", path.string(), content.error().message));
    return std::move(*content);
}

// Reads the certificate, then the key, on the blocking pool and builds the TLS configuration;
// every failure is an I/O error.
asio::awaitable<DaemonResult<net::TlsServerConfig>> load_tls_server_config(
    std::filesystem::path cert_path, std::filesystem::path key_path) {
    // Lambdas are named before they are awaited: g++ 12 destroys closure temporaries inside a
    // co_await expression twice.
    const auto read_cert = [&cert_path] { return read_pem_file(cert_path); };
    const auto read_key = [&key_path] { return read_pem_file(key_path); };
    auto cert = co_await async::run_blocking(read_cert);
    if (!cert) co_return std::unexpected(DaemonError::io(cert.error()));
    auto key = co_await async::run_blocking(read_key);
    if (!key) co_return std::unexpected(DaemonError::io(key.error()));
    auto config = net::tls_server_config_from_pem(*cert, *key);
    if (!config) co_return std::unexpected(DaemonError::io(config.error()));
    co_return std::move(*config);
}

SessionStore load_and_stamp_sessions(const std::filesystem::path& sessions_path) {
    SessionStore store = load_session_store(sessions_path);
    if (stamp_missing_last_seen(store, unix_now().value_or(0))) {
        if (auto saved = save_session_store(sessions_path, store); !saved) {
            warn_line(fmt::format("failed to persist legacy session timestamps; continuing: {}",
                                  saved.error().message()));
        }
    }
    return store;
}

// The server's outcome: the bind error when it did not start listening. Written by the server
// task before it ends, read once that task has ended.
using ServeOutcome = std::shared_ptr<boost::system::error_code>;

asio::awaitable<void> serve_until_stopped(std::shared_ptr<net::ServerHandle> handle,
                                          asio::ip::tcp::endpoint address, net::TlsServerConfig tls,
                                          net::RequestHandler router, net::ServerOptions options,
                                          ServeOutcome outcome) {
    *outcome = co_await net::serve_tls(std::move(handle), address, std::move(tls),
                                       std::move(router), options);
}

// Why the server did not start listening: a port held elsewhere is named, anything else is the
// plain not-listening error.
DaemonError not_listening_error(const boost::system::error_code& bind_error, std::uint16_t port) {
    if (bind_error == asio::error::address_in_use) return DaemonError::port_in_use(port);
    return DaemonError::not_listening();
}

struct HostnameChoice {
    std::string hostname;
    std::unique_ptr<mdns::MdnsResponder> responder;
};

// Advertising blocks for the browse window: it runs on the blocking pool.
HostnameChoice choose_hostname(const DaemonConfig& config, const std::string& fingerprint,
                               const DaemonStartOptions& options) {
    if (!config.mdns_enabled) return {persisted_or_configured_hostname(config), nullptr};
    auto advertised = options.advertise(config, fingerprint, options.mdns);
    if (!advertised) {
        warn_line(fmt::format("mDNS advertising unavailable; continuing without LAN discovery: {}",
                              advertised.error().message()));
        return {persisted_or_configured_hostname(config), nullptr};
    }
    if (auto written = write_chosen_hostname(config, advertised->hostname); !written) {
        warn_line(fmt::format("failed to persist chosen mDNS hostname '{}'; continuing: {}",
                              advertised->hostname, written.error().message()));
    }
    return {std::move(advertised->hostname), std::move(advertised->responder)};
}

}  // namespace

async::TaskHandle spawn_pin_rotation(asio::any_io_executor executor, DaemonConfig config,
                                     SharedPinInfo pin) {
    return async::TaskHandle::spawn(executor, pin_rotation_task(std::move(config), std::move(pin)));
}

namespace {

// What the start reads and makes before anything runs: the folder's lock, identity files, PIN,
// secret, sessions.
struct DaemonMaterial {
    FolderLock folder_lock;
    SharedPinInfo pin;
    std::string fingerprint_hex;
    SharedSecret secret;
    SharedSessionFile session_file;
    SharedSessionStore session_store;
};

// What a crash during an earlier run's writes may have left in the daemon's folders.
void remove_interrupted_writes(const DaemonConfig& config) {
    for (const auto& file :
         {config.cert_path, config.key_path, config.shared_secret_path, config.chosen_hostname_path,
          config.pin_path, session_store_path(config)}) {
        remove_leftover_temporaries(file);
    }
}

// The key, the shared secret and the PIN grant access: a start leaves them and their folder
// owner-only, whatever modes they were given since they were written.
void restrict_secrets_to_owner(const DaemonConfig& config) {
    for (const auto& path : {config.key_path, config.shared_secret_path, config.pin_path,
                             config.shared_secret_path.parent_path()}) {
        if (path.empty()) continue;
        if (auto restricted = restrict_to_owner(path); !restricted) {
            warn_line(fmt::format("failed to restrict {} to its owner; continuing: {}",
                                  path.string(), restricted.error()));
        }
    }
}

DaemonResult<DaemonMaterial> prepare_material(const DaemonConfig& config) {
    net::install_crypto_provider();
    // Leftover temporaries are only leftovers while no other daemon writes in the folder.
    auto folder_lock = FolderLock::acquire(session_store_path(config).parent_path());
    if (!folder_lock) return std::unexpected(folder_lock.error());
    remove_interrupted_writes(config);
    if (auto made = ensure_certificate(config); !made) return std::unexpected(made.error());
    if (auto made = ensure_shared_secret(config); !made) return std::unexpected(made.error());
    auto pin = load_or_create_pin(config);
    if (!pin) return std::unexpected(pin.error());
    restrict_secrets_to_owner(config);
    auto fingerprint = certificate_fingerprint(config.cert_path);
    if (!fingerprint) return std::unexpected(fingerprint.error());
    auto secret = read_shared_secret(config);
    if (!secret) return std::unexpected(secret.error());
    auto sessions_path = session_store_path(config);
    auto session_store =
        std::make_shared<async::AsyncRwLock<SessionStore>>(load_and_stamp_sessions(sessions_path));
    return DaemonMaterial{
        .folder_lock = std::move(*folder_lock),
        .pin = std::move(*pin),
        .fingerprint_hex = std::move(*fingerprint),
        .secret = std::move(*secret),
        .session_file = std::make_shared<SessionFile>(std::move(sessions_path)),
        .session_store = std::move(session_store),
    };
}

net::RequestHandler make_router(const DaemonConfig& config, DaemonMaterial& material,
                                const DaemonStartOptions& options) {
    return build_router(SyncServerState{
        .config = clone_daemon_config(config),
        .shared_secret = std::move(material.secret.bytes),
        .session_file = material.session_file,
        .pin_info = material.pin,
        .session_store = material.session_store,
        .pin_attempts = std::make_shared<async::AsyncMutex<PinAttemptMap>>(),
        .clock = system_unix_now,
        .stream_timing = options.stream_timing,
    });
}

// The tasks a start has set running. Unless the start hands them over to the running daemon,
// stop() ends them on a failure path, and the destructor still aborts the PIN rotation and
// stops the server when the start's frame is destroyed before it finished.
class StartedTasks {
  public:
    explicit StartedTasks(std::shared_ptr<net::ServerHandle> server_handle)
        : server_handle_(std::move(server_handle)) {}
    StartedTasks(const StartedTasks&) = delete;
    StartedTasks& operator=(const StartedTasks&) = delete;
    ~StartedTasks() {
        if (!handed_over_) stop_now();
    }

    async::TaskHandle pin_task;
    async::TaskHandle server_task;

    // Aborts the PIN rotation without waiting for it, stops the server and waits until the
    // server task has ended (the port is free again then).
    asio::awaitable<void> stop() {
        stop_now();
        co_await server_task.wait();
    }

    void hand_over() { handed_over_ = true; }

  private:
    void stop_now() {
        pin_task.abort();
        server_handle_->stop();
    }

    std::shared_ptr<net::ServerHandle> server_handle_;
    bool handed_over_ = false;
};

}  // namespace

// g++ 12 at -O2 reports Asio's coroutine frame deallocation in this function as mismatched
// with its allocation (a false positive of the compiler: both are the frame's own operators).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<DaemonResult<RunningDaemon>> syncd_core_start(DaemonConfig config,
                                                              DaemonStartOptions options) {
    auto material = prepare_material(config);
    if (!material) co_return std::unexpected(start_failed(material.error()));
    auto tls = co_await load_tls_server_config(config.cert_path, config.key_path);
    if (!tls) co_return std::unexpected(start_failed(tls.error()));

    auto server_handle = std::make_shared<net::ServerHandle>();
    const asio::ip::tcp::endpoint address(options.listen_address, config.port);
    auto router = make_router(config, *material, options);
    const auto executor = co_await asio::this_coro::executor;
    StartedTasks started(server_handle);
    auto serve_outcome = std::make_shared<boost::system::error_code>();
    std::exception_ptr failure;
    try {
        started.pin_task = spawn_pin_rotation(executor, clone_daemon_config(config), material->pin);
        started.server_task = async::TaskHandle::spawn(
            executor, serve_until_stopped(server_handle, address, std::move(*tls),
                                          std::move(router), options.server, serve_outcome));
        if (!co_await server_handle->listening()) {
            co_await started.stop();
            co_return std::unexpected(
                start_failed(not_listening_error(*serve_outcome, config.port)));
        }

        const std::string& fingerprint_hex = material->fingerprint_hex;
        const auto advertise = [&config, &fingerprint_hex, &options] {
            return std::make_shared<HostnameChoice>(
                choose_hostname(config, fingerprint_hex, options));
        };
        auto choice = co_await async::run_blocking(advertise);

        RunningDaemon daemon;
        daemon.port = config.port;
        daemon.config = std::move(config);
        daemon.hostname = std::move(choice->hostname);
        daemon.fingerprint_hex = std::move(material->fingerprint_hex);
        daemon.shared_secret_text = std::move(material->secret.text);
        daemon.mdns_responder = std::move(choice->responder);
        daemon.pin_info = std::move(material->pin);
        daemon.server_handle = std::move(server_handle);
        daemon.server_task = started.server_task;
        daemon.pin_task = started.pin_task;
        daemon.session_file = std::move(material->session_file);
        daemon.folder_lock = std::move(material->folder_lock);
        started.hand_over();
        co_return daemon;
    } catch (...) {
        failure = std::current_exception();
    }
    // No co_await inside a handler: the tasks are stopped here, then the failure goes on.
    co_await started.stop();
    std::rethrow_exception(failure);
}
#pragma GCC diagnostic pop

asio::awaitable<PinInfo> syncd_core_refresh_pin(RunningDaemon& daemon) {
    auto refreshed = co_await refresh_pin(daemon.pin_info, daemon.config);
    co_return std::move(refreshed.pin);
}

asio::awaitable<void> syncd_core_shutdown(RunningDaemon daemon) {
    daemon.pin_task.abort();
    daemon.server_handle->stop();
    co_await daemon.server_task.wait();
    if (daemon.session_file) co_await daemon.session_file->flushed();
    if (daemon.mdns_responder) {
        // Withdrawing talks to the system mDNS daemon or joins the responder's thread: not on a
        // worker. The goodbye itself is not waited for.
        auto release = [responder = std::move(daemon.mdns_responder)]() mutable {
            responder.reset();
            return true;
        };
        co_await async::run_blocking(std::move(release));
    }
}

std::string daemon_fingerprint(const RunningDaemon& daemon) {
    return daemon.fingerprint_hex;
}

PinInfo current_pin_info(const RunningDaemon& daemon) {
    return daemon.pin_info->last_known();
}

}  // namespace zemvari::syncd
