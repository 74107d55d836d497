// Connections are spread over the runtime's workers in turn, whether they arrive one after
// another or in bursts: the test counts the worker that made each one's handshake and the one
// that ran its handler.
#include "throwaway_tls.h"
#include "zemvari/net/connection_executors.h"
#include "zemvari/net/server.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zemvari::net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr int kOneAfterAnother = 40;
constexpr int kBursts = 5;
constexpr int kBurstSize = 8;

// Threads by the number of times each was seen, from any thread.
class ThreadTally {
  public:
    void note() {
        std::lock_guard lock(mutex_);
        ++seen_[std::this_thread::get_id()];
    }
    std::map<std::thread::id, int> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(seen_, {});
    }

  private:
    std::mutex mutex_;
    std::map<std::thread::id, int> seen_;
};

// Two single-threaded workers, as the daemon's runtime has them: the first one's context is the
// main one, that runs the server's acceptor and offers both workers to it.
class TwoWorkers {
  public:
    TwoWorkers() {
        std::vector<asio::any_io_executor> executors;
        for (auto& context : contexts_) executors.push_back(context.get_executor());
        asio::use_service<ConnectionExecutors>(contexts_[0]).assign(std::move(executors));
        for (std::size_t i = 0; i < contexts_.size(); ++i) {
            guards_.emplace_back(contexts_[i].get_executor());
            threads_.emplace_back([context = &contexts_[i]] { context->run(); });
        }
    }
    ~TwoWorkers() {
        guards_.clear();
        for (auto& thread : threads_) thread.join();
    }
    asio::io_context& main() { return contexts_[0]; }
    std::thread::id thread(std::size_t index) const { return threads_[index].get_id(); }

  private:
    std::array<asio::io_context, 2> contexts_{asio::io_context(1), asio::io_context(1)};
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
    std::vector<std::thread> threads_;
};

// One TCP connection of a client, then its handshake and a request it reads the whole answer of.
class Client {
  public:
    Client(asio::io_context& io, asio::ssl::context& tls, const tcp::endpoint& server)
        : stream_(io, tls) {
        stream_.next_layer().connect(server);
    }

    // The answer's status line.
    std::string request() {
        stream_.handshake(asio::ssl::stream_base::client);
        asio::write(stream_, asio::buffer(std::string_view(
                                 "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
        std::string answer;
        std::array<char, 4096> chunk{};
        boost::system::error_code ec;
        while (!ec) answer.append(chunk.data(), stream_.read_some(asio::buffer(chunk), ec));
        return answer.substr(0, answer.find("\r\n"));
    }

  private:
    asio::ssl::stream<tcp::socket> stream_;
};

TEST(ServerWorkers, ConnectionsOneAfterAnotherAndInBurstsAreSpreadOverBothWorkers) {
    auto tls = testing::throwaway_tls(::testing::TempDir());
    ASSERT_TRUE(tls) << tls.error();
    // Where each handshake began, told by OpenSSL itself.
    ThreadTally handshakes;
    static const int tally_index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    SSL_CTX* const server_tls = tls->context->native_handle();
    SSL_CTX_set_ex_data(server_tls, tally_index, &handshakes);
    SSL_CTX_set_info_callback(server_tls, [](const SSL* ssl, int where, int) {
        if ((where & SSL_CB_HANDSHAKE_START) == 0) return;
        static_cast<ThreadTally*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), tally_index))->note();
    });
    ThreadTally handlers;
    RequestHandler handler{[](std::string_view, std::string_view) { return false; },
                           [&handlers](HttpRequest) -> asio::awaitable<HttpReply> {
                               handlers.note();
                               co_return HttpResponse{};
                           }};

    TwoWorkers workers;
    auto handle = std::make_shared<ServerHandle>();
    auto served = asio::co_spawn(
        workers.main(), serve_tls(handle, {asio::ip::address_v4::loopback(), 0}, *tls, handler),
        asio::use_future);
    const auto address =
        asio::co_spawn(workers.main(), handle->listening(), asio::use_future).get();
    ASSERT_TRUE(address);

    asio::io_context client_io;
    asio::ssl::context client_tls(asio::ssl::context::tls_client);
    client_tls.set_verify_mode(asio::ssl::verify_none);

    // Each worker's share of the connections of one way of arriving, by handshake and by handler.
    auto expect_both_served = [&](const char* arrival, int connections) {
        for (auto [what, tally] :
             {std::pair{"handshakes", &handshakes}, std::pair{"handlers", &handlers}}) {
            auto seen = tally->take();
            for (std::size_t worker = 0; worker < 2; ++worker) {
                EXPECT_GE(seen[workers.thread(worker)] * 4, connections)
                    << arrival << ": " << what << " on worker " << worker << " of " << connections
                    << ", " << seen.size() << " threads seen";
                seen.erase(workers.thread(worker));
            }
            EXPECT_TRUE(seen.empty()) << arrival << ": " << what << " on another thread";
        }
    };

    for (int i = 0; i < kOneAfterAnother; ++i) {
        EXPECT_EQ(Client(client_io, client_tls, *address).request(), "HTTP/1.1 200 OK");
    }
    expect_both_served("one after another", kOneAfterAnother);

    for (int burst = 0; burst < kBursts; ++burst) {
        // Every connection of a burst waits in the listen queue before any handshake.
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < kBurstSize; ++i) {
            clients.push_back(std::make_unique<Client>(client_io, client_tls, *address));
        }
        for (auto& client : clients) EXPECT_EQ(client->request(), "HTTP/1.1 200 OK");
    }
    expect_both_served("in bursts", kBursts * kBurstSize);

    handle->stop();
    EXPECT_FALSE(served.get());
}

}  // namespace
}  // namespace zemvari::net
