/*
 * Returns the identifier kept in the secret store, creating and storing a random version 4 UUID
 * when there is none or only a blank one. The stored text passes through a strict UTF-8 decoder to
 * decide whether it is blank. A new identifier takes 16 bytes from the kernel, has its fixed bits
 * set, and is written before it is returned.
 */
#include "zemvari/core/device_id.h"

#include <fmt/format.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <span>

namespace zemvari::core {

namespace {

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Decodes one UTF-8 character from the front of text; nothing when the bytes are not UTF-8.
std::optional<char32_t> pop_utf8(std::string_view& text) {
    const auto lead = static_cast<unsigned char>(text.front());
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if ((lead >= 0x80 && lead < 0xC2) || lead > 0xF4 || text.size() < length) return std::nullopt;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        c = c << 6 | (next & 0x3F);
    }
    // Indexed by length, this refuses overlong forms: E0 80 80 decodes to 0, below the 0x800 that
    // three bytes must reach.
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kSmallest[length] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return std::nullopt;
    text.remove_prefix(length);
    return c;
}

// Empty once leading and trailing Unicode white space is removed.
bool is_blank(std::string_view text) {
    while (!text.empty()) {
        const auto c = pop_utf8(text);
        // Undecodable bytes count as content, so such a stored value is kept and not replaced.
        if (!c || !is_white_space(*c)) return false;
    }
    return true;
}

std::expected<void, std::string> fill_from_os_random(std::span<std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t got = getrandom(bytes.data(), bytes.size(), 0);
        if (got < 0) {
            // A signal may interrupt the call before any byte arrives, so it is simply repeated.
            if (errno == EINTR) continue;
            return std::unexpected(fmt::format("getrandom: {}", std::strerror(errno)));
        }
        // getrandom may deliver fewer bytes than asked; the span shrinks to the unfilled rest.
        bytes = bytes.subspan(static_cast<std::size_t>(got));
    }
    return {};
}

}  // namespace

std::string format_uuid_v4(std::array<std::uint8_t, 16> bytes) {
    // The high four bits of byte 6 hold the version and the top two of byte 8 the variant: 0xFF
    // becomes 0x4F and 0xBF.
    bytes[6] = (bytes[6] & 0x0F) | 0x40;
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += fmt::format("{:02x}", bytes[i]);
    }
    return text;
}

std::expected<std::string, std::string> ensure_device_id(const SecretStore& store) {
    auto stored = store.read(kDeviceIdKey);
    // A failed read ends here; treating it as a missing value could overwrite an existing
    // identifier.
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (*stored && !is_blank(**stored)) return std::move(**stored);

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
