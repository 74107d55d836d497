#pragma once
// Byte scanning of JSON text, sixteen bytes at a time where SSE2 is available (every x86-64),
// eight at a time elsewhere.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "zemvari/json/field_index.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__GNUC__)
#define ZEMVARI_JSON_INLINE [[gnu::always_inline]] inline
#else
#define ZEMVARI_JSON_INLINE inline
#endif

namespace zemvari::json {

inline bool is_digit(int byte) {
    return byte >= '0' && byte <= '9';
}

// The first byte in [pos, end) that ends a run of plain string text: a quotation mark, a
// reverse solidus or a control character; end when there is none. Sets non_ascii when a
// byte of the run is 0x80 or above.
ZEMVARI_JSON_INLINE const char* scan_mixed_to_string_special(const char* pos, const char* end,
                                                             bool& non_ascii) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control_max = _mm_set1_epi8(0x1F);
    while (end - pos >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pos));
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, control_max), bytes);
        const __m128i special = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)), control);
        const unsigned special_mask = static_cast<unsigned>(_mm_movemask_epi8(special));
        const unsigned high_mask = static_cast<unsigned>(_mm_movemask_epi8(bytes));
        if (special_mask != 0) {
            const int offset = std::countr_zero(special_mask);
            if (high_mask & ((1u << offset) - 1)) non_ascii = true;
            return pos + offset;
        }
        if (high_mask != 0) non_ascii = true;
        pos += 16;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ones = 0x0101010101010101ULL;
        constexpr std::uint64_t highs = 0x8080808080808080ULL;
        while (end - pos >= 8) {
            std::uint64_t word;
            std::memcpy(&word, pos, sizeof word);
            const std::uint64_t quote = word ^ (ones * '"');
            const std::uint64_t backslash = word ^ (ones * '\\');
            const std::uint64_t special = ((quote - ones) & ~quote) |
                                          ((backslash - ones) & ~backslash) |
                                          ((word - ones * 0x20) & ~word);
            const std::uint64_t marks = special & highs;
            if (marks != 0) {
                const int bytes = std::countr_zero(marks) / 8;
                const std::uint64_t before = bytes == 0 ? 0 : (~0ULL >> (64 - 8 * bytes));
                if (word & before & highs) non_ascii = true;
                return pos + bytes;
            }
            if (word & highs) non_ascii = true;
            pos += 8;
        }
    }
    for (; pos != end; ++pos) {
        const auto byte = static_cast<unsigned char>(*pos);
        if (byte == '"' || byte == '\\' || byte < 0x20) return pos;
        if (byte >= 0x80) non_ascii = true;
    }
    return pos;
}

// As scan_mixed_to_string_special, with one test per sixteen bytes while the text is ASCII:
// a byte of 0x80 or above, signed below 0x20 like a control character, hands over to it.
ZEMVARI_JSON_INLINE const char* scan_to_string_special(const char* pos, const char* end,
                                                       bool& non_ascii) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (end - pos >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pos));
        const __m128i stop = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
            _mm_cmplt_epi8(bytes, space));
        const unsigned stop_mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
        if (stop_mask != 0) {
            const char* at = pos + std::countr_zero(stop_mask);
            if (static_cast<unsigned char>(*at) < 0x80) return at;
            non_ascii = true;
            return scan_mixed_to_string_special(at, end, non_ascii);
        }
        pos += 16;
    }
#endif
    return scan_mixed_to_string_special(pos, end, non_ascii);
}

// The first byte in [pos, end) that is not JSON whitespace (space, tab, line feed, carriage
// return); end when there is none.
ZEMVARI_JSON_INLINE const char* skip_whitespace(const char* pos, const char* end) {
#if defined(__SSE2__)
    // Pretty output: a line break and its indentation, one test for up to sixteen spaces.
    if (end - pos > 17 && *pos == '\n') {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pos + 1));
        const unsigned spaces =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '))));
        const char* after = pos + 1 + std::countr_zero(~spaces);
        if (static_cast<unsigned char>(*after) > ' ') return after;
        pos = after;
    }
    while (end - pos >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pos));
        const __m128i blank =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')),
                                      _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))),
                         _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t')),
                                      _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r'))));
        const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(blank)) & 0xFFFF;
        if (other != 0) return pos + std::countr_zero(other);
        pos += 16;
    }
#endif
    for (; pos != end; ++pos)
        if (*pos != ' ' && *pos != '\n' && *pos != '\t' && *pos != '\r') return pos;
    return pos;
}

// When the kQuickName bytes at `at` begin with a member name of `index` and its closing
// quotation mark: that member, with `length` the bytes of name and mark. Else kNoField.
ZEMVARI_JSON_INLINE std::uint8_t match_quoted_name(const FieldIndex& index, const char* at,
                                                   std::size_t& length) {
    static_assert(FieldIndex::kQuickName == 32);
#if defined(__SSE2__)
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16));
    const __m128i quote = _mm_set1_epi8('"');
    const std::uint32_t quotes =
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(low, quote))) |
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(high, quote))) << 16;
    if (quotes == 0) return FieldIndex::kNoField;
    const std::size_t size = static_cast<std::size_t>(std::countr_zero(quotes));
#else
    const void* found = std::memchr(at, '"', FieldIndex::kQuickName);
    if (found == nullptr) return FieldIndex::kNoField;
    const std::size_t size = static_cast<std::size_t>(static_cast<const char*>(found) - at);
#endif
    const auto byte = [at](std::size_t i) { return static_cast<unsigned char>(at[i]); };
    const std::uint32_t key =
        size == 0 ? 0 : FieldIndex::key(size, byte(0), byte(size / 2), byte(size - 1));
    const std::uint8_t field = index.slots[index.slot_of(key)];
    if (field == FieldIndex::kNoField) return field;
    const char* name = index.quoted[field].data();
#if defined(__SSE2__)
    const std::uint32_t same =
        static_cast<std::uint32_t>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(low, _mm_load_si128(reinterpret_cast<const __m128i*>(name))))) |
        static_cast<std::uint32_t>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(high, _mm_load_si128(reinterpret_cast<const __m128i*>(name + 16)))))
            << 16;
    const std::uint32_t wanted = size == 31 ? ~0u : (2u << size) - 1;
    if ((same & wanted) != wanted) return FieldIndex::kNoField;
#else
    if (std::memcmp(at, name, size + 1) != 0) return FieldIndex::kNoField;
#endif
    length = size + 1;
    return field;
}

}  // namespace zemvari::json
