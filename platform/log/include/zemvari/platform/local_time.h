#pragma once
// Wall-clock time in the local time zone, as the log stamps its lines and rotated files.

#include <functional>

namespace zemvari::platform {

struct LocalTime {
    int year = 1970;
    int month = 1;  // 1 to 12
    int day = 1;    // 1 to 31
    int hour = 0;   // 0 to 23
    int minute = 0;
    int second = 0;
};

// The source of the current local time; tests pass a fixed one.
using LocalClock = std::function<LocalTime()>;

// The system clock read in the local time zone.
LocalTime system_local_time();

}  // namespace zemvari::platform
