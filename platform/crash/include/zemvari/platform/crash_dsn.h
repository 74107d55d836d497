#pragma once
// The crash-report endpoint (DSN) and the address events are posted to.

#include <expected>
#include <string>
#include <string_view>

#include "zemvari/platform/crash_reporting.h"

namespace zemvari::platform {

struct CrashDsn {
    std::string public_key;
    std::string project_id;    // decimal digits
    std::string envelope_url;  // {scheme}://{host}[:port]{path}/api/{project id}/envelope/
};

// Parses "{scheme}://{public key}[:{secret}]@{host}[:port][/{path}]/{project id}". The scheme
// must be https; with AllowLoopbackHttpForTests http is also taken when the host is 127.0.0.1.
std::expected<CrashDsn, std::string> parse_crash_dsn(std::string_view dsn,
                                                     CrashTransport transport);

}  // namespace zemvari::platform
