/*
 * Runs a one-thread HTTP server on a loopback port, so that tests can point a client at dsn() and
 * inspect what it sent. The serving thread takes one connection at a time: it reads a request,
 * records it under the mutex, wakes wait_for_requests() and then answers as the mode asks. Both of
 * its loops poll in short steps and check stopping_ between them, which lets the destructor join
 * it.
 */
#include "loopback_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace zemvari::platform::testing {
namespace {

constexpr int kPollMs = 50;
constexpr int kMaxIdlePolls = 100;  // a silent connection is given up after five seconds

// The leading line break keeps a header such as X-Content-Length from matching. Lowercasing keeps
// the offsets, so for "POST / HTTP/1.1\r\nContent-Length: 12" the match is at 15 and the number is
// read from 15 + 17 = 32. No such header counts as an empty body.
std::size_t content_length(const std::string& head) {
    std::string lower;
    for (char c : head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return std::strtoul(head.c_str() + at + 17, nullptr, 10);
}

bool readable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, kPollMs) > 0;
}

}  // namespace

LoopbackReceiver::LoopbackReceiver(Mode mode) : mode_(mode) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the kernel picks a free one and getsockname() reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

LoopbackReceiver::~LoopbackReceiver() {
    stopping_ = true;
    // Join first: the thread still uses the listener and stalled_ until it ends.
    thread_.join();
    for (int connection : stalled_) ::close(connection);
    ::close(listener_);
}

std::string LoopbackReceiver::dsn() const {
    return "http://" + std::string(kPublicKey) + "@127.0.0.1:" + std::to_string(port_) + "/42";
}

std::vector<ReceivedRequest> LoopbackReceiver::wait_for_requests(
    std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // On a timeout the copy returned holds fewer than `count` requests.
    received_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
    return requests_;
}

void LoopbackReceiver::serve() {
    while (!stopping_) {
        if (!readable(listener_)) continue;
        int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) handle(connection);
    }
}

void LoopbackReceiver::handle(int connection) {
    std::string data;
    std::size_t head_end = std::string::npos;
    for (int idle = 0; idle < kMaxIdlePolls && !stopping_;) {
        // With the head ending at 100 and a content length of 20, the request is complete at 124
        // bytes.
        if (head_end != std::string::npos &&
            data.size() >= head_end + 4 + content_length(data.substr(0, head_end))) {
            break;
        }
        if (!readable(connection)) {
            ++idle;
            continue;
        }
        char buffer[4096];
        ssize_t got = ::read(connection, buffer, sizeof(buffer));
        if (got <= 0) break;
        data.append(buffer, static_cast<std::size_t>(got));
        head_end = data.find("\r\n\r\n");
    }
    if (head_end != std::string::npos) {
        // Recorded before the answer is sent, so a client that has its answer can already find its
        // request here.
        std::lock_guard lock(mutex_);
        requests_.push_back({data.substr(0, head_end), data.substr(head_end + 4)});
        received_.notify_all();
    }
    if (mode_ == Mode::Stall) {
        // Kept open until the destructor, as closing it would end the client's wait.
        stalled_.push_back(connection);
        return;
    }
    static constexpr std::string_view kAnswer =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
        "Connection: close\r\n\r\n{}";
    static constexpr std::string_view kRateLimited =
        "HTTP/1.1 429 Too Many Requests\r\nRetry-After: 1\r\nContent-Length: 0\r\n"
        "Connection: close\r\n\r\n";
    static constexpr std::string_view kTooLarge =
        "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    std::string_view answer = kAnswer;
    if (mode_ == Mode::Refuse) answer = kTooLarge;
    if (mode_ == Mode::RateLimitFirst && !rate_limited_once_) {
        answer = kRateLimited;
        rate_limited_once_ = true;
    }
    (void)!::write(connection, answer.data(), answer.size());
    ::close(connection);
}

nlohmann::json envelope_event(const std::string& envelope) {
    std::size_t first = envelope.find('\n');
    std::size_t second = envelope.find('\n', first + 1);
    // Without a newline after the third line this is npos, and substr() then takes the rest of the
    // text.
    std::size_t third = envelope.find('\n', second + 1);
    return nlohmann::json::parse(envelope.substr(second + 1, third - second - 1));
}

}  // namespace zemvari::platform::testing
