#include "zemvari/core/log_sanitizer.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "zemvari/text/ascii_case.h"
#include "zemvari/text/unicode_white_space.h"

namespace zemvari::core {
namespace {

constexpr std::array<std::string_view, 10> kSecretMarkers = {
    "authorization", "bearer",  "cookie", "set-cookie",           "password",
    "secret=",       "api_key", "apikey", "sk-" /* OpenAI key */, "x-zemvari-signature"};

// The Windows and macOS home folders, and this platform's.
constexpr std::array<std::string_view, 7> kUserPathMarkers = {
    "/users/", "/var/", "/private/", "c:\\users\\", "c:/users/", "\\users\\", "/home/"};

constexpr std::string_view kPathReplacement = "<path>";
constexpr std::string_view kSecretReplacement = "<redacted>";

template <std::size_t N>
bool contains_any(std::string_view folded, const std::array<std::string_view, N>& markers) {
    for (std::string_view marker : markers) {
        if (folded.find(marker) != std::string::npos) return true;
    }
    return false;
}

// The password database's home folder of the user the process runs as.
std::string home_of_this_user() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir) {
        return {};
    }
    return found->pw_dir;
}

// The marker of the actual home folder, wherever it lies (/root, /srv/…): from $HOME, else
// the password database. Read once: the process's user does not change.
const std::string& this_users_home_marker() {
    static const std::string marker = [] {
        const char* home = std::getenv("HOME");
        std::string from_environment = home_folder_marker(home ? home : "");
        return from_environment.empty() ? home_folder_marker(home_of_this_user())
                                        : from_environment;
    }();
    return marker;
}

}  // namespace

std::string home_folder_marker(std::string_view home) {
    while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
    if (!home.starts_with('/') || home == "/") return {};
    return text::ascii_lowercase(home) + "/";
}

bool contains_user_path(std::string_view text) {
    const std::string folded = text::ascii_lowercase(text);
    const std::string& home = this_users_home_marker();
    return contains_any(folded, kUserPathMarkers) ||
           (!home.empty() && folded.find(home) != std::string::npos);
}

bool contains_secret_marker(std::string_view text) {
    return contains_any(text::ascii_lowercase(text), kSecretMarkers);
}

std::string redact_log_word(std::string_view word) {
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
        std::size_t end = position;
        while (end < text.size() && text::white_space_length_at(text, end) == 0) ++end;
        if (!result.empty()) result += ' ';
        result += redact_log_word(text.substr(position, end - position));
        position = end;
    }
    return result;
}

}  // namespace zemvari::core
