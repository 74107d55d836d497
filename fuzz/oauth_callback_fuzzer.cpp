// Feeds the sign-in's loopback callback with what any local program may send to it: the bytes of
// one read, checked as the listener checks them (UTF-8, request line, target, query, state), and
// the page that answers them.
//
// Whatever the request holds, the texts it produces must be valid UTF-8, and the answer page must
// carry them escaped: a redirect's error description must never become markup in the browser.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_failure.h"
#include "zemvari/signin/oauth_callback.h"
#include "zemvari/text/utf8.h"

namespace signin = zemvari::signin;
namespace text = zemvari::text;

namespace {

using zemvari::fuzz::fail;

// The state the seeds and the dictionary carry, so that the checks after the state are reached.
constexpr std::string_view kExpectedState = "Zm9vYmFyYmF6cXV4cXV1eA";

// The text between two fixed pieces of the page.
std::string_view between(std::string_view page, std::string_view before, std::string_view after) {
    const auto start = page.find(before);
    if (start == std::string_view::npos) fail("page lacks", before);
    const auto from = start + before.size();
    const auto end = page.find(after, from);
    if (end == std::string_view::npos) fail("page lacks", after);
    return page.substr(from, end - from);
}

// No markup character, and every "&" starts one of the four entities the escape writes.
void check_escaped(std::string_view inserted) {
    if (inserted.find_first_of("<>\"") != std::string_view::npos) fail("unescaped", inserted);
    for (auto at = inserted.find('&'); at != std::string_view::npos;
         at = inserted.find('&', at + 1)) {
        const auto rest = inserted.substr(at);
        if (!rest.starts_with("&amp;") && !rest.starts_with("&lt;") && !rest.starts_with("&gt;") &&
            !rest.starts_with("&quot;")) {
            fail("bare ampersand", inserted);
        }
    }
}

// The 400 page of an error text: its length counts bytes, and the text is escaped.
void check_error_page(std::string_view error) {
    const std::string response =
        signin::oauth_callback_page("400 Bad Request", "Sign-in error", error);
    const auto head_end = response.find("\r\n\r\n");
    if (head_end == std::string::npos) fail("no end of head", response);
    const std::string_view page = std::string_view(response).substr(head_end + 4);
    const std::string length = "\r\nContent-Length: " + std::to_string(page.size()) + "\r\n";
    if (response.substr(0, head_end + 2).find(length) == std::string::npos)
        fail("wrong length", response);
    check_escaped(between(page, "<p>", "</p></body></html>"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view request(reinterpret_cast<const char*>(data), size);
    // The listener drops a request that is not UTF-8 before reading it.
    if (!text::is_valid_utf8(request)) return 0;
    const auto target = signin::parse_callback_request(request);
    if (!target) return 0;
    if (target->empty()) fail("empty target", request);

    const auto result = signin::handle_oauth_callback(*target, kExpectedState);
    if (result) {
        if (result->empty()) fail("empty code", *target);
        if (!text::is_valid_utf8(*result)) fail("code not UTF-8", *target);
    } else {
        if (!text::is_valid_utf8(result.error())) fail("error not UTF-8", *target);
        check_error_page(result.error());
    }
    return 0;
}
