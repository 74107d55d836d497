/*
 * Text is cut into words, each word is tested against two marker lists, and the outcomes are
 * joined into one line. Both tests share a template that folds a copy of the text and searches it
 * for substrings. No state is kept between calls, and the returned strings own their characters.
 */
#include "zemvari/core/log_sanitizer.h"

#include <array>

#include "zemvari/text/unicode_white_space.h"

namespace zemvari::core {
namespace {

// Entries must be lower case, because they are searched for in folded text; an upper-case letter
// here would never match.
constexpr std::array<std::string_view, 10> kSecretMarkers = {
    "authorization", "bearer",  "cookie", "set-cookie",           "password",
    "secret=",       "api_key", "apikey", "sk-" /* OpenAI key */, "x-zemvari-signature"};

constexpr std::array<std::string_view, 6> kUserPathMarkers = {
    "/users/", "/var/", "/private/", "c:\\users\\", "c:/users/", "\\users\\"};

constexpr std::string_view kPathReplacement = "<path>";
constexpr std::string_view kSecretReplacement = "<redacted>";

// Only A-Z are folded: a non-ASCII look-alike of a marker letter must not match.
std::string fold_ascii_case(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& markers) {
    std::string folded = fold_ascii_case(text);
    for (std::string_view marker : markers) {
        if (folded.find(marker) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

bool contains_user_path(std::string_view text) {
    return contains_any(text, kUserPathMarkers);
}

bool contains_secret_marker(std::string_view text) {
    return contains_any(text, kSecretMarkers);
}

std::string redact_log_word(std::string_view word) {
    // The path test comes first, so a word with both kinds of marker, such as "/users/a?secret=b",
    // becomes "<path>".
    if (contains_user_path(word)) return std::string(kPathReplacement);
    if (contains_secret_marker(word)) return std::string(kSecretReplacement);
    return std::string(word);
}

std::string sanitize_log_text(std::string_view text) {
    std::string result;
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t white = text::white_space_length_at(text, position);
        if (white > 0) {
            position += white;
            continue;
        }
        // No white space starts at position here, so end moves at least one byte: the word is
        // never empty and the outer loop always advances.
        std::size_t end = position;
        while (end < text.size() && text::white_space_length_at(text, end) == 0) ++end;
        // The separator goes only before a later word, so " a  b " gives "a b".
        if (!result.empty()) result += ' ';
        result += redact_log_word(text.substr(position, end - position));
        position = end;
    }
    return result;
}

}  // namespace zemvari::core
