#pragma once
// The first step of start-up: crash reporting, on only when all three of its build-time
// settings are non-blank.

#include <expected>
#include <string>

#include "zemvari/platform/crash_reporting.h"

namespace zemvari::core {

struct CrashReportSettings {
    std::string endpoint;
    std::string release;
    std::string environment;
};

// The ZEMVARI_CRASH_* values this program was built with.
CrashReportSettings built_in_crash_report_settings();

// Trims each setting of Unicode white space; when any is then empty, gives an inactive guard
// and nothing is ever reported. Otherwise installs the client with `scrub_crash_event` as its
// before-send filter. Fails only on a malformed endpoint.
std::expected<platform::CrashReportGuard, std::string> start_crash_reporting(
    const CrashReportSettings& settings = built_in_crash_report_settings(),
    platform::CrashTransport transport = platform::CrashTransport::HttpsOnly);

}  // namespace zemvari::core
