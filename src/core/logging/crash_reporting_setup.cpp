/*
 * Trims the crash settings and installs the platform's crash client with them, or leaves reporting
 * off when one is blank.
 */
#include "zemvari/core/crash_reporting_setup.h"

#include "zemvari/core/crash_scrub.h"
#include "zemvari/platform/crash_build_settings.h"
#include "zemvari/text/unicode_white_space.h"

namespace zemvari::core {

CrashReportSettings built_in_crash_report_settings() {
    return {std::string(platform::kBuiltInCrashDsn), std::string(platform::kBuiltInCrashRelease),
            std::string(platform::kBuiltInCrashEnvironment)};
}

std::expected<platform::CrashReportGuard, std::string> start_crash_reporting(
    const CrashReportSettings& settings, platform::CrashTransport transport) {
    std::string_view endpoint = text::trim_white_space(settings.endpoint);
    std::string_view release = text::trim_white_space(settings.release);
    std::string_view environment = text::trim_white_space(settings.environment);
    // Checked after trimming, so an environment of two spaces counts as missing even with the
    // other two set. The empty guard is returned as a success, not an error.
    if (endpoint.empty() || release.empty() || environment.empty()) {
        return platform::CrashReportGuard();
    }
    // The trimmed views point into settings, so the client is given strings of its own.
    return platform::install_crash_client({std::string(endpoint), std::string(release),
                                           std::string(environment), scrub_crash_event, transport});
}

}  // namespace zemvari::core
