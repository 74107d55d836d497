// Feeds the daemon's router (behind its request-trace layer) and the request-body reader of the
// pairing routes with short sessions of requests, as either transport hands them over.
//
// Input: up to kMaxRequests requests separated by "\n--next--\n". Each is one flags byte, then
// "METHOD TARGET\n", header lines "name: value\n", an empty line, and the body. The flags byte:
//   bits 0-1  the body as received: complete (0, 3), too large (1), failed (2)
//   bits 2-3  the transport: HTTP/1.1 (0, 3), HTTP/1.0 (1), HTTP/2 (2, header names lower case)
//   bits 4-6  the clock: kNow plus 0, 1, 300, 301, 15552000, 15552001 s, minus 1 s, or before 1970
//   bit 7     the peer: an IPv4 or an IPv6 address
// Placeholders reach what a fuzzer cannot guess: a header value "Bearer @token" becomes a token
// issued at kNow, "Bearer @last" the token of the last pairing of the session; in a body "@proof"
// becomes the proof for the client "fuzz" and "@pin" the PIN in force.
//
// The requests of one input share one daemon state, so that pairings, bearer checks, PIN
// refreshes and the attempt limit meet. That state is made once and put back in memory after
// every input. The session file, written on every pairing and every bearer check that moves a
// session, is kept in memory; the other files live on a tmpfs. The fuzzer must not wait on a
// disk.

#include "fuzz_failure.h"
#include "zemvari/async/blocking_pool.h"
#include "zemvari/syncd/router.h"
#include "zemvari/syncd/session_store.h"
#include "zemvari/syncd/tokens.h"
#include "zemvari/text/ascii_case.h"
#include "zemvari/text/base64.h"
#include "zemvari/text/hex.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace async = zemvari::async;
namespace net = zemvari::net;
namespace syncd = zemvari::syncd;
namespace text = zemvari::text;
namespace asio = boost::asio;

namespace {

using zemvari::fuzz::fail;

constexpr std::uint64_t kNow = 1'700'000'000;
// More requests per input only slow the fuzzer down: three PIN attempts and a fourth reach
// every state of the attempt limit, a pairing and a use of its token two.
constexpr std::size_t kMaxRequests = 4;
constexpr std::string_view kSeparator = "\n--next--\n";
constexpr std::string_view kClient = "fuzz";
// The clock offsets the flags select: the edges of the PIN's 300 s and the sessions' 180 days.
constexpr std::array<std::int64_t, 7> kClockOffsets = {0, 1, 300, 301, 15552000, 15552001, -1};

constexpr std::string_view kScratchPrefix = "syncd-router-fuzz-";

// Removes the scratch folders (ours, not links) of fuzzer processes that have ended without
// removing theirs, as a finding's abort does.
void remove_stale_scratch_folders(const std::filesystem::path& base) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(kScratchPrefix)) continue;
        const auto pid = std::strtol(name.c_str() + kScratchPrefix.size(), nullptr, 10);
        struct stat info {};
        if (pid <= 0 || ::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::getuid()) {
            continue;
        }
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            std::filesystem::remove_all(entry.path(), error);
        }
    }
}

