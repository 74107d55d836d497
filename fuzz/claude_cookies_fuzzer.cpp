// Feeds the Claude sign-in's cookie match with the cookie lists a web page can set.
//
// Input: one cookie per line, "name=value" (the name ends at the first "="; a line without one is
// a cookie with that name and an empty value). A session taken from the list carries the values
// of cookies named exactly sessionKey and lastActiveOrg, each in its own field.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_failure.h"
#include "zemvari/platform/in_app_window.h"
#include "zemvari/signin/signin_claude_ai.h"

namespace platform = zemvari::platform;
namespace signin = zemvari::signin;

namespace {

using zemvari::fuzz::fail;

std::vector<platform::Cookie> cookie_list(std::string_view input) {
    std::vector<platform::Cookie> cookies;
    while (!input.empty()) {
        const auto end = input.find('\n');
        const auto line = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        const auto equals = line.find('=');
        cookies.push_back(platform::Cookie{
            std::string(line.substr(0, equals)),
            equals == std::string_view::npos ? std::string() : std::string(line.substr(equals + 1)),
        });
    }
    return cookies;
}

bool holds(const std::vector<platform::Cookie>& cookies, std::string_view name,
           std::string_view value) {
    for (const auto& cookie : cookies) {
        if (cookie.name == name && cookie.value == value) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto cookies = cookie_list(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto session = signin::find_claude_session(cookies);
    if (!session) return 0;
    if (!holds(cookies, "sessionKey", session->session_key)) fail("session value not a sessionKey");
    if (!holds(cookies, "lastActiveOrg", session->org_id)) fail("org value not a lastActiveOrg");
    return 0;
}
