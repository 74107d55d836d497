// A host on the network floods the embedded responder with packets that Avahi writes a message
// about, one kind after another: the log and standard output grow by a bounded number of bytes,
// what was left out is counted, a valid query is still answered, and a conflict over our name
// is still written. Runs in a network namespace of its own.

#include "avahi_backend.h"
#include "avahi_messages.h"
#include "test_files.h"

#include "zemvari/platform/log_plugin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zemvari::mdns::avahi {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::uint16_t kMdnsPort = 5353;
constexpr const char* kInstanceName = "zemvari-flood";
constexpr const char* kHostName = "zemvari-flood.local";
constexpr const char* kServiceType = "_lanternix._tcp.local";
// Packets sent at once before a query shows they were read: fewer than the responder's socket
// buffer holds, so that none is dropped.
constexpr int kPacketsPerRound = 100;
constexpr int kRoundsPerKind = 20;
// Avahi formats a message into 256 bytes; the log line adds its time, level and target.
constexpr std::size_t kLongestLine = 256 + 64;

// DNS in wire form.
struct Header {
    std::uint16_t id = 0;
    std::uint16_t flags = 0;
    std::uint16_t questions = 0;
    std::uint16_t answers = 0;
    std::uint16_t authorities = 0;
};
constexpr std::uint16_t kResponse = 0x8400;  // QR and AA
constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kTypePtr = 12;
constexpr std::uint16_t kClassIn = 1;
constexpr std::uint16_t kCacheFlush = 0x8000;

void put16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value & 0xff));
}

std::string header(const Header& fields) {
    std::string out;
    for (const auto value : {fields.id, fields.flags, fields.questions, fields.answers,
                             fields.authorities, std::uint16_t{0}}) {
        put16(out, value);
    }
    return out;
}

std::string name(std::string_view dotted) {
    std::string out;
    std::istringstream labels{std::string(dotted)};
    for (std::string label; std::getline(labels, label, '.');) {
        out.push_back(static_cast<char>(label.size()));
        out += label;
    }
    out.push_back('\0');
    return out;
}

std::string question(std::string_view owner, std::uint16_t type) {
    std::string out = name(owner);
    put16(out, type);
    put16(out, kClassIn);
    return out;
}

// The address record of our host name with this TTL and address.
std::string address_record(std::uint32_t ttl, const char* address) {
    std::string out = name(kHostName);
    put16(out, kTypeA);
    put16(out, kClassIn | kCacheFlush);
    put16(out, static_cast<std::uint16_t>(ttl >> 16));
    put16(out, static_cast<std::uint16_t>(ttl & 0xffff));
    put16(out, 4);
    in_addr parsed{};
    inet_pton(AF_INET, address, &parsed);
    out.append(reinterpret_cast<const char*>(&parsed), 4);
    return out;
}

std::string response_with(std::string record) {
    return header({.flags = kResponse, .answers = 1}) + record;
}

