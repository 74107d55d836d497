/*
 * Turns GLib errors into LockerError values and formats those for display. The code packs a fixed
 * base, a facility for the error domain and the low 16 bits of the GLib code.
 */
#include <fmt/format.h>
#include <gio/gio.h>
#include <libsecret/secret.h>

#include "locker_error_codes.h"

namespace zemvari::platform {

namespace {

constexpr std::uint32_t kGLibErrorBase = 0xA0000000;
constexpr std::uint32_t kFacilityIo = 0x001;
constexpr std::uint32_t kFacilityDbus = 0x002;
constexpr std::uint32_t kFacilitySecret = 0x003;
constexpr std::uint32_t kFacilityOther = 0x7FF;

// Domains are quarks registered at run time, so they cannot be switch labels.
std::uint32_t facility_of(GQuark domain) {
    if (domain == G_IO_ERROR) return kFacilityIo;
    if (domain == G_DBUS_ERROR) return kFacilityDbus;
    if (domain == SECRET_ERROR) return kFacilitySecret;
    return kFacilityOther;
}

}  // namespace

std::string describe(const LockerError& error) {
    if (error.message.empty()) return fmt::format("0x{:08X}", error.code);
    return fmt::format("{} (0x{:08X})", error.message, error.code);
}

LockerError locker_error_from(const GError* error) {
    if (error == nullptr) return {"Catastrophic failure", kErrorUnexpected};
    // A negative code wraps: -1 gives 0xFFFF.
    const auto low_bits = static_cast<std::uint32_t>(error->code) & 0xFFFF;
    return {error->message != nullptr ? error->message : "",
            kGLibErrorBase | facility_of(error->domain) << 16 | low_bits};
}

LockerError take_locker_error(GError* error) {
    // Copies the message before the error is freed; the caller's pointer dangles afterwards.
    LockerError result = locker_error_from(error);
    g_clear_error(&error);
    return result;
}

}  // namespace zemvari::platform
