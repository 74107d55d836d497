#include "envelope_sender.h"

#include <fmt/format.h>

#include <utility>

#include "zemvari/platform/log.h"
#include "zemvari/text/decimal.h"

namespace zemvari::platform {
namespace {

constexpr std::size_t kQueueCapacity = 30;
// The pause after a 429 that names none (or names it as a date), as the service's SDKs take.
constexpr std::chrono::seconds kDefaultRetryAfter{60};
constexpr std::string_view kLogTarget = "zemvari::crash";
constexpr long kConnectTimeoutMs = 10'000;
constexpr long kTransferTimeoutMs = 30'000;
constexpr int kPollIntervalMs = 100;
constexpr std::string_view kAuthClient = "zemvari.native/0.7.2";

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

size_t discard_body(char*, size_t size, size_t count, void*) {
    return size * count;
}

void initialise_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

EnvelopeSender::EnvelopeSender(CrashDsn dsn, CrashTransport transport)
    : dsn_(std::move(dsn)),
      transport_(transport),
      multi_((initialise_curl_once(), curl_multi_init())) {
    thread_ = std::thread([this] { run(); });
}

EnvelopeSender::~EnvelopeSender() {
    shutdown(std::chrono::milliseconds(0));
    curl_multi_cleanup(multi_);
}

void EnvelopeSender::send(std::string envelope) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || queue_.size() >= kQueueCapacity) return;
        queue_.push_back(std::move(envelope));
    }
    wake_.notify_one();
}

bool EnvelopeSender::flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, timeout, [this] {
        return !in_flight_ && (queue_.empty() || Clock::now() < paused_until_);
    });
}

void EnvelopeSender::shutdown(std::chrono::milliseconds timeout) {
    if (!thread_.joinable()) return;
    flush(timeout);
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    abandon_ = true;
    curl_multi_wakeup(multi_);
    wake_.notify_one();
    thread_.join();
}

void EnvelopeSender::run() {
    for (;;) {
        std::string envelope;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // What the service paused waits in the queue, which keeps its bound meanwhile.
            if (!stopping_ && Clock::now() < paused_until_) {
                idle_.notify_all();
                wake_.wait_until(lock, paused_until_, [this] { return stopping_; });
            }
            if (stopping_) break;
            envelope = std::move(queue_.front());
            queue_.pop_front();
            in_flight_ = true;
        }
        const Answer answer = post(envelope);
        heed(answer);
        {
            std::lock_guard lock(mutex_);
            in_flight_ = false;
        }
        idle_.notify_all();
    }
    std::lock_guard lock(mutex_);
    in_flight_ = false;
    idle_.notify_all();
}

// An event the service refused or that never reached it is dropped, with one log line; a 429
// pauses every post for the time it asks.
void EnvelopeSender::heed(const Answer& answer) {
    if (answer.status >= 200 && answer.status < 300) return;
    if (answer.status == 0) {
        if (!abandon_)
            log_record(LogLevel::Warn, kLogTarget, "crash report not delivered: " + answer.failure);
        return;
    }
    if (answer.status == 429) {
        {
            std::lock_guard lock(mutex_);
            paused_until_ = Clock::now() + answer.retry_after;
        }
        log_record(LogLevel::Warn, kLogTarget,
                   fmt::format("crash report refused: HTTP 429, sending again in {} s",
                               answer.retry_after.count()));
        return;
    }
    log_record(LogLevel::Warn, kLogTarget,
               fmt::format("crash report refused: HTTP {}", answer.status));
}

// One POST and the status of the service's answer; its body is not read.
EnvelopeSender::Answer EnvelopeSender::post(const std::string& envelope) {
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy || !multi_) return {0, {}, "no HTTP client"};
    std::string auth =
        "X-Sentry-Auth: Sentry sentry_version=7, sentry_client=" + std::string(kAuthClient) +
        ", sentry_key=" + dsn_.public_key;
    curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/x-sentry-envelope");
    list = curl_slist_append(list, auth.c_str());
    list = curl_slist_append(list, "Expect:");
    std::unique_ptr<curl_slist, HeaderListDeleter> headers(list);

    CURL* handle = easy.get();
    curl_easy_setopt(handle, CURLOPT_URL, dsn_.envelope_url.c_str());
    const char* protocols = transport_ == CrashTransport::HttpsOnly ? "https" : "https,http";
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, envelope.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, kTransferTimeoutMs);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discard_body);

    if (curl_multi_add_handle(multi_, handle) != CURLM_OK) return {0, {}, "no HTTP client"};
    int running = 1;
    while (running > 0 && !abandon_) {
        if (curl_multi_perform(multi_, &running) != CURLM_OK) break;
        if (running > 0) curl_multi_poll(multi_, nullptr, 0, kPollIntervalMs, nullptr);
    }
    Answer answer;
    answer.failure = "the transfer was stopped";
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == handle &&
            message->data.result != CURLE_OK) {
            answer.failure = curl_easy_strerror(message->data.result);
        }
    }
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
    if (answer.status == 429) {
        answer.retry_after = kDefaultRetryAfter;
        curl_header* header = nullptr;
        if (curl_easy_header(handle, "Retry-After", 0, CURLH_HEADER, -1, &header) == CURLHE_OK) {
            if (auto seconds = text::parse_unsigned_decimal<std::uint32_t>(header->value))
                answer.retry_after = std::chrono::seconds(*seconds);
        }
    }
    curl_multi_remove_handle(multi_, handle);
    return answer;
}

}  // namespace zemvari::platform
