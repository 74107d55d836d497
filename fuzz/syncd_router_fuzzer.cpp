// Feeds the daemon's router (method, path, headers, body, body state) and the request-body
// reader of the pairing routes with arbitrary requests.
//
// Input: one flags byte (low two bits: the body state), then "METHOD TARGET\n", header lines
// "name: value\n", an empty line, and the body. A header value "Bearer @token" is replaced by a
// token the state accepts, so that the session routes are reached too.

#include "zemvari/net/http_body.h"
#include "zemvari/syncd/router.h"
#include "zemvari/syncd/snapshot.h"
#include "zemvari/syncd/tokens.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace net = zemvari::net;
namespace syncd = zemvari::syncd;
namespace text = zemvari::text;
namespace asio = boost::asio;

namespace {

constexpr std::uint64_t kNow = 1'700'000'000;

// A temporary folder with a state.json, removed when the fuzzer exits.
class ScratchFolder {
  public:
    ScratchFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "syncd-router-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
        std::ofstream(path_ / "state.json") << R"({"b":[1,2.5],"a":{}})";
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

const std::filesystem::path& scratch_folder() {
    static const ScratchFolder folder;
    return folder.path();
}

syncd::SyncServerState fresh_state() {
    const auto& folder = scratch_folder();
    syncd::SyncServerState state;
    state.config =
        syncd::derive_daemon_config(folder / "syncd", folder / "state.json", "zemvari-fuzz", 7642);
    state.shared_secret = text::Bytes(32, 0x42);
    state.session_file = std::make_shared<syncd::SessionFile>(folder / "syncd" / "sessions.json");
    state.pin_info =
        std::make_shared<net::AsyncRwLock<syncd::PinInfo>>(syncd::PinInfo{"123456", kNow, 300});
    state.session_store = std::make_shared<net::AsyncRwLock<syncd::SessionStore>>();
    state.pin_attempts = std::make_shared<net::AsyncMutex<syncd::PinAttemptMap>>();
    state.clock = [] { return std::optional<std::uint64_t>(kNow); };
    return state;
}

net::HttpRequest parse_request(std::string_view input, const syncd::SyncServerState& state) {
    net::HttpRequest request;
    request.peer = asio::ip::make_address("10.1.2.3");
    if (input.empty()) return request;
    request.body.state =
        static_cast<net::RequestBody::State>(static_cast<unsigned char>(input.front()) % 3);
    request.body.failure = "fuzzed failure";
    input.remove_prefix(1);

    auto next_line = [&input]() {
        const auto end = input.find('\n');
        const auto line = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        return line;
    };
    const auto first = next_line();
    const auto space = first.find(' ');
    request.method = std::string(first.substr(0, space));
    request.target = space == std::string_view::npos ? "/" : std::string(first.substr(space + 1));
    for (auto line = next_line(); !line.empty(); line = next_line()) {
        const auto colon = line.find(':');
        std::string value(colon == std::string_view::npos ? "" : line.substr(colon + 1));
        if (value.starts_with(' ')) value.erase(0, 1);
        if (value == "Bearer @token") {
            value = "Bearer " + syncd::make_session_token(state.shared_secret, "fuzz", kNow);
        }
        request.headers.push_back({std::string(line.substr(0, colon)), std::move(value)});
    }
    request.body.bytes = std::string(input);
    return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto state = fresh_state();
    auto request = parse_request(input, state);

    // The body reader on its own, for both records.
    (void)syncd::read_pair_request(request);
    (void)syncd::read_pin_pair_request(request);
    (void)syncd::rewrite_snapshot_json(request.body.bytes);
    (void)syncd::format_sse_event("snapshot", request.body.bytes);

    asio::io_context io;
    asio::co_spawn(io, syncd::route_request(state, std::move(request)), asio::detached);
    io.run();
    return 0;
}