// A UDP socket on loopback that sends to the mDNS group.
class GroupSocket {
  public:
    explicit GroupSocket(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        const int on = 1;
        const int off = 0;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        // Only what is sent to this socket itself, not the group's traffic.
        setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off);
        in_addr loopback{htonl(INADDR_LOOPBACK)};
        setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    }
    ~GroupSocket() { ::close(fd_); }
    GroupSocket(const GroupSocket&) = delete;
    GroupSocket& operator=(const GroupSocket&) = delete;

    bool bound() const { return fd_ >= 0 && bound_; }

    void send(const std::string& packet) const {
        sockaddr_in group{};
        group.sin_family = AF_INET;
        group.sin_port = htons(kMdnsPort);
        inet_pton(AF_INET, "224.0.0.251", &group.sin_addr);
        ::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&group),
                 sizeof group);
    }

    // The next datagram that arrives within the limit.
    std::optional<std::string> receive(milliseconds limit) const {
        pollfd waiting{.fd = fd_, .events = POLLIN, .revents = 0};
        if (::poll(&waiting, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
        std::string packet(9000, '\0');
        const auto got = ::recv(fd_, packet.data(), packet.size(), 0);
        if (got < 0) return std::nullopt;
        packet.resize(static_cast<std::size_t>(got));
        return packet;
    }

  private:
    int fd_;
    bool bound_ = false;
};

// Asks for the instances of our service type from a port other than 5353, which the responder
// answers at once and to that port; true when the answer names our instance.
bool answers_query(const GroupSocket& asker, std::uint16_t id, milliseconds limit) {
    asker.send(header({.id = id, .questions = 1}) + question(kServiceType, kTypePtr));
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        const auto answer =
            asker.receive(std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
        if (!answer) return false;
        if (answer->starts_with(header({.id = id}).substr(0, 2)) &&
            answer->find(kInstanceName) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Standard output goes to a file while it lives.
class StdoutToFile {
  public:
    explicit StdoutToFile(const fs::path& path) {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(file, STDOUT_FILENO);
        ::close(file);
    }
    ~StdoutToFile() {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    StdoutToFile(const StdoutToFile&) = delete;
    StdoutToFile& operator=(const StdoutToFile&) = delete;

  private:
    int saved_;
};

std::uintmax_t folder_bytes(const fs::path& folder) {
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(folder)) bytes += entry.file_size();
    return bytes;
}

std::uintmax_t file_bytes(const fs::path& path) {
    std::error_code ignored;
    const auto size = fs::file_size(path, ignored);
    return ignored ? 0 : size;
}

std::string folder_text(const fs::path& folder) {
    std::string text;
    for (const auto& entry : fs::directory_iterator(folder)) {
        text += test_support::read_text_file(entry.path());
    }
    return text;
}

struct FloodKind {
    const char* what;
    const char* message;  // what Avahi writes for each packet
    bool from_mdns_port;
    std::string packet;
};

std::vector<FloodKind> flood_kinds() {
    const std::string empty_answer = header({.answers = 1});
    return {
        {"a header cut short", "Received invalid packet.", true, std::string(6, '\0')},
        {"a question cut short", "while reading question key", true, header({.questions = 1})},
        {"a known answer cut short", "while reading known answer record", true, empty_answer},
        {"a probe record cut short", "while reading probe record", true,
         header({.authorities = 1})},
        {"a response record cut short", "while reading response record", true,
         header({.flags = kResponse, .answers = 1})},
        {"a response that asks a question", "Invalid response packet from host", true,
         header({.flags = kResponse, .questions = 1, .answers = 1}) +
             question(kServiceType, kTypePtr)},
        {"a query from another port with an answer", "Invalid legacy unicast query packet.", false,
         empty_answer},
        {"a response from another port", "with invalid source port", false,
         response_with(address_record(120, "127.0.0.1"))},
        {"our address with a short TTL", "Received record with bad TTL", true,
         response_with(address_record(1, "127.0.0.1"))},
        {"a goodbye for our address", "Received goodbye record for one of our records", true,
         response_with(address_record(0, "127.0.0.1"))},
    };
}

struct KindResult {
    std::string what;
    std::uintmax_t log_bytes = 0;
    std::uintmax_t stdout_bytes = 0;
    double seconds = 0;
    int rounds_answered = 0;
};

struct FloodRun {
    std::string failure;  // why the flood could not run
    std::vector<KindResult> kinds;
    bool answered_after = false;
    bool conflict_written = false;
    std::vector<std::string> warnings;
};

bool wait_for_text(const fs::path& folder, const std::string& text, milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (folder_text(folder).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
}

// The whole flood with standard output in a file: nothing here may print.
FloodRun flood(const fs::path& log_folder, const fs::path& stdout_file) {
    FloodRun run;
    const StdoutToFile capture(stdout_file);
    auto started = start_embedded_responder(
        [&run](std::string_view warning) { run.warnings.emplace_back(warning); });
    if (!started) {
        run.failure = "responder: " + started.error();
        return run;
    }
    auto& responder = **started;
    responder.publish({.service_type = std::string(kServiceType) + ".",
                       .instance_name = kInstanceName,
                       .host_name = std::string(kHostName) + ".",
                       .port = 7642,
                       .txt = {{"v", "1"}}});
    if (auto published = responder.wait_published(std::chrono::seconds(5)); !published) {
        run.failure = "publish: " + published.error();
        return run;
    }
    const GroupSocket mdns_port(kMdnsPort);
    const GroupSocket other_port(0);
    if (!mdns_port.bound() || !other_port.bound()) {
        run.failure = "the flood's sockets";
        return run;
    }
    std::uint16_t query_id = 1;
    // The pointer is let out after the probe: the first answers may lag a little.
    bool ready = false;
    for (int attempt = 0; attempt < 25 && !ready; ++attempt) {
        ready = answers_query(other_port, query_id++, milliseconds(200));
    }
    if (!ready) {
        run.failure = "no answer to a valid query before the flood";
        return run;
    }

    for (const auto& kind : flood_kinds()) {
        const auto& sender = kind.from_mdns_port ? mdns_port : other_port;
        KindResult result{.what = kind.what};
        const auto log_before = folder_bytes(log_folder);
        const auto stdout_before = file_bytes(stdout_file);
        const auto start = Clock::now();
        for (int round = 0; round < kRoundsPerKind; ++round) {
            for (int i = 0; i < kPacketsPerRound; ++i) sender.send(kind.packet);
            result.rounds_answered += answers_query(other_port, query_id++, milliseconds(2000));
        }
        result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        result.log_bytes = folder_bytes(log_folder) - log_before;
        result.stdout_bytes = file_bytes(stdout_file) - stdout_before;
        run.kinds.push_back(result);
    }
    run.answered_after = answers_query(other_port, query_id++, milliseconds(2000));

    // Another host claims our host name: the responder probes it again, and says so.
    mdns_port.send(response_with(address_record(120, "127.0.0.9")));
    run.conflict_written = wait_for_text(log_folder, "Resetting our record.", milliseconds(5000));
    started->reset();  // the count of what is left out is written at the end
    return run;
}

TEST(EmbeddedResponderFlood, EachKindOfPacketMessageAddsBoundedBytesAndQueriesAreStillAnswered) {
    const test_support::ScopedTempFolder folder("mdns-flood");
    const auto log_folder = folder.path() / "logs";
    const auto stdout_file = folder.path() / "stdout.txt";
    platform::LogSettings settings;
    settings.folder = log_folder;
    settings.max_file_size = 64 << 20;  // one file: its size is what the flood wrote
    settings.max_level = platform::LogLevel::Debug;
    settings.write_stdout = true;
    auto log = platform::install_log_plugin(settings);
    ASSERT_TRUE(log) << log.error();

    const FloodRun run = flood(log_folder, stdout_file);
    ASSERT_EQ(run.failure, "");

    for (const auto& kind : run.kinds) {
        SCOPED_TRACE(kind.what);
        EXPECT_EQ(kind.rounds_answered, kRoundsPerKind);
        // At most the burst and the rate's share of the flood's time, each line preceded by at
        // most one line of the count.
        const double lines =
            kPacketMessageRate.burst + kPacketMessageRate.per_second * kind.seconds + 1;
        const auto bound = static_cast<std::uintmax_t>(2 * lines * kLongestLine);
        EXPECT_LE(kind.log_bytes, bound) << kind.seconds << " s";
        EXPECT_LE(kind.stdout_bytes, bound) << kind.seconds << " s";
        std::printf("%-42s log %8ju bytes, standard output %8ju bytes, %.2f s\n", kind.what.c_str(),
                    kind.log_bytes, kind.stdout_bytes, kind.seconds);
    }
    EXPECT_TRUE(run.answered_after);
    EXPECT_TRUE(run.conflict_written);
    EXPECT_EQ(run.warnings, std::vector<std::string>{});

    // Every packet was either written about or counted (the count may hold a few messages of
    // the responder's own as well: its sends to the IPv6 group fail on this loopback).
    const std::string text = folder_text(log_folder);
    std::uint64_t written = 0;
    for (const auto& kind : flood_kinds()) {
        for (auto at = text.find(kind.message); at != std::string::npos;
             at = text.find(kind.message, at + 1)) {
            ++written;
        }
    }
    std::uint64_t counted = 0;
    const std::regex count_line("\\] (\\d+) messages about received mDNS packets were not logged");
    for (std::sregex_iterator line(text.begin(), text.end(), count_line), end; line != end;
         ++line) {
        counted += std::stoull((*line)[1].str());
    }
    const auto sent =
        static_cast<std::uint64_t>(flood_kinds().size()) * kRoundsPerKind * kPacketsPerRound;
    EXPECT_GE(written + counted, sent) << written << " written, " << counted << " counted";
    EXPECT_EQ(test_support::read_text_file(stdout_file), text);
}

}  // namespace
}  // namespace zemvari::mdns::avahi
