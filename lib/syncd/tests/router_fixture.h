/*
 * Runs router requests one at a time, from call to finished reply. request() or json_post() builds
 * the request, RouterFixture::handle() passes it with the fixture's state to route_request, and
 * run_coroutine() drives that to its end. The state lasts as long as the fixture, so sessions, a
 * replaced PIN and counted PIN attempts carry over from one request to the next.
 */
#pragma once
// A router state in a temporary folder with a clock the test sets, and a way to run the router's
// coroutines to completion on the test's own thread.

#include "temp_folder.h"
#include "zemvari/syncd/router.h"
#include "zemvari/syncd/tokens.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace zemvari::syncd::testing {

template <typename T>
T run_coroutine(boost::asio::awaitable<T> task) {
    // A fresh context per call: run() returns once the task has finished, and get() rethrows what
    // it threw.
    boost::asio::io_context io;
    auto result = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    io.run();
    return result.get();
}

struct RouterFixture {
    TempFolder folder;
    // Shared with state.clock, so a value written here is what the router reads next. An empty
    // optional stands for a failing clock.
    std::shared_ptr<std::optional<std::uint64_t>> now =
        std::make_shared<std::optional<std::uint64_t>>(1'000'000);
    SyncServerState state;

    RouterFixture() {
        state.config =
            derive_daemon_config(folder / "syncd", folder / "state.json", "zemvari-t", 7642);
        state.shared_secret = text::Bytes(32, 0x5a);
        state.session_file = std::make_shared<SessionFile>(folder / "syncd" / "sessions.json");
        state.pin_info =
            std::make_shared<PinRecord>(PinInfo{"123456", 1'000'000, 300});
        state.session_store = std::make_shared<async::AsyncRwLock<SessionStore>>();
        state.pin_attempts = std::make_shared<async::AsyncMutex<PinAttemptMap>>();
        state.clock = [now = now] { return *now; };
    }

    // A session token this state accepts.
    std::string token(std::string_view client = "device") const {
        // Needs a clock that holds a value, as the time goes into the token.
        return make_session_token(state.shared_secret, client, **now);
    }

    net::HttpReply handle(net::HttpRequest request) {
        return run_coroutine(route_request(state, std::move(request)));
    }

    // For plain answers only: std::get throws on a StreamingResponse, for which tests use
    // handle().
    net::HttpResponse respond(net::HttpRequest request) {
        auto reply = handle(std::move(request));
        return std::get<net::HttpResponse>(std::move(reply));
    }
};

inline net::HttpRequest request(
    std::string method, std::string target, net::HttpHeaders headers = {}, std::string body = {},
    boost::asio::ip::address peer = boost::asio::ip::make_address("10.0.0.7")) {
    net::HttpRequest made;
    made.method = std::move(method);
    made.target = std::move(target);
    made.headers = std::move(headers);
    made.body.bytes = std::move(body);
    made.peer = peer;
    return made;
}

inline net::HttpRequest json_post(
    std::string target, std::string body,
    boost::asio::ip::address peer = boost::asio::ip::make_address("10.0.0.7")) {
    return request("POST", std::move(target), {{"Content-Type", "application/json"}},
                   std::move(body), peer);
}

}  // namespace zemvari::syncd::testing
