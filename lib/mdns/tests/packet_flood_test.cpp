// A host on the network floods the embedded responder with packets of many kinds, one kind after
// another: malformed ones, records of ours with long texts, probes and conflicts with long
// targets, and random records in every section. Whatever the packets hold, the log and standard
// output grow by no more than the budget allows, the count of what was left out is written soon
// after the flood, a valid query is still answered, and a conflict over our name and a new
// interface are still written. Runs in a network namespace of its own.

#include "avahi_backend.h"
#include "avahi_messages.h"
#include "test_files.h"

#include "zemvari/platform/log_plugin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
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
// A name of 44 letters, so that our TXT record (with a fingerprint of 64 digits) takes more
// than the 256 bytes of one of Avahi's messages.
constexpr const char* kInstanceName = "zemvari-flood-with-a-name-of-forty-four-char";
constexpr const char* kHostName = "zemvari-flood-with-a-name-of-forty-four-char.local";
constexpr const char* kServiceType = "_lanternix._tcp.local";
constexpr const char* kFingerprint =
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// Packets sent at once before a query shows they were read: fewer than the responder's socket
// buffer holds, so that none is dropped.
constexpr int kPacketsPerRound = 100;
// The same for long packets: the bytes of a round, counting a kilobyte of the kernel's own for
// each packet.
constexpr std::size_t kBytesPerRound = 96 * 1024;
constexpr std::size_t kBytesPerPacketHeld = 1024;
constexpr int kRoundsPerKind = 20;
// Avahi formats a message into 256 bytes; the log line adds its time, level and target.
constexpr std::size_t kLongestLine = 256 + 64;
// Lines about interfaces that the test adds, written outside the budget.
constexpr std::size_t kInterfaceLines = 4;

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
constexpr std::uint16_t kTypeTxt = 16;
constexpr std::uint16_t kTypeSrv = 33;
constexpr std::uint16_t kTypeAny = 255;
constexpr std::uint16_t kClassIn = 1;
constexpr std::uint16_t kCacheFlush = 0x8000;
// A compressed name that points at the first question's name.
constexpr std::string_view kFirstQuestionName{"\xc0\x0c", 2};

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

std::string record(std::string_view owner, std::uint16_t type, std::uint16_t klass,
                   std::uint32_t ttl, std::string_view data) {
    std::string out(owner);
    put16(out, type);
    put16(out, klass);
    put16(out, static_cast<std::uint16_t>(ttl >> 16));
    put16(out, static_cast<std::uint16_t>(ttl & 0xffff));
    put16(out, static_cast<std::uint16_t>(data.size()));
    out += data;
    return out;
}

std::string srv_data(std::uint16_t port, std::string_view target) {
    std::string out;
    put16(out, 0);
    put16(out, 0);
    put16(out, port);
    return out + name(target);
}

std::string txt_data(const std::vector<std::string>& strings) {
    std::string out;
    for (const auto& text : strings) {
        out.push_back(static_cast<char>(text.size()));
        out += text;
    }
    return out;
}

std::string instance_name() {
    return std::string(kInstanceName) + "." + kServiceType;
}

// Our TXT record as the responder publishes it.
std::string our_txt_data() {
    return txt_data({"v=1", std::string("fp=") + kFingerprint, std::string("h=") + kInstanceName});
}

// A name of 190 bytes in wire form, told apart by its first letter.
std::string long_target(char first) {
    std::string label(60, 'a');
    label[0] = first;
    return label + "." + std::string(60, 'b') + "." + std::string(60, 'c') + ".local";
}

// The address record of our host name with this TTL and address.
std::string address_record(std::uint32_t ttl, const char* address) {
    in_addr parsed{};
    inet_pton(AF_INET, address, &parsed);
    return record(name(kHostName), kTypeA, kClassIn | kCacheFlush, ttl,
                  {reinterpret_cast<const char*>(&parsed), 4});
}

std::string response_with(std::string answer) {
    return header({.flags = kResponse, .answers = 1}) + answer;
}

std::string response_with_all(const std::vector<std::string>& answers) {
    std::string out =
        header({.flags = kResponse, .answers = static_cast<std::uint16_t>(answers.size())});
    for (const auto& answer : answers) out += answer;
    return out;
}

// Another host claims our instance's SRV record: ours goes back to probing.
std::string conflicting_srv_answer() {
    return response_with(record(name(instance_name()), kTypeSrv, kClassIn | kCacheFlush, 120,
                                srv_data(2, long_target('z'))));
}

