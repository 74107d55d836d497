/*
 * Starts the sync daemon, replaces its PIN while it runs, and shuts it down. The start reads
 * identity, PIN, secret and sessions from disk, loads TLS, then spawns PIN rotation and the
 * server. Only once the server listens is the hostname chosen and advertised. The resulting
 * RunningDaemon shares the PIN and the server handle with those tasks, and shutdown consumes it.
 */
#include "zemvari/syncd/daemon.h"

#include "zemvari/syncd/config_files.h"
#include "zemvari/syncd/crypto.h"
#include "zemvari/syncd/encoding.h"
#include "zemvari/syncd/hostname.h"
#include "zemvari/syncd/identity.h"
#include "zemvari/syncd/router.h"
#include "zemvari/syncd/session_store.h"
#include "zemvari/text/unicode_white_space.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

namespace zemvari::syncd {

namespace asio = boost::asio;

namespace {

// Logs the error and hands it back, so each failing exit of the start is reported in the same way.
DaemonError start_failed(DaemonError error) {
    warn_line(fmt::format("failed to start sync daemon: {}", error.message()));
    return error;
}

// The shared secret as the pairing link carries it, and its bytes.
struct SharedSecret {
    std::string text;
    Bytes bytes;
};

// White space around the secret is cut before the strict decoder sees it, so a newline at the end
// of the file does no harm. The trimmed text is kept next to the bytes because both are used
// later.
DaemonResult<SharedSecret> read_shared_secret(const DaemonConfig& config) {
    auto content = read_text_file(config.shared_secret_path);
    if (!content) return std::unexpected(DaemonError::io(content.error().message));
    SharedSecret secret{.text = std::string(text::trim_white_space(*content)), .bytes = {}};
    auto bytes = base64_decode_strict(secret.text);
    if (!bytes) return std::unexpected(DaemonError::io(bytes.error()));
    secret.bytes = std::move(*bytes);
    return secret;
}

SessionStore load_and_stamp_sessions(const std::filesystem::path& sessions_path) {
    SessionStore store = load_session_store(sessions_path);
    // The store is saved only if stamping changed something. If the save fails, the stamps still
    // hold in memory for this run. A clock that cannot be read stamps 0.
    if (stamp_missing_last_seen(store, unix_now().value_or(0))) {
        if (auto saved = save_session_store(sessions_path, store); !saved) {
            warn_line(fmt::format("failed to persist legacy session timestamps; continuing: {}",
                                  saved.error().message()));
        }
    }
    return store;
}

asio::awaitable<void> serve_until_stopped(std::shared_ptr<ServerHandle> handle,
                                          asio::ip::tcp::endpoint address, TlsServerConfig tls,
                                          RequestHandler router, ServerOptions options) {
    // The outcome (the bind error, if any) is not reported: the handle told the start already.
    co_await serve_tls(std::move(handle), address, std::move(tls), std::move(router), options);
}

struct HostnameChoice {
    std::string hostname;
    std::unique_ptr<MdnsResponder> responder;
};

// Advertising blocks for the browse window: it runs on the blocking pool.
HostnameChoice choose_hostname(const DaemonConfig& config, const std::string& fingerprint) {
    // With mDNS off, or when advertising fails below, the name comes from the remembered file or
    // the configuration, and the null responder tells shutdown there is nothing to release.
    if (!config.mdns_enabled) return {persisted_or_configured_hostname(config), nullptr};
    auto advertised = advertise_mdns(config, fingerprint);
    if (!advertised) {
        warn_line(fmt::format("mDNS advertising unavailable; continuing without LAN discovery: {}",
                              advertised.error().message()));
        return {persisted_or_configured_hostname(config), nullptr};
    }
    // The name is stored after advertising has settled it, so a later start can begin from it. A
    // failed write costs only that memory: this run keeps the advertised name.
    if (auto written = write_chosen_hostname(config, advertised->hostname); !written) {
        warn_line(fmt::format("failed to persist chosen mDNS hostname '{}'; continuing: {}",
                              advertised->hostname, written.error().message()));
    }
    return {std::move(advertised->hostname), std::move(advertised->responder)};
}

}  // namespace

TaskHandle spawn_pin_rotation(asio::any_io_executor executor, DaemonConfig config,
                              SharedPinInfo pin) {
    return TaskHandle::spawn(executor, pin_rotation_task(std::move(config), std::move(pin)));
}

namespace {

// What the start reads and makes before anything runs: identity files, PIN, secret, sessions.
struct DaemonMaterial {
    SharedPinInfo pin;
    std::string fingerprint_hex;
    SharedSecret secret;
    std::filesystem::path sessions_path;
    SharedSessionStore session_store;
};

// The order matters: the certificate must exist before its fingerprint is taken, and the shared
// secret before it is read. The first failure ends the preparation and is returned; session file
// trouble in the stamping step is only a warning.
DaemonResult<DaemonMaterial> prepare_material(const DaemonConfig& config) {
    install_crypto_provider();
    if (auto made = ensure_certificate(config); !made) return std::unexpected(made.error());
    if (auto made = ensure_shared_secret(config); !made) return std::unexpected(made.error());
    auto pin = load_or_create_pin(config);
    if (!pin) return std::unexpected(pin.error());
    auto fingerprint = certificate_fingerprint(config.cert_path);
    if (!fingerprint) return std::unexpected(fingerprint.error());
    auto secret = read_shared_secret(config);
    if (!secret) return std::unexpected(secret.error());
    auto sessions_path = session_store_path(config);
    auto session_store =
        std::make_shared<AsyncRwLock<SessionStore>>(load_and_stamp_sessions(sessions_path));
    return DaemonMaterial{
        .pin = std::move(*pin),
        .fingerprint_hex = std::move(*fingerprint),
        .secret = std::move(*secret),
        .sessions_path = std::move(sessions_path),
        .session_store = std::move(session_store),
    };
}

// Moves the secret's bytes out of the material, so it may be called once per start. The secret's
// text, the PIN and the fingerprint stay behind for the RunningDaemon.
RequestHandler make_router(const DaemonConfig& config, DaemonMaterial& material,
                           const DaemonStartOptions& options) {
    return build_router(SyncServerState{
        .config = clone_daemon_config(config),
        .shared_secret = std::move(material.secret.bytes),
        .sessions_path = material.sessions_path,
        .pin_info = material.pin,
        .session_store = material.session_store,
        .pin_attempts = std::make_shared<AsyncMutex<PinAttemptMap>>(),
        .clock = system_unix_now,
        .stream_timing = options.stream_timing,
    });
}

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

