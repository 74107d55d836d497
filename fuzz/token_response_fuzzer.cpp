// Feeds the token endpoint's answer to the sign-in's reader, and the account id search after it.
//
// The strict reader must agree with a second, independent JSON parser (nlohmann) on every body
// that parser can judge: it accepts a body exactly when the body is one JSON object, or the
// reader's array form of the record, with the members of a token answer, and it reads the same
// texts out of it. Bytes that are not UTF-8 and escapes of lone surrogates are refused by both,
// in the values the reader skips as in the texts it keeps. Every text it keeps is UTF-8.

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_failure.h"
#include "zemvari/signin/token_exchange.h"
#include "zemvari/text/utf8.h"

namespace signin = zemvari::signin;
namespace text = zemvari::text;

namespace {

using zemvari::fuzz::fail;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::array<std::string_view, 3> kMembers = {"access_token", "refresh_token", "id_token"};
// nlohmann's "number overflow": a number beyond a double, which JSON itself allows.
constexpr int kNumberOverflow = 406;

// The token answer the independent parser reads from the body, if it is one.
struct Independent {
    bool judged = false;  // false: nlohmann cannot tell (see read_independently)
    std::optional<signin::TokenResponse> tokens;
};

// A text, or absent for null; nothing when the value is neither.
std::optional<std::optional<std::string>> optional_text(const nlohmann::json& value) {
    if (value.is_null()) return std::optional<std::string>();
    if (value.is_string()) return std::optional<std::string>(value.get<std::string>());
    return std::nullopt;
}

// A member that may be absent: false when it is there with a value that is neither text nor null.
bool read_optional(const nlohmann::json& value, std::optional<std::string>& out) {
    auto text = optional_text(value);
    if (!text) return false;
    out = std::move(*text);
    return true;
}

std::optional<signin::TokenResponse> from_object(const nlohmann::json& object) {
    const auto access = object.find(std::string(kMembers[0]));
    if (access == object.end() || !access->is_string()) return std::nullopt;
    signin::TokenResponse tokens{access->get<std::string>(), {}, {}};
    const auto refresh = object.find(std::string(kMembers[1]));
    if (refresh != object.end() && !read_optional(*refresh, tokens.refresh_token))
        return std::nullopt;
    const auto id = object.find(std::string(kMembers[2]));
    if (id != object.end() && !read_optional(*id, tokens.id_token)) return std::nullopt;
    return tokens;
}

// The array form: the members' values in their order, the required first one at least.
std::optional<signin::TokenResponse> from_array(const nlohmann::json& array) {
    if (array.empty() || array.size() > kMembers.size() || !array[0].is_string())
        return std::nullopt;
    signin::TokenResponse tokens{array[0].get<std::string>(), {}, {}};
    if (array.size() > 1 && !read_optional(array[1], tokens.refresh_token)) return std::nullopt;
    if (array.size() > 2 && !read_optional(array[2], tokens.id_token)) return std::nullopt;
    return tokens;
}

Independent read_independently(std::string_view body) {
    // nlohmann ends its input at a NUL byte.
    if (body.find('\0') != std::string_view::npos) return {};
    if (!text::is_valid_utf8(body)) return {true, std::nullopt};
    // nlohmann skips a byte-order mark; JSON text has none.
    if (body.starts_with(kByteOrderMark)) return {true, std::nullopt};
    bool repeated = false;
    std::array<bool, kMembers.size()> seen{};
    const nlohmann::json::parser_callback_t watch =
        [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
            if (event == nlohmann::json::parse_event_t::key && depth == 1) {
                for (std::size_t i = 0; i < kMembers.size(); ++i) {
                    if (parsed == kMembers[i]) {
                        repeated = repeated || seen[i];
                        seen[i] = true;
                    }
                }
            }
            return true;
        };
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(body, watch);
    } catch (const nlohmann::json::out_of_range& error) {
        if (error.id == kNumberOverflow) return {};
        return {true, std::nullopt};
    } catch (const nlohmann::json::exception&) {
        return {true, std::nullopt};
    }
    if (value.is_object()) return {true, repeated ? std::nullopt : from_object(value)};
    if (value.is_array()) return {true, from_array(value)};
    return {true, std::nullopt};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto tokens = signin::parse_token_response(body);

    const Independent independent = read_independently(body);
    if (independent.judged) {
        if (tokens.has_value() != independent.tokens.has_value()) {
            fail(tokens ? "accepted what another parser refuses" : "refused a token answer", body);
        }
        if (tokens && (tokens->access_token != independent.tokens->access_token ||
                       tokens->refresh_token != independent.tokens->refresh_token ||
                       tokens->id_token != independent.tokens->id_token)) {
            fail("read other texts", body);
        }
    }
    if (!tokens) return 0;
    for (const auto* kept : {&tokens->refresh_token, &tokens->id_token}) {
        if (*kept && !text::is_valid_utf8(**kept)) fail("kept a text that is not UTF-8", body);
    }
    if (!text::is_valid_utf8(tokens->access_token)) fail("kept a text that is not UTF-8", body);

    signin::ProviderEndpoints endpoints;
    endpoints.api_origin = "https://api.openai.com";
    const auto account = signin::read_chatgpt_account(endpoints, *tokens);
    if (account && *account && (*account)->empty()) fail("empty account id", body);
    return 0;
}
