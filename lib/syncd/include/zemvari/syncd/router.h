#pragma once
// The daemon's router: six routes behind one RequestHandler, wrapped in the request-trace layer.
// It is a pure function of the request and the state, served alike by both HTTP transports.

#include "zemvari/net/http_message.h"
#include "zemvari/syncd/router_state.h"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace zemvari::syncd {

enum class Route { Health, Pair, PairWithPin, RefreshPin, Snapshot, SnapshotSse };

struct RouteEntry {
    std::string_view method;
    std::string_view path;
    Route route;
};

// In registration order.
inline constexpr std::array<RouteEntry, 6> kRouteTable{{
    {"GET", "/v1/health", Route::Health},
    {"POST", "/v1/pair", Route::Pair},
    {"POST", "/v1/pair_with_pin", Route::PairWithPin},
    {"POST", "/v1/refresh_pin", Route::RefreshPin},
    {"GET", "/v1/snapshot", Route::Snapshot},
    {"GET", "/v1/snapshot/sse", Route::SnapshotSse},
}};

struct RouteMatch {
    enum class Kind { Found, NotFound, MethodNotAllowed };
    Kind kind = Kind::NotFound;
    Route route = Route::Health;
    bool head = false;  // a HEAD request answered by a GET route
    std::string allow;  // the methods of the path, for 405
};

// Paths match exactly; the query plays no part; GET routes also answer HEAD.
RouteMatch match_route(std::string_view method, std::string_view target);

// Whether a request's route reads its body: only the two pairing routes do.
bool route_reads_body(std::string_view method, std::string_view target);

// The router served by the daemon: route_request behind the request-trace layer, which writes
// debug records (and an error record for a 5xx answer) to the process's log within the bounds
// of request_trace.h.
net::RequestHandler build_router(SyncServerState state);

// One request through the route table, without tracing. An answer that shows a paired client
// (a session route that found the token valid, a successful pairing) is marked trusted, so that
// the server keeps its connection at the connection cap.
boost::asio::awaitable<net::HttpReply> route_request(const SyncServerState& state,
                                                     net::HttpRequest request);

// The bearer check of the session routes: the first Authorization header against the session
// store, whose lock is released before this returns. The state must outlive the wait.
boost::asio::awaitable<BearerCheck> authorize_session(const SyncServerState& state,
                                                      const net::HttpHeaders& headers);

// The handlers of the pairing routes.
net::HttpResponse health_handler();
boost::asio::awaitable<net::HttpResponse> pair_handler(const SyncServerState& state,
                                                       PairRequest request);
boost::asio::awaitable<net::HttpResponse> pair_with_pin_handler(const SyncServerState& state,
                                                                boost::asio::ip::address peer,
                                                                PinPairRequest request);
boost::asio::awaitable<net::HttpResponse> refresh_pin_handler(const SyncServerState& state,
                                                              const net::HttpHeaders& headers);

// The JSON bodies of routes 2 and 3 read by the strict reader, or the refusal to answer.
std::expected<PairRequest, net::HttpResponse> read_pair_request(const net::HttpRequest& request);
std::expected<PinPairRequest, net::HttpResponse> read_pin_pair_request(
    const net::HttpRequest& request);

// The compact JSON bodies of the pairing answers.
std::string pair_response_json(const PairResponse& response);
std::string pin_info_json(const PinInfo& pin);

}  // namespace zemvari::syncd