// A probe for our instance whose authority section holds SRV records with port 1 and long
// targets: each loses to ours.
std::string losing_probe() {
    constexpr int kRecords = 16;
    std::string out =
        header({.questions = 1, .authorities = kRecords}) + question(instance_name(), kTypeAny);
    for (int i = 0; i < kRecords; ++i) {
        out += record(kFirstQuestionName, kTypeSrv, kClassIn, 120,
                      srv_data(1, long_target(static_cast<char>('a' + i))));
    }
    return out;
}

// Pointers of our service type, marked unique, to long names of others.
std::string unique_pointers_of_our_type() {
    std::vector<std::string> answers;
    for (int i = 0; i < 16; ++i) {
        answers.push_back(record(name(kServiceType), kTypePtr, kClassIn | kCacheFlush, 4500,
                                 name(long_target(static_cast<char>('a' + i)))));
    }
    return response_with_all(answers);
}

// Packets of random content: random flags, and in each section random records with names of
// random labels (any bytes, up to the longest), random types, TTLs and data; now and then a
// name of ours. Some are plain random bytes.
std::vector<std::string> random_packets(int count) {
    std::mt19937 random(20261217);
    const auto below = [&random](int bound) {
        return std::uniform_int_distribution<int>(0, bound - 1)(random);
    };
    const auto random_bytes = [&](int size) {
        std::string out;
        for (int i = 0; i < size; ++i) out.push_back(static_cast<char>(below(256)));
        return out;
    };
    const auto random_name = [&]() {
        if (below(4) == 0)
            return name(below(2) == 0 ? kServiceType : "_services._dns-sd._udp.local");
        std::string out;
        const int labels = 1 + below(5);
        for (int i = 0; i < labels && out.size() < 190; ++i) {
            const int size = 1 + below(63);
            out.push_back(static_cast<char>(size));
            out += random_bytes(size);
        }
        return out + name("local");
    };
    const std::uint16_t types[] = {kTypeA, kTypePtr, kTypeTxt, kTypeSrv, 28, kTypeAny, 47, 99};
    const auto random_record = [&](bool with_data) {
        const std::uint16_t type =
            below(8) == 0 ? static_cast<std::uint16_t>(below(65536)) : types[below(8)];
        std::string owner = random_name();
        const auto klass = static_cast<std::uint16_t>(kClassIn | (below(2) == 0 ? kCacheFlush : 0));
        if (!with_data) {
            put16(owner, type);
            put16(owner, klass);
            return owner;
        }
        const std::uint32_t ttls[] = {0, 1, 120, 4500, static_cast<std::uint32_t>(below(1 << 30))};
        std::string data;
        switch (type) {
            case kTypeA:
                data = random_bytes(4);
                break;
            case kTypePtr:
                data = random_name();
                break;
            case kTypeSrv:
                data = random_bytes(6) + random_name();
                break;
            default:
                data = random_bytes(below(300));
                break;
        }
        return record(owner, type, klass, ttls[below(5)], data);
    };
    std::vector<std::string> packets;
    for (int p = 0; p < count; ++p) {
        if (below(8) == 0) {
            packets.push_back(random_bytes(below(1500)));
            continue;
        }
        const Header counts{.id = static_cast<std::uint16_t>(below(65536)),
                            .flags = below(2) == 0 ? kResponse : std::uint16_t{0},
                            .questions = static_cast<std::uint16_t>(below(4)),
                            .answers = static_cast<std::uint16_t>(below(8)),
                            .authorities = static_cast<std::uint16_t>(below(8))};
        std::string packet = header(counts);
        for (int i = 0; i < counts.questions; ++i) packet += random_record(false);
        for (int i = 0; i < counts.answers + counts.authorities; ++i) packet += random_record(true);
        packets.push_back(packet.substr(0, 8000));
    }
    return packets;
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
    bool from_mdns_port;
    std::vector<std::string> packets;  // sent in turn
    // Sent before each round; a pause after it lets the responder take it in.
    std::optional<std::string> before_round = std::nullopt;
    int rounds = kRoundsPerKind;
    milliseconds pause_after_round{0};
};

