#include "envelope_sender.h"

#include <utility>

namespace zemvari::platform {
namespace {

constexpr std::size_t kQueueCapacity = 30;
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
    return idle_.wait_for(lock, timeout, [this] { return queue_.empty() && !in_flight_; });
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
            if (stopping_) break;
            envelope = std::move(queue_.front());
            queue_.pop_front();
            in_flight_ = true;
        }
        post(envelope);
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

// One POST; the service's answer is not read: an event that could not be delivered is dropped.
void EnvelopeSender::post(const std::string& envelope) {
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy || !multi_) return;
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

    if (curl_multi_add_handle(multi_, handle) != CURLM_OK) return;
    int running = 1;
    while (running > 0 && !abandon_) {
        if (curl_multi_perform(multi_, &running) != CURLM_OK) break;
        if (running > 0) curl_multi_poll(multi_, nullptr, 0, kPollIntervalMs, nullptr);
    }
    curl_multi_remove_handle(multi_, handle);
}

}  // namespace zemvari::platform
