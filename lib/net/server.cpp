#include "zemvari/net/server.h"

#include "connection_deadline.h"
#include "recently_trusted_peers.h"
#include "transport_session.h"
#include "zemvari/async/async_latch.h"
#include "zemvari/net/connection_executors.h"
#include "zemvari/platform/close_on_exec.h"
#include "zemvari/platform/process_start.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <openssl/ssl.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace zemvari::net {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
// After a failed accept (for example when the process is out of file descriptors).
constexpr std::chrono::milliseconds kAcceptRetryDelay{100};
// Connections taken from the listen queue each time the acceptor wakes: its wake-up waits for a
// turn of a worker that also runs sessions, so a flood's queued connections must not cost a turn
// each; the bound keeps a stream of connects from holding the worker for long.
constexpr int kAcceptsPerWakeUp = 512;
// Answered bytes a connection may hold that its peer has not taken yet (TCP_NOTSENT_LOWAT):
// past it writes wait, and a session that waits on a write reads no further request, so a
// client that sends and never reads stops costing work (16 KiB, as HTTP/2 servers set it).
constexpr int kMaxUnsentBytes = 16 * 1024;
// How long an address whose connection had a trusted reply keeps its new connections from being
// the first to make room, and how many such addresses are remembered (one per paired phone).
constexpr std::chrono::minutes kTrustedPeerMemory{10};
constexpr std::size_t kRememberedTrustedPeers = 64;

}  // namespace

struct ServerHandle::State {
    async::AsyncLatch<std::optional<tcp::endpoint>> report;
    std::mutex mutex;
    std::function<void()> stopper;
    bool stopped = false;
};

ServerHandle::ServerHandle() : state_(std::make_shared<State>()) {}
ServerHandle::~ServerHandle() = default;

asio::awaitable<std::optional<tcp::endpoint>> ServerHandle::listening() {
    auto state = state_;
    auto address = co_await state->report.wait();
    co_return address;
}

void ServerHandle::report(std::optional<tcp::endpoint> address) {
    state_->report.set(address);
}

void ServerHandle::attach(std::function<void()> stopper) {
    std::unique_lock lock(state_->mutex);
    if (state_->stopped) {
        lock.unlock();
        stopper();
        return;
    }
    state_->stopper = std::move(stopper);
}

void ServerHandle::stop() {
    std::function<void()> stopper;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopped) return;
        state_->stopped = true;
        stopper = std::move(state_->stopper);
    }
    if (stopper) stopper();
}

namespace {

class ServerCore;

// One accepted TCP connection: the TLS handshake under its time-out, the choice of transport,
// then the transport's session until it ends.
class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(std::uint64_t arrival, tcp::socket socket, asio::ip::address peer,
               asio::ssl::context& tls, const RequestHandler& handler, const ServerOptions& options)
        : arrival_(arrival),
          stream_(std::in_place, std::move(socket), tls.native_handle()),
          peer_(peer),
          handler_(handler),
          handshake_timeout_(options.handshake_timeout),
          timeouts_(options.timeouts),
          deadline_(stream_->get_executor(), [this] { close_stream(); }) {}

    asio::any_io_executor executor() { return stream_executor_; }
    const asio::ip::address& peer() const { return peer_; }
    // Its place in the order of accepted connections.
    std::uint64_t arrival() const { return arrival_; }
    // True once a reply on it was marked trusted.
    bool trusted() const { return trusted_.load(std::memory_order_relaxed); }

    asio::awaitable<void> run() {
        if (!stream_->ready()) co_return;
        if (!co_await handshake()) co_return;
        auto protocol = negotiated_protocol();
        std::string initial_bytes;
        if (protocol.empty()) {
            // No ALPN: an HTTP/2 client with prior knowledge starts with the connection preface.
            protocol = co_await sniff_protocol(initial_bytes);
            if (protocol.empty()) co_return;
        }
        if (stopped_) co_return;
        auto on_trusted = [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->trusted_.store(true, std::memory_order_relaxed);
        };
        session_ = protocol == "h2"
                       ? make_http2_session(std::move(*stream_), handler_, peer_,
                                            std::move(initial_bytes), timeouts_, on_trusted)
                       : make_http1_session(std::move(*stream_), handler_, peer_,
                                            std::move(initial_bytes), timeouts_, on_trusted);
        stream_.reset();
        co_await session_->run();
    }

    // Thread-safe; closes the connection at once unless a reply on it was marked trusted since
    // it was chosen (the mark is set on its executor), and then calls kept there.
    void evict(std::function<void()> kept) {
        asio::post(executor(), [self = shared_from_this(), kept = std::move(kept)] {
            if (self->trusted()) {
                kept();
                return;
            }
            self->stop_here();
        });
    }

