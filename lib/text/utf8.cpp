/*
 * Cuts text into UTF-8 sequences with one stateless classifier, next_utf8_sequence, around which
 * the validator, the lossy decoder and the prefix cutter are loops. Each loop advances by the
 * returned length, which is at least 1, so it ends on malformed input too.
 */
#include "zemvari/text/utf8.h"

namespace zemvari::text {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

}  // namespace

Utf8Sequence next_utf8_sequence(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) return {1, true};
    // The allowed range of the second byte rules out overlong forms, surrogates and the values
    // above U+10FFFF.
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 80 AF would be an overlong "/": 80 is below A0, so the lead is refused alone.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // Leads 80 to C1 and F5 to FF end here.
        return {1, false};
    }
    if (text.size() < 2) return {1, false};
    const auto second = static_cast<unsigned char>(text[1]);
    // The refused second byte is not consumed; it is examined again as a possible lead, so ED A0
    // 80 becomes three replacements.
    if (second < low || second > high) return {1, false};
    std::size_t taken = 2;
    // Stops before the first byte that is no continuation: E2 82 "x" takes 2 of 3 bytes, is
    // invalid, and "x" is read next.
    while (taken < length && taken < text.size() &&
           (static_cast<unsigned char>(text[taken]) & 0xC0) == 0x80) {
        ++taken;
    }
    return {taken, taken == length};
}

bool is_valid_utf8(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        const Utf8Sequence sequence = next_utf8_sequence(text.substr(at));
        if (!sequence.valid) return false;
        at += sequence.length;
    }
    return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string text;
    // Only a first estimate: one malformed byte grows to three.
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        const Utf8Sequence sequence = next_utf8_sequence(bytes);
        if (sequence.valid) {
            text.append(bytes.substr(0, sequence.length));
        } else {
            text += kReplacementCharacter;
        }
        bytes.remove_prefix(sequence.length);
    }
    return text;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t length = next_utf8_sequence(text.substr(end)).length;
        // With sequences of 1, 2 and 3 bytes and a limit of 5, 3 + 3 exceeds it and 3 bytes are
        // kept.
        if (end + length > max_bytes) break;
        end += length;
    }
    return text.substr(0, end);
}

}  // namespace zemvari::text