std::vector<FloodKind> flood_kinds() {
    const std::string empty_answer = header({.answers = 1});
    const std::string instance = name(instance_name());
    return {
        // Our SRV record probes again after the answer, for most of a second: the probes
        // arrive meanwhile, and the next round waits until it is ours again.
        {.what = "losing probes with long targets",
         .from_mdns_port = true,
         .packets = {losing_probe()},
         .before_round = conflicting_srv_answer(),
         .rounds = 4,
         .pause_after_round = milliseconds(2000)},
        {"a goodbye for our long TXT record",
         true,
         {response_with(record(instance, kTypeTxt, kClassIn | kCacheFlush, 0, our_txt_data()))}},
        {"our long TXT record with a short TTL",
         true,
         {response_with(record(instance, kTypeTxt, kClassIn | kCacheFlush, 1, our_txt_data()))}},
        {"unique pointers of our type to long names", true, {unique_pointers_of_our_type()}},
        {"random records in every section", true, random_packets(kPacketsPerRound * 4)},
        {"random records from another port", false, random_packets(kPacketsPerRound * 4)},
        {"a question cut short", true, {header({.questions = 1})}},
        {"a known answer cut short", true, {empty_answer}},
        {"a probe record cut short", true, {header({.authorities = 1})}},
        {"a response record cut short", true, {header({.flags = kResponse, .answers = 1})}},
        {"a response that asks a question",
         true,
         {header({.flags = kResponse, .questions = 1, .answers = 1}) +
          question(kServiceType, kTypePtr)}},
        {"a query from another port with an answer", false, {empty_answer}},
        {"a response from another port", false, {response_with(address_record(120, "127.0.0.1"))}},
        {"our address with a short TTL", true, {response_with(address_record(1, "127.0.0.1"))}},
        {"a goodbye for our address", true, {response_with(address_record(0, "127.0.0.1"))}},
        // Last, and long enough for the answers to the kinds before to have gone out: nothing
        // makes Avahi write after it.
        {.what = "a header cut short",
         .from_mdns_port = true,
         .packets = {std::string(6, '\0')},
         .pause_after_round = milliseconds(100)},
    };
}

struct KindResult {
    std::string what;
    std::uintmax_t log_bytes = 0;
    std::uintmax_t stdout_bytes = 0;
    double seconds = 0;
    int rounds = 0;
    int rounds_answered = 0;
};

struct FloodRun {
    std::string failure;  // why the flood could not run
    std::vector<KindResult> kinds;
    KindResult whole;  // every kind, from the first packet to the last
    // Seconds from the flood's end to the line that counts what was left out.
    std::optional<double> left_out_reported_after;
    bool answered_after = false;
    bool conflict_written = false;
    KindResult interface_flood;  // a flood during which an interface comes up
    bool interface_written = false;
    std::vector<std::string> warnings;
};

// Waits for the text in what the log folder holds past its first `from` bytes; the seconds it
// took.
std::optional<double> wait_for_text(const fs::path& folder, std::size_t from,
                                    const std::string& text, milliseconds limit) {
    const auto start = Clock::now();
    while (Clock::now() - start < limit) {
        const auto written = folder_text(folder);
        if (written.size() > from && written.find(text, from) != std::string::npos) {
            return std::chrono::duration<double>(Clock::now() - start).count();
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    return std::nullopt;
}

// The text that the line about messages left out ends with.
std::string left_out_line_end() {
    const std::string line = left_out_avahi_messages_line(0);
    return line.substr(line.find(' '));
}

class Measure {
  public:
    Measure(const fs::path& log_folder, const fs::path& stdout_file, KindResult& result)
        : log_folder_(log_folder),
          stdout_file_(stdout_file),
          result_(result),
          log_before_(folder_bytes(log_folder)),
          stdout_before_(file_bytes(stdout_file)) {}
    ~Measure() {
        result_.seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        result_.log_bytes = folder_bytes(log_folder_) - log_before_;
        result_.stdout_bytes = file_bytes(stdout_file_) - stdout_before_;
    }
    Measure(const Measure&) = delete;
    Measure& operator=(const Measure&) = delete;

  private:
    const fs::path& log_folder_;
    const fs::path& stdout_file_;
    KindResult& result_;
    std::uintmax_t log_before_;
    std::uintmax_t stdout_before_;
    Clock::time_point start_ = Clock::now();
};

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
                       .txt = {{"v", "1"}, {"fp", kFingerprint}, {"h", kInstanceName}}});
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

    {
        run.whole.what = "the whole flood";
        const Measure whole(log_folder, stdout_file, run.whole);
        for (const auto& kind : flood_kinds()) {
            const auto& sender = kind.from_mdns_port ? mdns_port : other_port;
            KindResult result{.what = kind.what, .rounds = kind.rounds};
            {
                const Measure measure(log_folder, stdout_file, result);
                std::size_t next = 0;
                for (int round = 0; round < kind.rounds; ++round) {
                    if (kind.before_round) {
                        mdns_port.send(*kind.before_round);
                        std::this_thread::sleep_for(milliseconds(100));
                    }
                    std::size_t held = 0;
                    for (int i = 0; i < kPacketsPerRound; ++i) {
                        const auto& packet = kind.packets[next % kind.packets.size()];
                        held += packet.size() + kBytesPerPacketHeld;
                        if (i > 0 && held > kBytesPerRound) break;
                        sender.send(packet);
                        ++next;
                    }
                    result.rounds_answered +=
                        answers_query(other_port, query_id++, milliseconds(2000));
                    std::this_thread::sleep_for(kind.pause_after_round);
                }
            }
            run.kinds.push_back(result);
        }
    }

    // Nothing more is sent: the count of what was left out comes on the responder's timer.
    run.left_out_reported_after = wait_for_text(log_folder, folder_text(log_folder).size(),
                                                left_out_line_end(), milliseconds(5000));
    run.answered_after = answers_query(other_port, query_id++, milliseconds(2000));

    // Another host claims our host name once the budget has earned back a few messages: the
    // responder probes it again, and says so.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto before_conflict = folder_text(log_folder).size();
    mdns_port.send(response_with(address_record(120, "127.0.0.9")));
    run.conflict_written =
        wait_for_text(log_folder, before_conflict, "Resetting our record.", milliseconds(5000))
            .has_value();

    // An interface comes up while a flood has spent the budget: Avahi's word of it is written.
    {
        run.interface_flood.what = "a flood while an interface comes up";
        const auto before_interface = folder_text(log_folder).size();
        const Measure measure(log_folder, stdout_file, run.interface_flood);
        const auto garbage = std::string(6, '\0');
        for (int round = 0; round < 40 && !run.interface_written; ++round) {
            for (int i = 0; i < kPacketsPerRound; ++i) mdns_port.send(garbage);
            if (round == 2 && std::system("ip link add zflood0 type veth peer name zflood1 && "
                                          "ip link set zflood1 up && ip link set zflood0 up && "
                                          "ip addr add 10.77.0.1/24 dev zflood0") != 0) {
                run.failure = "cannot add an interface";
                break;
            }
            run.interface_written =
                round > 2 && wait_for_text(log_folder, before_interface,
                                           "New relevant interface zflood0", milliseconds(50));
        }
    }
    started->reset();
    return run;
}

