#pragma once
// A tiny HTTP receiver on 127.0.0.1 that stands in for the crash-report service in tests.

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zemvari::platform::testing {

struct ReceivedRequest {
    std::string head;  // request line and headers
    std::string body;
};

class LoopbackReceiver {
  public:
    enum class Mode {
        Answer,          // answers every request with 200
        Stall,           // reads requests and never answers
        RateLimitFirst,  // answers the first request with 429 and Retry-After: 1, then 200
        Refuse,          // answers every request with 413
    };

    explicit LoopbackReceiver(Mode mode = Mode::Answer);
    ~LoopbackReceiver();
    LoopbackReceiver(const LoopbackReceiver&) = delete;
    LoopbackReceiver& operator=(const LoopbackReceiver&) = delete;

    // An endpoint that points here: http://{32 hex digits}@127.0.0.1:{port}/42
    std::string dsn() const;
    static constexpr const char* kPublicKey = "0123456789abcdef0123456789abcdef";
    static constexpr int kRetryAfterSeconds = 1;

    // The requests received so far, waiting up to `timeout` until there are at least `count`.
    std::vector<ReceivedRequest> wait_for_requests(std::size_t count,
                                                   std::chrono::milliseconds timeout);

  private:
    void serve();
    void handle(int connection);

    Mode mode_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable received_;
    std::vector<ReceivedRequest> requests_;  // guarded by mutex_
    std::vector<int> stalled_;               // only touched by the serving thread
    bool rate_limited_once_ = false;         // only touched by the serving thread
    std::thread thread_;
};

// The event item of an envelope (its third line), parsed.
nlohmann::json envelope_event(const std::string& envelope);

}  // namespace zemvari::platform::testing
