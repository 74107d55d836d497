#pragma once
// Finding a record's member by name in one probe, built at compile time from the record's
// description (schema.h).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zemvari::json {

// The slot of a name is a hash of its length and its first, middle and last bytes; the
// multiplier is searched at compile time so that no two members share a slot. When none is
// found (names alike in all four) it stays 0, every slot is empty and members are looked up
// in order.
//
// Each member's name is also kept followed by its closing quotation mark, so that the cursor
// can recognise a member name in the text with two sixteen-byte comparisons. Only names of
// printable ASCII without quotation mark or reverse solidus, up to kQuickName - 1 bytes, are
// kept; the others are left empty and always take the slow way.
struct FieldIndex {
    static constexpr int kSlotBits = 7;
    static constexpr std::uint8_t kNoField = 0xFF;
    static constexpr std::size_t kMaxFields = 64;
    static constexpr std::size_t kQuickName = 32;

    std::uint32_t multiplier = 0;
    std::array<std::uint8_t, std::size_t{1} << kSlotBits> slots{};
    alignas(16) std::array<std::array<char, kQuickName>, kMaxFields> quoted{};

    static constexpr std::uint32_t key(std::size_t size, unsigned char first, unsigned char middle,
                                       unsigned char last) noexcept {
        return static_cast<std::uint32_t>(size & 0xFF) | std::uint32_t{first} << 8 |
               std::uint32_t{middle} << 16 | std::uint32_t{last} << 24;
    }
    static constexpr std::uint32_t key(std::string_view name) noexcept {
        if (name.empty()) return 0;
        const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(name[at]); };
        return key(name.size(), byte(0), byte(name.size() / 2), byte(name.size() - 1));
    }
    constexpr std::size_t slot_of(std::uint32_t name_key) const noexcept {
        return (name_key * multiplier) >> (32 - kSlotBits);
    }
    // The member index for `name`, or kNoField; the caller compares the names.
    constexpr std::uint8_t probe(std::string_view name) const noexcept {
        return slots[slot_of(key(name))];
    }

    template <class Fields>
    static constexpr FieldIndex build(const Fields& fields) {
        FieldIndex index;
        for (std::size_t i = 0; i < fields.size(); ++i)
            keep_quoted(index.quoted[i], fields[i].name);
        std::uint64_t state = 0x9E3779B97F4A7C15ULL;
        for (int attempt = 0; attempt < 4096; ++attempt) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            index.multiplier = static_cast<std::uint32_t>(state >> 32) | 1;
            index.slots.fill(kNoField);
            bool separate = true;
            for (std::size_t i = 0; separate && i < fields.size(); ++i) {
                std::uint8_t& slot = index.slots[index.slot_of(key(fields[i].name))];
                separate = slot == kNoField;
                slot = static_cast<std::uint8_t>(i);
            }
            if (separate) return index;
        }
        index.multiplier = 0;
        index.slots.fill(kNoField);
        return index;
    }

  private:
    static constexpr void keep_quoted(std::array<char, kQuickName>& out, std::string_view name) {
        if (name.size() >= kQuickName) return;
        for (const char c : name)
            if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return;
        for (std::size_t i = 0; i < name.size(); ++i) out[i] = name[i];
        out[name.size()] = '"';
    }
};

}  // namespace zemvari::json