    // Thread-safe; closes the connection at once.
    void stop() {
        asio::post(executor(), [self = shared_from_this()] { self->stop_here(); });
    }

  private:
    void stop_here() {
        stopped_ = true;
        if (session_) {
            session_->stop();
        } else {
            close_stream();
        }
    }

    void close_stream() {
        if (!stream_) return;
        error_code ignored;
        stream_->socket().close(ignored);
    }

    asio::awaitable<bool> handshake() {
        deadline_.expire_after(handshake_timeout_);
        auto [ec, n] = co_await stream_->async_handshake(asio::as_tuple(asio::use_awaitable));
        deadline_.clear();
        if (ec || stopped_) {
            close_stream();
            co_return false;
        }
        co_return true;
    }

    std::string negotiated_protocol() {
        const unsigned char* name = nullptr;
        unsigned int length = 0;
        SSL_get0_alpn_selected(stream_->native_handle(), &name, &length);
        if (name == nullptr) return {};
        return std::string(reinterpret_cast<const char*>(name), length);
    }

    // The first bytes of a client without ALPN, under the idle time-out: no request has begun.
    asio::awaitable<std::string> sniff_protocol(std::string& received) {
        std::array<char, 64> chunk{};
        deadline_.expire_after(timeouts_.idle);
        while (received.size() < kHttp2Preface.size() && kHttp2Preface.starts_with(received)) {
            auto [ec, n] = co_await stream_->async_read_some(asio::buffer(chunk),
                                                             asio::as_tuple(asio::use_awaitable));
            if (ec) {
                deadline_.clear();
                close_stream();
                co_return "";
            }
            received.append(chunk.data(), n);
        }
        deadline_.clear();
        co_return received.starts_with(kHttp2Preface) ? "h2" : "http/1.1";
    }

    std::uint64_t arrival_;
    std::optional<TlsStream> stream_;
    asio::any_io_executor stream_executor_ = stream_->get_executor();
    asio::ip::address peer_;
    RequestHandler handler_;
    std::chrono::milliseconds handshake_timeout_;
    ConnectionTimeouts timeouts_;
    ConnectionDeadline deadline_;
    std::shared_ptr<TransportSession> session_;
    bool stopped_ = false;
    std::atomic<bool> trusted_{false};
};

// Raises the soft descriptor limit to the hard one (for this process: the programs it starts
// keep the one it started with) and gives how many connections fit below it, leaving
// kReservedDescriptors to the rest of the process.
std::size_t connections_within_descriptor_limit(std::size_t wanted) {
    const std::optional<rlim_t> limit = platform::raise_descriptor_limit();
    if (!limit || *limit == RLIM_INFINITY) return wanted;
    const auto available = static_cast<std::size_t>(*limit);
    if (available <= kReservedDescriptors) return 1;
    return std::min(wanted, available - kReservedDescriptors);
}

// The listener and the set of open connections of one server.
class ServerCore : public std::enable_shared_from_this<ServerCore> {
  public:
    ServerCore(asio::any_io_executor executor, TlsServerConfig tls, RequestHandler handler,
               ServerOptions options)
        : strand_(asio::make_strand(executor)),
          acceptor_(strand_),
          all_closed_(strand_, asio::steady_timer::time_point::max()),
          tls_(std::move(tls)),
          handler_(std::move(handler)),
          options_(options),
          max_connections_(connections_within_descriptor_limit(options.max_connections)) {}

