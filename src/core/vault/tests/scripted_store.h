#pragma once
// An in-memory SecretStore whose reads and writes can be made to fail, for command logic tests.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zemvari/core/secret_store.h"

namespace zemvari::core::testing {

class ScriptedStore final : public SecretStore {
  public:
    mutable std::map<std::string, std::string, std::less<>> entries;
    std::map<std::string, std::string, std::less<>> read_errors;
    std::optional<std::string> write_error;
    mutable int writes_until_error = 0;  // writes that succeed before write_error applies
    mutable std::vector<std::string> keys_read;

    std::expected<void, std::string> write(std::string_view key,
                                           std::string_view value) const override {
        if (write_error && writes_until_error-- <= 0) return std::unexpected(*write_error);
        entries.insert_or_assign(std::string{key}, std::string{value});
        return {};
    }

    std::expected<std::optional<std::string>, std::string> read(
        std::string_view key) const override {
        keys_read.emplace_back(key);
        if (auto error = read_errors.find(key); error != read_errors.end()) {
            return std::unexpected(error->second);
        }
        auto entry = entries.find(key);
        if (entry == entries.end()) return std::nullopt;
        return entry->second;
    }

    std::expected<void, std::string> remove(std::string_view key) const override {
        if (auto entry = entries.find(key); entry != entries.end()) entries.erase(entry);
        return {};
    }

    std::expected<std::vector<std::string>, std::string> list() const override {
        std::vector<std::string> keys;
        for (const auto& entry : entries) keys.push_back(entry.first);
        return keys;
    }
};

}  // namespace zemvari::core::testing
