// The route table, the 404/405/HEAD rules, which answers show a paired client, and the
// request-trace layer.

#include "zemvari/syncd/router.h"

#include "zemvari/syncd/json_body.h"
#include "zemvari/syncd/request_trace.h"
#include "zemvari/syncd/snapshot.h"

#include "zemvari/platform/log.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <fmt/format.h>

#include <chrono>

namespace zemvari::syncd {

namespace asio = boost::asio;
using platform::LogLevel;

namespace {

constexpr std::string_view kTraceTarget = "zemvari_syncd::http";

net::HttpResponse method_not_allowed(std::string allow) {
    net::HttpResponse response = bare_status(405);
    response.headers.push_back({"allow", std::move(allow)});
    return response;
}

// HEAD gets the GET route's status and headers without a body. In place, so that the coroutine
// frame holds no second answer (a bigger frame can miss the allocator's fast path).
void drop_body(net::HttpReply& reply) {
    if (auto* response = std::get_if<net::HttpResponse>(&reply)) {
        response->send_body = false;
    } else {
        std::get<net::StreamingResponse>(reply).produce = nullptr;
    }
}

asio::awaitable<net::HttpReply> answer_found(const SyncServerState& state, Route route,
                                             net::HttpRequest& request) {
    switch (route) {
        case Route::Health:
            co_return health_handler();
        case Route::Pair: {
            auto body = read_pair_request(request);
            if (!body) co_return std::move(body.error());
            auto response = co_await pair_handler(state, std::move(*body));
            co_return response;
        }
        case Route::PairWithPin: {
            auto body = read_pin_pair_request(request);
            if (!body) co_return std::move(body.error());
            auto response = co_await pair_with_pin_handler(state, request.peer, std::move(*body));
            co_return response;
        }
        case Route::RefreshPin: {
            auto response = co_await refresh_pin_handler(state, request.headers);
            co_return response;
        }
        case Route::Snapshot: {
            auto response = co_await snapshot_handler(state, request.headers);
            co_return response;
        }
        case Route::SnapshotSse: {
            auto reply = co_await snapshot_sse_handler(state, request.headers);
            co_return reply;
        }
    }
    co_return bare_status(404);
}

bool is_cancellation(const boost::system::system_error& error) {
    return error.code() == asio::error::operation_aborted;
}

// The route's answer; a handler's failure other than cancellation answers 500.
asio::awaitable<net::HttpReply> answer_or_500(const SyncServerState& state,
                                              net::HttpRequest request) {
    try {
        auto reply = co_await route_request(state, std::move(request));
        co_return reply;
    } catch (const boost::system::system_error& error) {
        if (is_cancellation(error)) throw;
    } catch (const std::exception&) {
    }
    co_return bare_status(500);
}

// The router's state and the trace budgets of its peers.
struct TracedRouter {
    SyncServerState state;
    TraceBudget budget;

    explicit TracedRouter(SyncServerState router_state) : state(std::move(router_state)) {}
    TracedRouter(const TracedRouter&) = delete;
    TracedRouter& operator=(const TracedRouter&) = delete;
    ~TracedRouter() { report_left_out(budget.take_all()); }

    static void report_left_out(const std::vector<TraceBudget::LeftOut>& reports) {
        for (const auto& left_out : reports) {
            platform::log_record(LogLevel::Debug, kTraceTarget, left_out_line(left_out));
        }
    }
};

// The request-trace layer: a debug record when the request arrives and when its answer is
// ready, an error record for a 5xx answer. It changes no answer. Each peer address has a budget
// of traced requests.
asio::awaitable<net::HttpReply> traced(std::shared_ptr<TracedRouter> router,
                                       net::HttpRequest request) {
    const auto started = std::chrono::steady_clock::now();
    auto decision = router->budget.admit(request.peer, started);
    TracedRouter::report_left_out(decision.left_out);
    if (!decision.trace) {
        auto reply = co_await answer_or_500(router->state, std::move(request));
        co_return reply;
    }
    const std::string span =
        fmt::format("request{{method={} uri={} version={}}}", traced_text(request.method),
                    traced_text(request.target), net::version_text(request.version));
    platform::log_record(LogLevel::Debug, kTraceTarget,
                         fmt::format("{}: started processing request", span));
    auto reply = co_await answer_or_500(router->state, std::move(request));
    const auto status = net::reply_status(reply);
    const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count();
    platform::log_record(LogLevel::Debug, kTraceTarget,
                         fmt::format("{}: finished processing request latency={} ms status={}",
                                     span, latency, status));
    if (status >= 500 && status <= 599) {
        platform::log_record(
            LogLevel::Error, kTraceTarget,
            fmt::format("{}: response failed classification=Status code: {} latency={} ms", span,
                        status, latency));
    }
    co_return reply;
}

// Whether an answer shows that its request came from a paired client: a session route that
// did not answer 401 found its token valid, a pairing that succeeded proved the secret or PIN.
bool proves_paired_client(Route route, unsigned status) {
    switch (route) {
        case Route::Health:
            return false;
        case Route::Pair:
        case Route::PairWithPin:
            return status == 200;
        case Route::RefreshPin:
        case Route::Snapshot:
        case Route::SnapshotSse:
            return status != 401;
    }
    return false;
}

}  // namespace

RouteMatch match_route(std::string_view method, std::string_view target) {
    const auto path = net::target_path(target);
    RouteMatch match;
    for (const auto& entry : kRouteTable) {
        if (entry.path != path) continue;
        const bool get_route = entry.method == "GET";
        if (method == entry.method || (get_route && method == "HEAD")) {
            return RouteMatch{RouteMatch::Kind::Found, entry.route, method == "HEAD", {}};
        }
        match.kind = RouteMatch::Kind::MethodNotAllowed;
        match.allow = get_route ? "GET,HEAD" : std::string(entry.method);
    }
    return match;
}

asio::awaitable<net::HttpReply> route_request(const SyncServerState& state,
                                              net::HttpRequest request) {
    const auto match = match_route(request.method, request.target);
    switch (match.kind) {
        case RouteMatch::Kind::NotFound:
            co_return bare_status(404);
        case RouteMatch::Kind::MethodNotAllowed:
            co_return method_not_allowed(match.allow);
        case RouteMatch::Kind::Found:
            break;
    }
    auto reply = co_await answer_found(state, match.route, request);
    if (proves_paired_client(match.route, net::reply_status(reply))) net::mark_reply_trusted(reply);
    if (match.head) drop_body(reply);
    co_return reply;
}

bool route_reads_body(std::string_view method, std::string_view target) {
    const auto match = match_route(method, target);
    return match.kind == RouteMatch::Kind::Found &&
           (match.route == Route::Pair || match.route == Route::PairWithPin);
}

net::RequestHandler build_router(SyncServerState state) {
    auto shared = std::make_shared<TracedRouter>(std::move(state));
    return net::RequestHandler{
        .reads_body = route_reads_body,
        .respond = [shared](net::HttpRequest request) -> asio::awaitable<net::HttpReply> {
            // Nothing of the trace runs while the log takes no debug records. The state
            // outlives the answer: the transport holds this handler until it is awaited.
            if (!platform::log_enabled(LogLevel::Debug)) {
                return answer_or_500(shared->state, std::move(request));
            }
            return traced(shared, std::move(request));
        },
    };
}

}  // namespace zemvari::syncd