    // Shared by the server task, which reports through it whether it listens, and by the
    // RunningDaemon, which stops the server with it.
    auto server_handle = std::make_shared<ServerHandle>();
    const asio::ip::tcp::endpoint address(options.listen_address, config.port);
    auto router = make_router(config, *material, options);
    const auto executor = co_await asio::this_coro::executor;
    TaskHandle pin_task = spawn_pin_rotation(executor, clone_daemon_config(config), material->pin);
    TaskHandle server_task =
        TaskHandle::spawn(executor, serve_until_stopped(server_handle, address, std::move(*tls),
                                                        std::move(router), options.server));
    // Rotation is already running here, so a failed start has to abort it. The server task ends by
    // itself and is awaited, so that it is gone before the error is returned.
    if (!co_await server_handle->listening()) {
        pin_task.abort();
        co_await server_task.wait();
        co_return std::unexpected(start_failed(DaemonError::not_listening()));
    }

    const std::string& fingerprint_hex = material->fingerprint_hex;
    // The references point into this coroutine's frame, which stays suspended until the blocking
    // call is done. Config and fingerprint may therefore be moved away only after the await below.
    const auto advertise = [&config, &fingerprint_hex] {
        return std::make_shared<HostnameChoice>(choose_hostname(config, fingerprint_hex));
    };
    auto choice = co_await run_blocking(advertise);

    RunningDaemon daemon;
    // The port is copied before the next line moves the whole config away.
    daemon.port = config.port;
    daemon.config = std::move(config);
    daemon.hostname = std::move(choice->hostname);
    daemon.fingerprint_hex = std::move(material->fingerprint_hex);
    daemon.shared_secret_text = std::move(material->secret.text);
    daemon.mdns_responder = std::move(choice->responder);
    daemon.pin_info = std::move(material->pin);
    daemon.server_handle = std::move(server_handle);
    daemon.server_task = std::move(server_task);
    daemon.pin_task = std::move(pin_task);
    co_return daemon;
}
#pragma GCC diagnostic pop

// Works out the new PIN from the current one, publishes it in memory, then writes the file. The
// file write comes after the lock is released, so readers do not wait for the disk, and its result
// does not change the PIN returned.
asio::awaitable<PinInfo> syncd_core_refresh_pin(RunningDaemon& daemon) {
    std::string current;
    {
        // The read guard must go before the write lock is requested: held any longer, it would
        // make this coroutine wait for itself.
        auto pin = co_await daemon.pin_info->read();
        current = pin->pin;
    }
    const PinInfo fresh = refresh_pin_value(current);
    {
        auto pin = co_await daemon.pin_info->write();
        *pin = fresh;
    }
    const DaemonConfig& config = daemon.config;
    // Captures by reference, so the caller has to keep the daemon alive until this coroutine has
    // finished.
    const auto write_file = [&config, &fresh] { return write_pin_file(config, fresh).has_value(); };
    co_await run_blocking(write_file);
    co_return fresh;
}

// Takes the daemon by value, so the coroutine owns everything until the end. Rotation and server
// are told to stop first, and the responder is released once the server task has ended.
asio::awaitable<void> syncd_core_shutdown(RunningDaemon daemon) {
    daemon.pin_task.abort();
    daemon.server_handle->stop();
    co_await daemon.server_task.wait();
    if (daemon.mdns_responder) {
        daemon.mdns_responder->shutdown();
        // Joining the responder's thread waits for its goodbye: not on a worker.
        auto release = [responder = std::move(daemon.mdns_responder)]() mutable {
            // The responder is destroyed here, on the blocking pool. Left to the end of the
            // coroutine, its destructor would join the thread on a worker.
            responder.reset();
            return true;
        };
        co_await run_blocking(std::move(release));
    }
}

std::string daemon_fingerprint(const RunningDaemon& daemon) {
    return daemon.fingerprint_hex;
}

// Does not wait for the lock: while it cannot be had at once, the result is an empty PinInfo,
// which callers must expect.
PinInfo current_pin_info(const RunningDaemon& daemon) {
    if (auto pin = daemon.pin_info->try_read()) return **pin;
    return PinInfo{};
}

}  // namespace zemvari::syncd
