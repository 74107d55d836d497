#pragma once
// The device id: a random version-4 UUID kept in the vault from the first start on.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "zemvari/core/secret_store.h"

namespace zemvari::core {

inline constexpr std::string_view kDeviceIdKey = "zemvari_device_id";

// The stored device id exactly as stored; when it is missing or blank, a new one that is
// written first. Errors of the store are given back unchanged.
std::expected<std::string, std::string> ensure_device_id(const SecretStore& store);

// Sets the version (4) and RFC 4122 variant bits and writes the 36-character lower-case form.
std::string format_uuid_v4(std::array<std::uint8_t, 16> bytes);

}  // namespace zemvari::core
