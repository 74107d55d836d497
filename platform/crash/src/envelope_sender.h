#pragma once
// Posts envelopes to the crash-report endpoint over HTTP(S) from a sending thread of its own.

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "zemvari/platform/crash_dsn.h"

namespace zemvari::platform {

class EnvelopeSender {
  public:
    EnvelopeSender(CrashDsn dsn, CrashTransport transport);
    EnvelopeSender(const EnvelopeSender&) = delete;
    EnvelopeSender& operator=(const EnvelopeSender&) = delete;
    ~EnvelopeSender();  // shutdown with no time for pending envelopes

    // Queues one envelope; dropped when the queue is full or the sender is shut down.
    void send(std::string envelope);
    // Waits until every queued envelope has been handled, the service asked for a pause (those
    // left wait for its end) or the time is up; true when nothing is pending or paused.
    bool flush(std::chrono::milliseconds timeout);
    // Flushes for at most `timeout`, abandons what is still pending and stops the thread.
    void shutdown(std::chrono::milliseconds timeout);

  private:
    using Clock = std::chrono::steady_clock;
    // The service's answer: its HTTP status (0 when none came) and, for 429, the pause it asked.
    struct Answer {
        long status = 0;
        std::chrono::seconds retry_after{0};
        std::string failure;  // why no answer came
    };

    void run();
    Answer post(const std::string& envelope);
    void heed(const Answer& answer);

    const CrashDsn dsn_;
    const CrashTransport transport_;
    CURLM* multi_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::string> queue_;   // guarded by mutex_
    bool in_flight_ = false;          // guarded by mutex_
    bool stopping_ = false;           // guarded by mutex_
    Clock::time_point paused_until_;  // guarded by mutex_; no post before it (429)
    std::atomic<bool> abandon_{false};
    std::thread thread_;
};

}  // namespace zemvari::platform
