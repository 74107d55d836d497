/*
 * Reads the system clock as local calendar fields, turning tm's years since 1900 and zero-based
 * months into calendar numbers.
 */
#include "zemvari/platform/local_time.h"

#include <ctime>

namespace zemvari::platform {

LocalTime system_local_time() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                     parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

}  // namespace zemvari::platform
