/*
 * Trades an OAuth authorization code for tokens with one HTTPS POST. The awaitable entry point
 * hands the work to a blocking pool, where the request is driven through curl's multi interface so
 * that a stop can interrupt the wait. While the response arrives, two callbacks record its status
 * and body in a shared Transfer and may cut it short. The outcome is then judged in a fixed order:
 * stopped, refused by status, broken transfer, unreadable JSON.
 */
#include "zemvari/signin/token_exchange.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <optional>
#include <stop_token>

#include "zemvari/async/blocking_pool.h"
#include "zemvari/json/reader.h"
#include "zemvari/signin/chatgpt_oauth.h"
#include "zemvari/signin/form_encoding.h"

namespace zemvari::signin {

// Only the access token is marked required, so an answer without it fails the read.
constexpr auto json_schema(json::SchemaOf<TokenResponse>) {
    using json::field;
    return json::record<TokenResponse>(
        "TokenResponse", field<&TokenResponse::access_token>("access_token", json::required),
        field<&TokenResponse::refresh_token>("refresh_token"),
        field<&TokenResponse::id_token>("id_token"));
}

namespace {

// A token answer is a few kilobytes; a larger body is not a token response.
constexpr std::size_t kMaxBodyBytes = 1 << 20;
constexpr std::string_view kInvalidJson =
    "OAuth code exchange failed: invalid JSON from token endpoint";
constexpr std::string_view kStopped = "OAuth code exchange failed: the app is quitting";
// The longest single wait of curl's loop; a stop wakes it at once, and curl's own timers (the
// request's limit) shorten it.
constexpr int kLongestPollMs = 1000;

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// The easy handle in a multi handle of its own for the transfer, taken out again afterwards.
class AddedToMulti {
  public:
    AddedToMulti(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
        added_ = curl_multi_add_handle(multi_, easy_) == CURLM_OK;
    }
    ~AddedToMulti() {
        if (added_) curl_multi_remove_handle(multi_, easy_);
    }
    AddedToMulti(const AddedToMulti&) = delete;
    AddedToMulti& operator=(const AddedToMulti&) = delete;
    bool added() const { return added_; }

  private:
    CURLM* multi_;
    CURL* easy_;
    bool added_;
};

// Runs the transfer to its end, or until a stop is requested: the stop wakes curl's wait, so it
// ends the transfer at once. Nothing is returned once stopped.
std::optional<CURLcode> perform_until_stopped(CURL* easy, std::stop_token stop) {
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi) return CURLE_OUT_OF_MEMORY;
    // The order of these locals matters, as they are destroyed in reverse: the stop callback goes
    // first, waiting out a call in progress, then the easy handle leaves the multi handle, which
    // is freed last. Otherwise a late stop could wake a freed handle.
    AddedToMulti added(multi.get(), easy);
    if (!added.added()) return CURLE_FAILED_INIT;
    // A stop that comes between the loop's check and the poll is not lost: curl remembers the
    // wakeup and the next poll returns at once. If the stop came earlier, the callback runs right
    // here and the loop is not entered.
    std::stop_callback wake(stop, [waiting = multi.get()] { curl_multi_wakeup(waiting); });
    while (!stop.stop_requested()) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) return CURLE_FAILED_INIT;
        // The result now waits in the message queue; with a single easy handle, the first DONE
        // message is its own. A transfer that finishes in this round gives its result even if a
        // stop has just been requested.
        if (running == 0) {
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
                if (message->msg == CURLMSG_DONE) return message->data.result;
            }
            return CURLE_FAILED_INIT;
        }
        if (curl_multi_poll(multi.get(), nullptr, 0, kLongestPollMs, nullptr) != CURLM_OK) {
            return CURLE_FAILED_INIT;
        }
    }
    return std::nullopt;
}

// What the callbacks learn while the response arrives.
struct Transfer {
    long status = 0;
    bool head_done = false;  // a final (non-1xx) response head has been read
    bool refused_status = false;
    bool body_too_large = false;
    std::string body;
};