// At most the burst and the rate's share of the time, each line preceded by at most one line
// of the count, and one line of the count for each look of the timer.
std::uintmax_t byte_bound(double seconds) {
    const double lines = kAvahiMessageRate.burst + kAvahiMessageRate.per_second * seconds + 1;
    const double looks = seconds / static_cast<double>(kLeftOutReportInterval.count()) + 1;
    return static_cast<std::uintmax_t>((2 * lines + looks) * kLongestLine);
}

void expect_bounded(const KindResult& kind, std::uintmax_t allowance) {
    SCOPED_TRACE(kind.what);
    const auto bound = byte_bound(kind.seconds) + allowance;
    EXPECT_LE(kind.log_bytes, bound) << kind.seconds << " s";
    EXPECT_LE(kind.stdout_bytes, bound) << kind.seconds << " s";
    std::printf("%-44s log %8ju bytes, standard output %8ju bytes, %.2f s\n", kind.what.c_str(),
                kind.log_bytes, kind.stdout_bytes, kind.seconds);
}

// The flood adds an interface: only in a network that holds nothing but loopback, never in the
// machine's own.
bool in_a_loopback_only_network() {
    auto* interfaces = if_nameindex();
    if (interfaces == nullptr) return false;
    bool only_loopback = true;
    for (auto* i = interfaces; i->if_index != 0; ++i) {
        only_loopback = only_loopback && std::string_view(i->if_name) == "lo";
    }
    if_freenameindex(interfaces);
    return only_loopback;
}

TEST(EmbeddedResponderFlood, PacketsOfAnyContentAddBoundedBytesAndQueriesAreStillAnswered) {
    ASSERT_TRUE(in_a_loopback_only_network()) << "run through scripts/in-private-network.sh";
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
        expect_bounded(kind, 0);
        EXPECT_EQ(kind.rounds_answered, kind.rounds) << kind.what;
    }
    expect_bounded(run.whole, 0);
    expect_bounded(run.interface_flood, kInterfaceLines * kLongestLine);
    // The timer looks once a second and waits for a second without a left-out message.
    ASSERT_TRUE(run.left_out_reported_after.has_value());
    EXPECT_LE(*run.left_out_reported_after, 4 * kLeftOutReportInterval.count());
    std::printf("left-out count written %.2f s after the flood\n", *run.left_out_reported_after);
    EXPECT_TRUE(run.answered_after);
    EXPECT_TRUE(run.conflict_written);
    EXPECT_TRUE(run.interface_written);
    EXPECT_EQ(run.warnings, std::vector<std::string>{});
    EXPECT_EQ(test_support::read_text_file(stdout_file), folder_text(log_folder));
}

}  // namespace
}  // namespace zemvari::mdns::avahi