    error_code bind(const tcp::endpoint& address) {
        error_code ec;
        acceptor_.open(address.protocol(), ec);
        if (!ec) ec = platform::set_close_on_exec(acceptor_.native_handle());
        if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) acceptor_.bind(address, ec);
        if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        // Accepting drains the queue without blocking, and a connection reset while it waited
        // is reported rather than waited past.
        if (!ec) acceptor_.non_blocking(true, ec);
        if (!ec) acceptor_.set_option(tcp::acceptor::enable_connection_aborted(true), ec);
        if (ec) {
            error_code ignored;
            acceptor_.close(ignored);
        }
        return ec;
    }

    asio::strand<asio::any_io_executor> strand() const { return strand_; }

    tcp::endpoint local_endpoint() {
        error_code ignored;
        return acceptor_.local_endpoint(ignored);
    }

    std::function<void()> stopper() {
        return [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                asio::post(self->strand_, [self] { self->stop_on_strand(); });
            }
        };
    }

    asio::awaitable<void> accept_until_stopped() {
        while (!stopping_) {
            auto [ec] = co_await acceptor_.async_wait(tcp::acceptor::wait_read,
                                                      asio::as_tuple(asio::use_awaitable));
            if (stopping_ || ec == asio::error::operation_aborted) break;
            if (!ec) ec = accept_ready();
            if (ec) {
                asio::steady_timer pause(strand_, kAcceptRetryDelay);
                co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            }
        }
        co_await wait_all_closed();
    }

  private:
    // Takes what the listen queue holds, up to kAcceptsPerWakeUp; the error of a failed accept.
    // Sockets are accepted on the acceptor's own context and handed to a worker once let in, so
    // that only the connections served take a worker's turn.
    error_code accept_ready() {
        for (int taken = 0; taken < kAcceptsPerWakeUp; ++taken) {
            tcp::socket socket(strand_.get_inner_executor());
            tcp::endpoint remote;
            error_code ec;
            acceptor_.accept(socket, remote, ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again) return {};
            // Gone before it was taken; the next one may be fine.
            if (ec == asio::error::connection_aborted || ec.value() == EPROTO) continue;
            if (ec) return ec;
            start_connection(std::move(socket), remote);
        }
        return {};
    }

    // A worker of the runtime in turn when it offers them, else a strand of the server's context.
    asio::any_io_executor connection_executor() {
        auto& context = asio::query(strand_.get_inner_executor(), asio::execution::context);
        if (auto worker = asio::use_service<ConnectionExecutors>(context).next()) return *worker;
        return asio::make_strand(strand_.get_inner_executor());
    }

    void start_connection(tcp::socket accepted, const tcp::endpoint& remote) {
        if (platform::set_close_on_exec(accepted.native_handle())) return;
        const auto peer = remote.address();
        std::uint64_t arrival = 0;
        {
            // Over a cap the connection is closed at once, before any TLS work; at the total
            // cap it takes the place of a connection not known to be trusted.
            std::lock_guard lock(mutex_);
            auto& of_peer = connections_per_address_[peer];
            const bool room = of_peer < options_.max_connections_per_address &&
                              (connections_.size() - evicting_.size() < max_connections_ ||
                               evict_oldest_untrusted());
            if (!room) {
                if (of_peer == 0) connections_per_address_.erase(peer);
                return;
            }
            ++of_peer;
            arrival = next_arrival_++;
        }
        error_code ignored;
        accepted.set_option(tcp::no_delay(true), ignored);
        const int unsent = kMaxUnsentBytes;
        ::setsockopt(accepted.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent,
                     sizeof unsent);
        auto socket = on_worker(std::move(accepted), remote.protocol());
        if (!socket) {
            std::lock_guard lock(mutex_);
            release_address_place(peer);
            return;
        }
        auto connection = std::make_shared<Connection>(arrival, std::move(*socket), peer,
                                                       *tls_.context, handler_, options_);
        {
            std::lock_guard lock(mutex_);
            connections_.emplace(arrival, connection);
        }
        // Started from the worker's queue: co_spawn would begin the handshake at once, in the
        // acceptor's turn, when the worker is the acceptor's own.
        asio::post(connection->executor(), [self = shared_from_this(), connection] {
            asio::co_spawn(connection->executor(), run_connection(self, connection),
                           asio::detached);
        });
    }

    // The accepted socket moved to the next worker's context; nothing when that fails (the
    // socket is then closed).
    std::optional<tcp::socket> on_worker(tcp::socket accepted, const tcp& protocol) {
        error_code ec;
        const auto descriptor = accepted.release(ec);
        if (ec) return std::nullopt;
        tcp::socket socket(connection_executor());
        socket.assign(protocol, descriptor, ec);
        if (ec) {
            ::close(descriptor);
            return std::nullopt;
        }
        return socket;
    }

    static asio::awaitable<void> run_connection(std::shared_ptr<ServerCore> self,
                                                std::shared_ptr<Connection> connection) {
        try {
            co_await connection->run();
        } catch (const std::exception&) {
            // A transport fault ends this connection only.
        }
        self->forget(connection);
    }

    // Under mutex_. Of the connections that have had no trusted reply, closes the oldest one of
    // the address that holds the most of those, so that a host opening many cannot push out a
    // phone's new one; the connections a phone keeps after a trusted reply count for nothing
    // here. Addresses holding such a connection, or that had one lately, come last: hosts with
    // one connection each then make room for each other, however slow a phone's handshake.
    // False when every connection has had a trusted reply.
    bool evict_oldest_untrusted() {
        struct Candidates {
            std::size_t count = 0;
            std::shared_ptr<Connection> oldest;
            bool trusted_peer = false;
        };
        std::map<asio::ip::address, Candidates> by_peer;
        for (const auto& [arrival, connection] : connections_) {
            auto& of_peer = by_peer[connection->peer()];
            if (connection->trusted()) {
                of_peer.trusted_peer = true;
                continue;
            }
            if (evicting_.contains(arrival)) continue;
            // In arrival order, an address's first candidate is its oldest.
            if (of_peer.count++ == 0) of_peer.oldest = connection;
        }
        // Untrusted addresses first, then the one holding the most, then the one whose oldest
        // came first.
        const auto goes_first = [](const Candidates& one, const Candidates& other) {
            if (one.trusted_peer != other.trusted_peer) return other.trusted_peer;
            if (one.count != other.count) return one.count > other.count;
            return one.oldest->arrival() < other.oldest->arrival();
        };
        const auto now = RecentlyTrustedPeers::Clock::now();
        Candidates* chosen = nullptr;
        for (auto& [peer, candidates] : by_peer) {
            if (candidates.count == 0) continue;
            candidates.trusted_peer =
                candidates.trusted_peer || recently_trusted_.contains(peer, now);
            if (!chosen || goes_first(candidates, *chosen)) chosen = &candidates;
        }
        if (!chosen) return false;
        const std::uint64_t arrival = chosen->oldest->arrival();
        evicting_.insert(arrival);
        // One that had a trusted reply meanwhile stays and counts again; the total is then one
        // over the cap until a connection ends.
        chosen->oldest->evict([weak = weak_from_this(), arrival] {
            if (auto self = weak.lock()) {
                std::lock_guard lock(self->mutex_);
                self->evicting_.erase(arrival);
            }
        });
        return true;
    }

    // Under mutex_.
    void release_address_place(const asio::ip::address& peer) {
        if (const auto found = connections_per_address_.find(peer);
            found != connections_per_address_.end() && --found->second == 0) {
            connections_per_address_.erase(found);
        }
    }

    void forget(const std::shared_ptr<Connection>& connection) {
        std::lock_guard lock(mutex_);
        if (connection->trusted()) {
            recently_trusted_.remember(connection->peer(), RecentlyTrustedPeers::Clock::now());
        }
        connections_.erase(connection->arrival());
        evicting_.erase(connection->arrival());
        release_address_place(connection->peer());
        if (connections_.empty() && stopping_flag_) {
            asio::post(strand_, [self = shared_from_this()] { self->all_closed_.cancel(); });
        }
    }

    void stop_on_strand() {
        stopping_ = true;
        error_code ignored;
        acceptor_.close(ignored);
        std::vector<std::shared_ptr<Connection>> open;
        {
            std::lock_guard lock(mutex_);
            stopping_flag_ = true;
            for (const auto& [arrival, connection] : connections_) open.push_back(connection);
        }
        for (const auto& connection : open) connection->stop();
    }

    asio::awaitable<void> wait_all_closed() {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (connections_.empty()) co_return;
            }
            all_closed_.expires_at(asio::steady_timer::time_point::max());
            co_await all_closed_.async_wait(asio::as_tuple(asio::use_awaitable));
        }
    }

    asio::strand<asio::any_io_executor> strand_;
    tcp::acceptor acceptor_;
    asio::steady_timer all_closed_;
    TlsServerConfig tls_;
    RequestHandler handler_;
    ServerOptions options_;
    std::size_t max_connections_;
    bool stopping_ = false;  // on the strand

    std::mutex mutex_;
    std::map<std::uint64_t, std::shared_ptr<Connection>> connections_;  // by arrival, oldest first
    std::map<asio::ip::address, std::size_t> connections_per_address_;
    std::uint64_t next_arrival_ = 0;
    // Connections closed to make room, until they have ended; they no longer count.
    std::set<std::uint64_t> evicting_;
    RecentlyTrustedPeers recently_trusted_{kTrustedPeerMemory, kRememberedTrustedPeers};
    bool stopping_flag_ = false;  // under mutex_
};

}  // namespace

asio::awaitable<error_code> serve_tls(std::shared_ptr<ServerHandle> handle, tcp::endpoint address,
                                      TlsServerConfig tls, RequestHandler handler,
                                      ServerOptions options) {
    auto executor = co_await asio::this_coro::executor;
    auto core = std::make_shared<ServerCore>(executor, std::move(tls), std::move(handler), options);
    if (const auto ec = core->bind(address)) {
        handle->report(std::nullopt);
        co_return ec;
    }
    handle->report(core->local_endpoint());
    handle->attach(core->stopper());
    // The acceptor and the connection set live on the core's strand.
    co_await asio::co_spawn(core->strand(), core->accept_until_stopped(), asio::use_awaitable);
    co_return error_code{};
}

}  // namespace zemvari::net
