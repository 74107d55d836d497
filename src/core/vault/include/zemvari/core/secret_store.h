#pragma once
// The credential vault: one secret text per key, kept in the system's credential locker.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemvari::core {

// Every failure is one text. The operations keep nothing in memory between calls and are safe
// to call from several threads at once, hence const.
class SecretStore {
  public:
    virtual ~SecretStore() = default;

    // Stores the value under the key, replacing any value stored before.
    virtual std::expected<void, std::string> write(std::string_view key,
                                                   std::string_view value) const = 0;
    // The stored value, or nothing when the key has no entry.
    virtual std::expected<std::optional<std::string>, std::string> read(
        std::string_view key) const = 0;
    // The vault's "delete" (a C++ keyword); a key without an entry is not an error.
    virtual std::expected<void, std::string> remove(std::string_view key) const = 0;
    // Every stored key, in the locker's order; never the values.
    virtual std::expected<std::vector<std::string>, std::string> list() const = 0;
};

}  // namespace zemvari::core
