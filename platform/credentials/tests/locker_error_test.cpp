/*
 * Checks the text and the codes of locker errors without needing a secret service, by building
 * GLib errors by hand and mapping them.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "locker_error_codes.h"

namespace zemvari::platform {
namespace {

TEST(LockerErrorTest, DescribesMessageAndCodeInUpperCaseHex) {
    EXPECT_EQ(describe({"Element not found.", 0x80070490}), "Element not found. (0x80070490)");
    // Short codes are padded to eight digits.
    EXPECT_EQ(describe({"short", 0xa}), "short (0x0000000A)");
    EXPECT_EQ(describe({"", 0xA0030002}), "0xA0030002");
}

struct GErrorCase {
    GQuark domain;
    int code;
    std::uint32_t expected;
};

// For the unknown domain, 0x7FF << 16 is 0x07FF0000; with the base and code 7 that makes
// 0xA7FF0007. The code -1 keeps only its low 16 bits, FFFF.
TEST(LockerErrorTest, MapsEachGErrorDomainToItsOwnFacility) {
    const GErrorCase cases[] = {
        {G_IO_ERROR, G_IO_ERROR_FAILED, 0xA0010000},
        {G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN, 0xA0020002},
        {G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, 0xA0020013},
        {SECRET_ERROR, SECRET_ERROR_IS_LOCKED, 0xA0030002},
        {g_quark_from_static_string("some-other-error"), 7, 0xA7FF0007},
        {G_IO_ERROR, -1, 0xA001FFFF},
    };
    for (const auto& c : cases) {
        GError* error = g_error_new_literal(c.domain, c.code, "Cannot autolaunch D-Bus");
        // Frees the error, so the loop must not.
        const LockerError mapped = take_locker_error(error);
        EXPECT_EQ(mapped.code, c.expected) << g_quark_to_string(c.domain) << " " << c.code;
        EXPECT_EQ(mapped.message, "Cannot autolaunch D-Bus");
    }
}

TEST(LockerErrorTest, NullErrorIsUnexpectedFailure) {
    EXPECT_EQ(locker_error_from(nullptr).code, kErrorUnexpected);
}

}  // namespace
}  // namespace zemvari::platform
