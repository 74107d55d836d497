#pragma once
// The process-wide crash-report client: set up once at start, it collects breadcrumbs, sends
// captured messages and fatal program errors to the configured endpoint from a thread of its
// own, and is closed (pending events get a bounded time) when its guard ends.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zemvari/platform/crash_event.h"

namespace zemvari::platform {

class CrashClient;

// Decides, on the capturing thread, what of an event is sent; nothing drops it.
using BeforeSend = std::function<std::optional<CrashEvent>(CrashEvent)>;

enum class CrashTransport {
    HttpsOnly,
    // Also plain http, to 127.0.0.1 only: for tests against a local receiver.
    AllowLoopbackHttpForTests,
};

struct CrashClientOptions {
    std::string dsn;  // https://{public key}@{host}/{project id}
    std::string release;
    std::string environment;
    BeforeSend before_send;
    CrashTransport transport = CrashTransport::HttpsOnly;
};

// Time that pending events get when the client closes or a fatal error is reported.
inline constexpr std::chrono::milliseconds kCrashShutdownTimeout{2000};
inline constexpr std::size_t kMaxBreadcrumbs = 100;

// Holds the installed client; an empty guard stands for "no crash reporting in this run".
class CrashReportGuard {
  public:
    CrashReportGuard() = default;
    CrashReportGuard(CrashReportGuard&& other) noexcept;
    CrashReportGuard& operator=(CrashReportGuard&& other) noexcept;
    CrashReportGuard(const CrashReportGuard&) = delete;
    CrashReportGuard& operator=(const CrashReportGuard&) = delete;
    ~CrashReportGuard();

    bool active() const { return client_ != nullptr; }
    // Uninstalls the client and gives pending events up to kCrashShutdownTimeout.
    void close();

  private:
    friend std::expected<CrashReportGuard, std::string> install_crash_client(
        CrashClientOptions options);
    explicit CrashReportGuard(std::shared_ptr<CrashClient> client);
    std::shared_ptr<CrashClient> client_;
};

// Starts the client and makes it the process-wide one; also reports an uncaught exception or
// std::terminate as a fatal event. Fails on a malformed endpoint or when one is installed.
std::expected<CrashReportGuard, std::string> install_crash_client(CrashClientOptions options);

// These reach the installed client and do nothing when there is none.
bool crash_reporting_active();
void crash_add_breadcrumb(Breadcrumb breadcrumb);
void crash_capture_message(std::string message, CrashLevel level);
// For a fatal error the program is about to stop on: captures it at level fatal and waits up to
// kCrashShutdownTimeout for it to be sent.
void crash_report_fatal_error(std::string_view message);

}  // namespace zemvari::platform
