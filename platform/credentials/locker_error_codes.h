#pragma once
// The locker's error codes and the mapping of GLib errors onto them (see credential_locker.h).

#include <glib.h>

#include <cstdint>

#include "zemvari/platform/credential_locker.h"

namespace zemvari::platform {

inline constexpr std::uint32_t kErrorNotFound = 0x80070490;
inline constexpr std::uint32_t kErrorInvalidArgument = 0x80070057;
inline constexpr std::uint32_t kErrorIllegalMethodCall = 0x8000000E;
inline constexpr std::uint32_t kErrorUnexpected = 0x8000FFFF;

// A GLib or libsecret error as a locker error; a null error reads as an unexpected failure.
LockerError locker_error_from(const GError* error);

// The same, freeing the error.
LockerError take_locker_error(GError* error);

}  // namespace zemvari::platform
