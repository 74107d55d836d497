#pragma once
// The entry of the daemon library: start a daemon from its configuration, refresh its PIN, read
// its fingerprint and PIN, and shut it down.

#include "zemvari/async/task_handle.h"
#include "zemvari/net/server.h"
#include "zemvari/syncd/advertising.h"
#include "zemvari/syncd/config.h"
#include "zemvari/syncd/daemon_error.h"
#include "zemvari/syncd/daemon_runtime.h"
#include "zemvari/syncd/folder_lock.h"
#include "zemvari/syncd/pin.h"
#include "zemvari/syncd/router_state.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zemvari::syncd {

// Advertises the daemon over mDNS once it listens (advertise_mdns).
using MdnsAdvertiser = std::function<DaemonResult<MdnsAdvertisement>(
    const DaemonConfig&, std::string_view, const mdns::MdnsResponderOptions&)>;

// What a start may change besides the configuration; the defaults are the daemon's own: every
// IPv4 interface, a 10-second TLS handshake time-out, 15-second stream checks, Avahi's responder
// with its back-off for a name taken later.
struct DaemonStartOptions {
    boost::asio::ip::address listen_address = boost::asio::ip::address_v4::any();
    net::ServerOptions server;
    SnapshotStreamTiming stream_timing;
    mdns::MdnsResponderOptions mdns;
    MdnsAdvertiser advertise = advertise_mdns;
};

struct RunningDaemon {
    DaemonConfig config;
    std::string hostname;
    std::string fingerprint_hex;
    std::string shared_secret_text;
    std::unique_ptr<mdns::MdnsResponder> mdns_responder;  // present only when advertising succeeded
    SharedPinInfo pin_info;
    std::shared_ptr<net::ServerHandle> server_handle;
    async::TaskHandle server_task;
    async::TaskHandle pin_task;
    std::uint16_t port = 0;
    SharedSessionFile session_file;  // its last writes finish before shutdown returns
    FolderLock folder_lock;          // the data folder's, from before the start touched a file
};

// Starts the daemon on the runtime this coroutine runs on, which must outlive it. Fatal errors
// write "zemvari-syncd: failed to start sync daemon: {}" and come back as the error. A start
// that fails, throws or is destroyed half-way leaves nothing running and the port unbound. A
// start while another daemon holds the data folder fails with FolderInUse and changes nothing;
// a port that another program holds fails with PortInUse.
boost::asio::awaitable<DaemonResult<RunningDaemon>> syncd_core_start(
    DaemonConfig config, DaemonStartOptions options = {});

// A new PIN, different from the current one, in force at once; a failed file write is ignored.
// pair_pin.txt follows the replacements in the order they were made.
boost::asio::awaitable<PinInfo> syncd_core_refresh_pin(RunningDaemon& daemon);

// Stops the PIN rotation and the server at once (open streams are closed), then withdraws the
// mDNS instance. Files on disk stay.
boost::asio::awaitable<void> syncd_core_shutdown(RunningDaemon daemon);

std::string daemon_fingerprint(const RunningDaemon& daemon);

// The PIN in force as the last replacement left it, without waiting for the PIN's lock: a
// replacement or a pairing that holds it does not hold this up.
PinInfo current_pin_info(const RunningDaemon& daemon);

// Starts pin_rotation_task on the executor.
async::TaskHandle spawn_pin_rotation(boost::asio::any_io_executor executor, DaemonConfig config,
                                     SharedPinInfo pin);

}  // namespace zemvari::syncd
