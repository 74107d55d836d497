// The process-wide crash-report client: one installed client at a time, reached by the free
// functions and by the terminate handler, which has no other way to find it.

#include "zemvari/platform/crash_reporting.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <mutex>
#include <typeinfo>

#include "crash_client.h"

namespace zemvari::platform {
namespace {

// Not recursive: installed_client and uninstall lock it themselves, so code holding it must not
// call them.
std::mutex g_client_mutex;
std::shared_ptr<CrashClient> g_client;        // guarded by g_client_mutex
std::terminate_handler g_previous_terminate;  // guarded by g_client_mutex

// Hands out a shared owner, so the client outlives the lock and stays valid for the caller even if
// the guard closes meanwhile.
std::shared_ptr<CrashClient> installed_client() {
    std::lock_guard lock(g_client_mutex);
    return g_client;
}

std::string demangled(const char* name) {
    int status = 0;
    // The result comes from malloc, hence std::free. On failure it is null, the raw name is used
    // and freeing null does nothing.
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string result = status == 0 && readable ? readable : name;
    std::free(readable);
    return result;
}

CrashException current_exception_entry() {
    std::exception_ptr current = std::current_exception();
    if (!current)
        return {"std::terminate", "terminate called without an active exception", "terminate"};
    try {
        // Rethrown only to learn the type: a std::exception also yields its what() text, while a
        // thrown int yields a type name and no value.
        std::rethrow_exception(current);
    } catch (const std::exception& error) {
        return {demangled(typeid(error).name()), error.what(), "terminate"};
    } catch (...) {
        std::type_info* type = abi::__cxa_current_exception_type();
        return {type ? demangled(type->name()) : "unknown", std::nullopt, "terminate"};
    }
}

[[noreturn]] void report_and_terminate() {
    std::terminate_handler previous = nullptr;
    std::shared_ptr<CrashClient> client;
    {
        // Held just for the two copies. The capture runs the before-send filter, which would
        // deadlock on calling a free function such as crash_add_breadcrumb if the lock were still
        // held.
        std::lock_guard lock(g_client_mutex);
        previous = g_previous_terminate;
        client = g_client;
    }
    if (client) {
        client->capture_exception(current_exception_entry());
        client->flush(kCrashShutdownTimeout);
    }
    // std::abort ends the process when there is no previous handler or when it returns.
    if (previous) previous();
    std::abort();
}

void uninstall(const std::shared_ptr<CrashClient>& client) {
    std::lock_guard lock(g_client_mutex);
    // Another client's registration and terminate handler are left alone.
    if (g_client != client) return;
    g_client.reset();
    std::set_terminate(g_previous_terminate);
    g_previous_terminate = nullptr;
}

}  // namespace

std::expected<CrashReportGuard, std::string> install_crash_client(CrashClientOptions options) {
    // Held from the check to the registration, so two concurrent calls cannot both find the slot
    // empty.
    std::lock_guard lock(g_client_mutex);
    if (g_client) return std::unexpected("crash reporting is set up already");
    auto client = CrashClient::create(std::move(options));
    if (!client) return std::unexpected(client.error());
    g_client = *client;
    g_previous_terminate = std::set_terminate(report_and_terminate);
    return CrashReportGuard(*client);
}

CrashReportGuard::CrashReportGuard(std::shared_ptr<CrashClient> client)
    : client_(std::move(client)) {}

// Moving empties the other guard, so its destructor closes nothing.
CrashReportGuard::CrashReportGuard(CrashReportGuard&& other) noexcept
    : client_(std::move(other.client_)) {}

CrashReportGuard& CrashReportGuard::operator=(CrashReportGuard&& other) noexcept {
    // Without this test, self-assignment would close the guard's own client. Otherwise the client
    // held so far is closed first, which may take the shutdown timeout.
    if (this != &other) {
        close();
        client_ = std::move(other.client_);
    }
    return *this;
}

CrashReportGuard::~CrashReportGuard() {
    close();
}

void CrashReportGuard::close() {
    if (!client_) return;
    // Uninstalled first, so the free functions no longer find the client while it shuts down. The
    // reset at the end makes a second call, such as the destructor's after an explicit close, do
    // nothing.
    uninstall(client_);
    client_->close(kCrashShutdownTimeout);
    client_.reset();
}

bool crash_reporting_active() {
    return installed_client() != nullptr;
}

void crash_add_breadcrumb(Breadcrumb breadcrumb) {
    if (auto client = installed_client()) client->add_breadcrumb(std::move(breadcrumb));
}

void crash_capture_message(std::string message, CrashLevel level) {
    if (auto client = installed_client()) client->capture_message(std::move(message), level);
}

void crash_report_fatal_error(std::string_view message) {
    auto client = installed_client();
    if (!client) return;
    client->capture_exception({"fatal error", std::string(message), "fatal_error"});
    // Capturing only hands the event to the sending thread, so the wait has to come before the
    // caller stops the program.
    client->flush(kCrashShutdownTimeout);
}

}  // namespace zemvari::platform
