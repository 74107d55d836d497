// A test-only driver: starts the daemon library with a given configuration and data folder and
// takes commands on standard input ("pin", "refresh", "quit"); end of input also shuts down.
// Every answer is one JSON line on standard output.
//
//   syncd_test_daemon --data DIR [--snapshot FILE] [--port N] [--bind ADDRESS]
//                     [--hostname NAME] [--mdns on|off] [--handshake-timeout-ms N]
//                     [--stream-interval-ms N] [--head-timeout-ms N] [--body-timeout-ms N]
//                     [--body-deadline-ms N] [--send-timeout-ms N] [--idle-timeout-ms N]
//                     [--max-connections N] [--max-connections-per-address N]
//                     [--log-folder DIR] [--log-file-size BYTES]
//                     [--mdns-register-again-ms N,N,...]
//
// With --log-folder the process logs at the application's level into DIR (not to standard
// output, which carries the answers), rotating at --log-file-size bytes.

#include "zemvari/platform/log_plugin.h"
#include "zemvari/syncd/daemon.h"

#include <nlohmann/json.hpp>

#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace syncd = zemvari::syncd;
namespace asio = boost::asio;

namespace {

// Takes the arguments as pairs of name and value. With "--data d --port" argc is 4: the pair at 1
// is stored, and at 3 the loop ends, so a name without a value is dropped. A repeated name keeps
// its last value, and names that main doesn't look up have no effect.
std::map<std::string, std::string> parse_arguments(int argc, char** argv) {
    std::map<std::string, std::string> options;
    for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
    return options;
}

std::string option(const std::map<std::string, std::string>& options, const std::string& name,
                   const std::string& fallback) {
    const auto found = options.find(name);
    return found == options.end() ? fallback : found->second;
}

void say(const nlohmann::json& line) {
    // dump() without an indent gives one line and escapes line breaks inside strings, and
    // std::endl flushes, so a process reading through a pipe gets each answer at once.
    std::cout << line.dump() << std::endl;
}

nlohmann::json pin_json(const syncd::PinInfo& pin) {
    return {{"pin", pin.pin}, {"issued_at", pin.issued_at}, {"ttl_seconds", pin.ttl_seconds}};
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse_arguments(argc, argv);
    if (!options.contains("--data")) {
        std::cerr << "usage: syncd_test_daemon --data DIR [options]\n";
        return 2;
    }
    const std::filesystem::path data_dir = options.at("--data");
    // By default the snapshot lies beside the data folder: /tmp/t/data gives /tmp/t/state.json.
    const std::filesystem::path snapshot =
        option(options, "--snapshot", (data_dir.parent_path() / "state.json").string());
    auto config = syncd::derive_daemon_config(
        data_dir, snapshot, option(options, "--hostname", "zemvari-test"),
        static_cast<std::uint16_t>(std::stoi(option(options, "--port", "7642"))));
    // Off unless asked for, and every value other than "on" also means off.
    config.mdns_enabled = option(options, "--mdns", "off") == "on";

    syncd::DaemonStartOptions start_options;
    start_options.listen_address = asio::ip::make_address(option(options, "--bind", "0.0.0.0"));
    auto& server = start_options.server;
    // The fallback is turned into text and parsed back, so without the option the library's own
    // default passes through unchanged and isn't repeated here.
    const auto milliseconds = [&options](const std::string& name,
                                         std::chrono::milliseconds fallback) {
        return std::chrono::milliseconds(
            std::stoll(option(options, name, std::to_string(fallback.count()))));
    };
    server.handshake_timeout = milliseconds("--handshake-timeout-ms", server.handshake_timeout);
    server.timeouts.request_head = milliseconds("--head-timeout-ms", server.timeouts.request_head);
    server.timeouts.body_progress =
        milliseconds("--body-timeout-ms", server.timeouts.body_progress);
    server.timeouts.request_body = milliseconds("--body-deadline-ms", server.timeouts.request_body);
    server.timeouts.send = milliseconds("--send-timeout-ms", server.timeouts.send);
    server.timeouts.idle = milliseconds("--idle-timeout-ms", server.timeouts.idle);
    server.max_connections =
        std::stoul(option(options, "--max-connections", std::to_string(server.max_connections)));
    server.max_connections_per_address =
        std::stoul(option(options, "--max-connections-per-address",
                          std::to_string(server.max_connections_per_address)));
    if (options.contains("--mdns-register-again-ms")) {
        auto& backoff = start_options.mdns.register_again_backoff;
        // The given list replaces the default waits instead of extending them: "100,200" leaves
        // exactly two, and an empty text leaves none.
        backoff.clear();
        std::istringstream waits(options.at("--mdns-register-again-ms"));
        for (std::string wait; std::getline(waits, wait, ',');) {
            backoff.emplace_back(std::stoll(wait));
        }
    }
    // One option sets both the check interval and the keep-alive, 15 seconds by default.
    const std::chrono::milliseconds interval(
        std::stoi(option(options, "--stream-interval-ms", "15000")));
    start_options.stream_timing = {.check_interval = interval, .keep_alive = interval};

    // Declared out here so that the guard lives until main returns, and before the runtime so that
    // it is destroyed after it.
    std::optional<zemvari::platform::LogGuard> log;
    if (options.contains("--log-folder")) {
        zemvari::platform::LogSettings settings;
        settings.folder = options.at("--log-folder");
        settings.max_file_size =
            std::stoull(option(options, "--log-file-size", std::to_string(settings.max_file_size)));
        settings.write_stdout = false;
        auto installed = zemvari::platform::install_log_plugin(settings);
        if (!installed) {
            // Failures are reported as a JSON line too, so that the reader of standard output sees
            // the reason; the exit code is 1, against 2 for wrong usage.
            say({{"event", "failed"}, {"error", installed.error()}});
            return 1;
        }
        log.emplace(std::move(*installed));
    }

    syncd::DaemonRuntime runtime;
    // Blocks until the start has finished, so "started" is said only for a daemon that is up.
    auto started = runtime.block_on(syncd::syncd_core_start(config, start_options));
    if (!started) {
        say({{"event", "failed"}, {"error", started.error().message()}});
        return 1;
    }
    // Declared after the runtime and so destroyed before it.
    syncd::RunningDaemon daemon = std::move(*started);
    // The values come from the running daemon and not from the options. The responder may be null,
    // in which case "mdns" is false and the backend name is empty.
    say({{"event", "started"},
         {"port", daemon.port},
         {"hostname", daemon.hostname},
         {"fingerprint", syncd::daemon_fingerprint(daemon)},
         {"secret", daemon.shared_secret_text},
         {"mdns", daemon.mdns_responder != nullptr},
         {"mdns_backend",
          daemon.mdns_responder ? std::string(daemon.mdns_responder->backend_name()) : ""},
         {"pin", pin_json(syncd::current_pin_info(daemon))}});

    std::string command;
    // getline fails at the end of input, which ends the loop just as "quit" does. Other unknown
    // commands get no answer, so a caller mustn't wait for one.
    while (std::getline(std::cin, command) && command != "quit") {
        if (command == "pin") {
            say({{"event", "pin"}, {"pin", pin_json(syncd::current_pin_info(daemon))}});
        } else if (command == "refresh") {
            // Answers with the PIN that the refresh returned, so no second lookup is needed.
            const auto fresh = runtime.block_on(syncd::syncd_core_refresh_pin(daemon));
            say({{"event", "refreshed"}, {"pin", pin_json(fresh)}});
        }
    }
    // The daemon is moved into the shutdown and mustn't be used afterwards. "stopped" follows only
    // when the shutdown has completed, so a caller can take it as the end of the daemon's work.
    runtime.block_on(syncd::syncd_core_shutdown(std::move(daemon)));
    say({{"event", "stopped"}});
    return 0;
}