// A folder with a state.json on a tmpfs (the system's temporary folder where there is none),
// named after the process and removed when the fuzzer exits.
class ScratchFolder {
  public:
    ScratchFolder() {
        std::error_code error;
        const std::filesystem::path shm = "/dev/shm";
        const auto base = std::filesystem::is_directory(shm, error)
                              ? shm
                              : std::filesystem::temp_directory_path();
        remove_stale_scratch_folders(base);
        std::string pattern =
            (base / (std::string(kScratchPrefix) + std::to_string(::getpid()) + "-XXXXXX"))
                .string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
        std::ofstream(path_ / "state.json") << R"({"b":[1,2.5],"a":{"x":"line\nbreak"}})";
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

const text::Bytes& shared_secret() {
    static const text::Bytes secret(32, 0x42);
    return secret;
}

// An io_context for the fuzzer's life, run on the fuzzer's thread. Its blocking work (the
// session file's writes, the snapshot's reads) runs there too: handing each call to the pool's
// threads and back cost more than the call on a tmpfs.
struct FuzzerContext {
    FuzzerContext() { asio::make_service<async::BlockingPool>(context, context.get_executor()); }
    asio::io_context context;
};

// Requests are served on one, the event streams they open on another: a stream's timer gives
// its context a reactor, which then asks the kernel for events at every turn of the queue.
asio::io_context& io() {
    static FuzzerContext requests;
    return requests.context;
}

asio::io_context& stream_io() {
    static FuzzerContext streams;
    return streams.context;
}

// Made once: paths are costly under the sanitizers, and every input starts from the same ones.
const syncd::DaemonConfig& daemon_config() {
    static const auto config = syncd::derive_daemon_config(
        scratch_folder() / "syncd", scratch_folder() / "state.json", "zemvari-fuzz", 7642);
    return config;
}

// What one input's requests share: the daemon's router, the clock it reads, and the locked
// members the checks look into. Made once and put back in memory to the state the daemon starts
// with after every input: building a router costs more than most inputs' requests.
struct Session {
    std::shared_ptr<std::optional<std::uint64_t>> now =
        std::make_shared<std::optional<std::uint64_t>>(kNow);
    syncd::SharedPinInfo pin_info = std::make_shared<syncd::PinRecord>();
    syncd::SharedSessionStore session_store =
        std::make_shared<async::AsyncRwLock<syncd::SessionStore>>();
    syncd::SharedPinAttempts pin_attempts =
        std::make_shared<async::AsyncMutex<syncd::PinAttemptMap>>();
    // What the router keeps and cannot be emptied in place; a router that may hold something in
    // them is replaced.
    std::shared_ptr<syncd::VerifiedTokens> verified_tokens;
    std::shared_ptr<syncd::SnapshotCache> snapshot_cache;
    // What the session file was last given in place of a write to disk.
    std::shared_ptr<std::string> session_file_text = std::make_shared<std::string>();
    net::RequestHandler router;
    std::vector<std::string> presented_tokens;  // every bearer token of the input's requests
    std::string client;  // the client text of the request being served, if its body has one
    std::string last_token;
};

void build_router(Session& session) {
    static const auto sessions_path = syncd::session_store_path(daemon_config());
    session.verified_tokens = std::make_shared<syncd::VerifiedTokens>();
    session.snapshot_cache = std::make_shared<syncd::SnapshotCache>();
    syncd::SyncServerState state;
    state.config = daemon_config();
    state.shared_secret = shared_secret();
    state.session_file = std::make_shared<syncd::SessionFile>(
        sessions_path,
        [text = session.session_file_text](const std::filesystem::path&, std::string_view content) {
            text->assign(content);
            return syncd::DaemonResult<void>{};
        });
    state.pin_info = session.pin_info;
    state.session_store = session.session_store;
    state.pin_attempts = session.pin_attempts;
    state.clock = [now = session.now] { return *now; };
    state.stream_timing = {std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
    state.verified_tokens = session.verified_tokens;
    state.snapshot_cache = session.snapshot_cache;
    session.router = syncd::build_router(std::move(state));
}

// Whether the router keeps anything of the input: a staged session file (every change of the
// store stages one), a token the bearer check found good, a snapshot answer.
bool router_used(const Session& session, const syncd::SessionStore& store) {
    if (!store.sessions.empty() || session.snapshot_cache->last()) return true;
    return std::ranges::any_of(session.presented_tokens, [&session](const std::string& token) {
        return session.verified_tokens->session_key_of(token).has_value();
    });
}

// The daemon as it starts: no sessions, no PIN attempts, the PIN issued at kNow. Done after each
// input rather than before the next, so that an input frees what it allocates and libFuzzer's
// leak check after every input stays on.
void reset(Session& session) {
    auto pin = session.pin_info->try_write();
    auto store = session.session_store->try_write();
    auto attempts = session.pin_attempts->try_lock();
    if (!pin || !store || !attempts) fail("daemon state held after the input", "");
    if (router_used(session, **store)) build_router(session);
    **pin = syncd::PinInfo{"123456", kNow, 300};
    (**store).sessions.clear();
    (**attempts).clear();
    session.session_file_text->clear();
    *session.now = kNow;
    session.presented_tokens.clear();
    session.client.clear();
    session.last_token.clear();
}

Session& session() {
    static Session session;
    if (!session.router.respond) {
        build_router(session);
        reset(session);
    }
    return session;
}

// The proof of the client "fuzz" and a token issued to it at kNow.
const std::string& client_proof() {
    static const std::string proof = [] {
        std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
        unsigned int length = 0;
        const auto& secret = shared_secret();
        HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
             reinterpret_cast<const unsigned char*>(kClient.data()), kClient.size(), mac.data(),
             &length);
        return text::hex_lower(std::span(mac.data(), length));
    }();
    return proof;
}

const std::string& client_token() {
    static const std::string token = syncd::make_session_token(shared_secret(), kClient, kNow);
    return token;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string current_pin(const Session& session) {
    auto pin = session.pin_info->try_read();
    if (!pin) fail("PIN held between requests", "");
    return (**pin).pin;
}

net::HttpRequest parse_request(std::string_view input, Session& session) {
    net::HttpRequest request;
    const auto flags = static_cast<unsigned char>(input.front());
    input.remove_prefix(1);
    request.body.state = static_cast<net::RequestBody::State>((flags & 3) % 3);
    request.body.failure = "fuzzed failure";
    const unsigned transport = (flags >> 2) & 3;
    request.version = transport == 1   ? net::HttpVersion::Http10
                      : transport == 2 ? net::HttpVersion::Http2
                                       : net::HttpVersion::Http11;
    const unsigned clock = (flags >> 4) & 7;
    *session.now = clock < kClockOffsets.size()
                       ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(
                             static_cast<std::int64_t>(kNow) + kClockOffsets[clock]))
                       : std::nullopt;
    static const auto v4_peer = asio::ip::make_address("10.1.2.3");
    static const auto v6_peer = asio::ip::make_address("fd00::7");
    request.peer = (flags & 0x80) != 0 ? v6_peer : v4_peer;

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
        std::string name(line.substr(0, colon));
        std::string value(colon == std::string_view::npos ? "" : line.substr(colon + 1));
        if (value.starts_with(' ')) value.erase(0, 1);
        if (value == "Bearer @token") {
            value = "Bearer " + client_token();
        } else if (value == "Bearer @last") {
            value = "Bearer " + session.last_token;
        }
        if (value.starts_with("Bearer ")) session.presented_tokens.push_back(value.substr(7));
        if (request.version == net::HttpVersion::Http2) name = text::ascii_lowercase(name);
        request.headers.push_back({std::move(name), std::move(value)});
    }
    request.body.bytes = std::string(input);
    replace_all(request.body.bytes, "@proof", client_proof());
    if (request.body.bytes.find("@pin") != std::string::npos)
        replace_all(request.body.bytes, "@pin", current_pin(session));
    return request;
}

// A stream's consumer that takes one chunk and goes away when the second comes.
class FirstChunkSink : public net::ChunkSink {
  public:
    asio::awaitable<bool> send(net::ResponseBody chunk) override {
        chunks.emplace_back(chunk.view());
        co_return chunks.size() < 2;
    }
    std::vector<std::string> chunks;
};

template <typename T>
T run_to_end(asio::awaitable<T> task) {
    std::optional<T> result;
    asio::co_spawn(io(), std::move(task), [&result](std::exception_ptr failure, T value) {
        if (failure) std::rethrow_exception(failure);
        result = std::move(value);
    });
    io().restart();
    io().run();
    if (!result) fail("request did not finish", "");
    return std::move(*result);
}

void run_stream_to_end(asio::awaitable<void> task) {
    bool done = false;
    asio::co_spawn(stream_io(), std::move(task), [&done](std::exception_ptr failure) {
        if (failure) std::rethrow_exception(failure);
        done = true;
    });
    stream_io().restart();
    stream_io().run();
    if (!done) fail("stream did not finish", "");
}

// A pairing's answer carries the token of the client at the time of the pairing, whose session
// is recorded, and which the bearer check accepts unless the client text holds a ":" (the text
// after the first one must be the time). Gives the token.
std::string check_pairing(const Session& session, const net::HttpResponse& response) {
    static const std::string secret_b64 = text::base64_encode(shared_secret());
    const auto answer = nlohmann::json::parse(response.body.view(), nullptr, false);
    const auto member = [&answer](const char* name) {
        const auto found = answer.find(name);
        return found == answer.end() ? nullptr : &*found;
    };
    const auto* token_member = answer.is_object() ? member("session_token") : nullptr;
    if (token_member == nullptr || !token_member->is_string())
        fail("pairing answer", response.body.view());
    const std::string& token = token_member->get_ref<const std::string&>();
    const std::uint64_t now = session.now->value_or(0);
    const auto* issued_at = member("issued_at");
    const auto* ttl = member("ttl_seconds");
    const auto* secret = member("shared_secret_b64");
    if (answer.size() != 4 || !issued_at || *issued_at != now || !ttl ||
        *ttl != syncd::kSessionIdleLimitSeconds || !secret || *secret != secret_b64) {
        fail("pairing answer", response.body.view());
    }

    const auto decoded = text::base64_decode_strict(token);
    const std::string signed_part = session.client + ":" + std::to_string(now) + ":";
    const std::string_view form(decoded ? reinterpret_cast<const char*>(decoded->data()) : "",
                                decoded ? decoded->size() : 0);
    if (!form.starts_with(signed_part) || form.size() != signed_part.size() + 64 ||
        form.substr(signed_part.size()).find_first_not_of("0123456789abcdef") !=
            std::string_view::npos) {
        fail("token form", token);
    }
    const bool usable = session.client.find(':') == std::string::npos;
    if (syncd::verified_session_key(shared_secret(), token).has_value() != usable)
        fail(usable ? "pairing token refused" : "token of a client with \":\" taken", token);

    auto store = session.session_store->try_read();
    if (!store) fail("store held after pairing", token);
    const auto record = (**store).sessions.find(syncd::session_key(token));
    if (record == (**store).sessions.end() || record->second.last_seen != now)
        fail("pairing not recorded", token);

    // The answer waited for the file: it holds the store as it is now, with this session.
    if (*session.session_file_text != syncd::session_store_json(**store))
        fail("pairing not in the session file", *session.session_file_text);
    return token;
}

// ZEMVARI_FUZZ_TRACE set: each request's status on standard error, to see what seeds reach.
bool tracing() {
    static const bool on = std::getenv("ZEMVARI_FUZZ_TRACE") != nullptr;
    return on;
}

void check_reply(Session& session, const net::HttpRequest& request, bool pairing,
                 net::HttpReply& reply) {
    const bool head = request.method == "HEAD";
    if (tracing()) {
        const auto* response = std::get_if<net::HttpResponse>(&reply);
        std::fprintf(stderr, "%s %s -> %u%s\n", request.method.c_str(), request.target.c_str(),
                     response ? response->status : std::get<net::StreamingResponse>(reply).status,
                     response ? "" : " (stream)");
    }
    if (auto* response = std::get_if<net::HttpResponse>(&reply)) {
        if (head && response->send_body && !response->body.empty())
            fail("HEAD answered with a body", request.target);
        switch (response->status) {
            case 200:
                if (pairing) session.last_token = check_pairing(session, *response);
                return;
            case 400:
            case 413:
            case 415:
            case 422:
                return;
            case 405:
                if (!net::find_header(response->headers, "allow")) fail("405 without Allow", "");
                [[fallthrough]];
            case 401:
            case 404:
            case 410:
            case 429:
            case 500:
                if (!response->body.empty()) fail("bare status with a body", response->body.view());
                return;
            default:
                fail("unexpected status", std::to_string(response->status));
        }
    }
    auto& stream = std::get<net::StreamingResponse>(reply);
    if (stream.status != 200) fail("stream status", std::to_string(stream.status));
    if (head) {
        if (stream.produce) fail("HEAD answered with a stream", request.target);
        return;
    }
    FirstChunkSink sink;
    run_stream_to_end(stream.produce(sink));
    if (sink.chunks.empty() || !sink.chunks.front().starts_with("event: snapshot\ndata: "))
        fail("stream's first event", sink.chunks.empty() ? "" : sink.chunks.front());
}

void serve(Session& session, std::string_view input) {
    if (input.empty()) return;
    auto request = parse_request(input, session);

    // The client text of a pairing, read as its route reads it, for the check of its answer.
    const auto route = syncd::match_route(request.method, request.target);
    const bool pairing =
        route.kind == syncd::RouteMatch::Kind::Found &&
        (route.route == syncd::Route::Pair || route.route == syncd::Route::PairWithPin);
    session.client.clear();
    if (pairing) {
        if (route.route == syncd::Route::Pair) {
            if (const auto pair = syncd::read_pair_request(request))
                session.client = pair->client_pubkey_hash;
        } else if (const auto pin_pair = syncd::read_pin_pair_request(request)) {
            session.client = pin_pair->client_pubkey_hash;
        }
    }
    // What the transports do with a body the route does not read, or could not buffer.
    if (!session.router.reads_body(request.method, request.target) ||
        request.body.state != net::RequestBody::State::Complete) {
        request.body.bytes.clear();
    }
    const net::HttpRequest sent{request.method, request.target, request.version, {}, {}, {}};
    auto reply = run_to_end(session.router.respond(std::move(request)));
    check_reply(session, sent, pairing, reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    Session& session = ::session();
    for (std::size_t served = 0; served < kMaxRequests && !input.empty(); ++served) {
        const auto end = input.find(kSeparator);
        serve(session, input.substr(0, end));
        input = end == std::string_view::npos ? std::string_view()
                                              : input.substr(end + kSeparator.size());
    }
    reset(session);
    return 0;
}
