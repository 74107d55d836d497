/*
 * Hands out the stored device id or, when there is none, makes one from 16 random bytes of the OS.
 * A new id is written to the store before it is returned, so a failed write gives an error and not
 * an id that would be lost.
 */
#include "zemvari/core/device_id.h"

#include <fmt/format.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <span>

#include "zemvari/text/hex.h"
#include "zemvari/text/unicode_white_space.h"

namespace zemvari::core {

namespace {

std::expected<void, std::string> fill_from_os_random(std::span<std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t got = getrandom(bytes.data(), bytes.size(), 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(fmt::format("getrandom: {}", std::strerror(errno)));
        }
        // One call may give fewer bytes than asked for, so the loop goes on with the unfilled
        // rest.
        bytes = bytes.subspan(static_cast<std::size_t>(got));
    }
    return {};
}

}  // namespace

std::string format_uuid_v4(std::array<std::uint8_t, 16> bytes) {
    // Only the high bits change: 0xFF becomes 0x4F here and 0xBF below.
    bytes[6] = (bytes[6] & 0x0F) | 0x40;
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    std::string id = text::hex_lower(bytes);
    // From back to front, so that each position still counts undashed digits; the groups become
    // 8-4-4-4-12.
    for (std::size_t at : {20, 16, 12, 8}) id.insert(at, 1, '-');
    return id;
}

std::expected<std::string, std::string> ensure_device_id(const SecretStore& store) {
    auto stored = store.read(kDeviceIdKey);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (*stored && !text::trim_white_space(**stored).empty()) return std::move(**stored);

    std::array<std::uint8_t, 16> bytes{};
    if (auto filled = fill_from_os_random(bytes); !filled) {
        return std::unexpected(std::move(filled.error()));
    }
    std::string id = format_uuid_v4(bytes);
    if (auto written = store.write(kDeviceIdKey, id); !written) {
        return std::unexpected(std::move(written.error()));
    }
    return id;
}

}  // namespace zemvari::core
