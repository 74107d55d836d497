#pragma once
// What both sign-in commands give the page: the kind, the vault keys written in order, a note.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace zemvari::signin {

struct SigninResult {
    std::string kind;  // "chatgpt" or "claude_ai"
    std::vector<std::string> saved_keys;
    std::string note;
};

// {"kind", "saved_keys", "note"} in this order.
inline void to_json(nlohmann::ordered_json& json, const SigninResult& result) {
    json = nlohmann::ordered_json{
        {"kind", result.kind}, {"saved_keys", result.saved_keys}, {"note", result.note}};
}

}  // namespace zemvari::signin
