#pragma once
// The crash-report client: recent breadcrumbs, event building, the before-send filter and the
// hand-over to the sending thread.

#include <atomic>
#include <chrono>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "envelope_sender.h"
#include "zemvari/platform/crash_reporting.h"

namespace zemvari::platform {

class CrashClient {
  public:
    static std::expected<std::shared_ptr<CrashClient>, std::string> create(
        CrashClientOptions options);

    void add_breadcrumb(Breadcrumb breadcrumb);
    void capture_message(std::string message, CrashLevel level);
    void capture_exception(CrashException exception);
    bool flush(std::chrono::milliseconds timeout);
    // Refuses further events and gives pending ones up to `timeout`.
    void close(std::chrono::milliseconds timeout);

  private:
    CrashClient(CrashClientOptions options, CrashDsn dsn);
    CrashEvent new_event(CrashLevel level);
    void capture(CrashEvent event);

    const CrashClientOptions options_;
    std::mutex breadcrumbs_mutex_;
    std::deque<Breadcrumb> breadcrumbs_;  // guarded by breadcrumbs_mutex_
    std::atomic<bool> closed_{false};
    EnvelopeSender sender_;
};

}  // namespace zemvari::platform
