/*
 * Decides whether a window may run a command. A command needs a matching grant in the allowed
 * table, and a matching denial overrides it; commands found in neither table are refused.
 */
#include "zemvari/platform/context.h"

namespace zemvari::platform {

bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative matcher with one backtrack point for the last '*'.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last star swallows one more character. Matching "a*c" against
            // "abcc", the star first takes nothing, then "b", then "bc", and the final "c" fits.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

namespace {

bool any_grant_matches(const std::vector<CommandGrant>& grants, std::string_view window_label,
                       bool local_page) {
    for (const auto& grant : grants) {
        // A local-only grant does not count for other pages. This holds for denials too, so a
        // local-only denial leaves them to the allowed table.
        if (grant.local_only && !local_page) continue;
        if (glob_match(grant.window_pattern, window_label)) return true;
    }
    return false;
}

}  // namespace

bool RuntimeAuthority::allows(std::string_view command_key, std::string_view window_label,
                              bool local_page) const {
    std::string key(command_key);
    if (auto denied = denied_commands.find(key); denied != denied_commands.end()) {
        if (any_grant_matches(denied->second, window_label, local_page)) return false;
    }
    auto allowed = allowed_commands.find(key);
    return allowed != allowed_commands.end() &&
           any_grant_matches(allowed->second, window_label, local_page);
}

}  // namespace zemvari::platform