// curl calls this once per header line, status lines included. Returning anything but the line's
// length makes curl give up with a write error.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // In "HTTP/1.1 200 OK" the space is at 8 and the three characters from 9 give 200. The
        // copy supplies the terminating zero that strtol needs and a view lacks.
        const auto space = line.find(' ');
        if (space != std::string_view::npos) {
            transfer->status =
                std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
        }
    } else if ((line == "\r\n" || line == "\n") && transfer->status >= 200) {
        transfer->head_done = true;
        // Redirects count as refusals too, since curl does not follow them unless told to.
        if (transfer->status > 299) {
            transfer->refused_status = true;
            return 0;  // the body of a refusal is not read
        }
    }
    return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    // Exactly 1,048,576 bytes still fit; one more aborts the transfer.
    if (transfer->body.size() + length > kMaxBodyBytes) {
        transfer->body_too_large = true;
        return 0;
    }
    transfer->body.append(data, length);
    return length;
}

}  // namespace

std::expected<TokenResponse, std::string> exchange_chatgpt_code_blocking(
    const ProviderEndpoints& endpoints, std::string_view code, std::string_view code_verifier,
    std::chrono::milliseconds timeout, std::stop_token stop) {
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return std::unexpected("build OAuth HTTP client: curl_easy_init failed");

    const std::string url = endpoints.oauth_origin + "/oauth/token";
    const std::string body = form_urlencode_pairs({
        {"grant_type", "authorization_code"},
        {"code", code},
        {"code_verifier", code_verifier},
        {"redirect_uri", kRedirectUri},
        {"client_id", endpoints.oauth_client_id},
    });
    const std::string user_agent =
        fmt::format("codex-cli/0.131.0 Zemvari/0.1 (+{})", endpoints.project_page);
    curl_slist* raw_headers = curl_slist_append(nullptr, "Accept: application/json");
    raw_headers = curl_slist_append(raw_headers, "Content-Type: application/x-www-form-urlencoded");
    std::unique_ptr<curl_slist, HeaderListDeleter> headers(raw_headers);
    if (!headers) return std::unexpected("build OAuth HTTP client: out of memory");

    Transfer transfer;
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_USERAGENT, user_agent.c_str());
    // curl keeps just the pointer, so the body has to outlive the transfer.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    if (!endpoints.token_trust_anchors_pem.empty()) {
        // With CURL_BLOB_COPY curl takes its own copy, so the blob can be local to this block.
        // Clearing CAPATH keeps a default certificate directory from adding to the given anchors.
        curl_blob anchors{const_cast<char*>(endpoints.token_trust_anchors_pem.data()),
                          endpoints.token_trust_anchors_pem.size(), CURL_BLOB_COPY};
        curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &anchors);
        curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    }

    const std::optional<CURLcode> performed = perform_until_stopped(handle, std::move(stop));
    if (!performed) return std::unexpected(std::string(kStopped));
    const CURLcode result = *performed;
    // Checked before curl's result: a refusal makes on_header return 0, and the write error that
    // follows would hide the status. An answer of 400 ends here as "HTTP 400".
    if (transfer.refused_status) {
        return std::unexpected(fmt::format("OAuth code exchange failed: HTTP {}", transfer.status));
    }
    if (result != CURLE_OK) {
        // Once a final head has arrived, a failure such as an oversized body is reported like
        // unparsable JSON. Before that, curl's detailed message is preferred to its generic one.
        if (transfer.head_done) return std::unexpected(std::string(kInvalidJson));
        const std::string cause = error_text[0] ? error_text : curl_easy_strerror(result);
        return std::unexpected("OAuth code exchange failed: " + cause);
    }
    auto tokens = parse_token_response(transfer.body);
    if (!tokens) return std::unexpected(std::string(kInvalidJson));
    return tokens;
}

// The code and verifier live in the coroutine frame, so the lambda's references to them hold until
// the awaited call ends. The endpoints are the caller's, who must keep them alive until then.
boost::asio::awaitable<std::expected<TokenResponse, std::string>> exchange_chatgpt_code(
    const ProviderEndpoints& endpoints, std::string code, std::string code_verifier) {
    // On the runtime's blocking pool, whose shutdown stops the request and waits for it.
    auto exchange = [&endpoints, &code, &code_verifier](std::stop_token stop) {
        return exchange_chatgpt_code_blocking(endpoints, code, code_verifier, kTokenRequestTimeout,
                                              std::move(stop));
    };
    co_return co_await async::run_blocking(exchange);
}

// The reader's own error text is returned here; the exchange above replaces it with its fixed
// message.
std::expected<TokenResponse, std::string> parse_token_response(std::string_view body) {
    auto tokens = json::read<TokenResponse>(body);
    if (!tokens) return std::unexpected(tokens.error().text());
    return std::move(*tokens);
}

}  // namespace zemvari::signin
