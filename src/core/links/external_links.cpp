/*
 * Lets a URL through to the desktop's opener only after two checks: a byte scan for control
 * characters, then an exact comparison with the allow list. Both refusals give the same text, so
 * the caller cannot tell which check stopped it.
 */
#include "zemvari/core/external_links.h"

#include <algorithm>

#include "zemvari/core/external_links_config.h"
#include "zemvari/platform/shell_opener.h"

namespace zemvari::core {
namespace {

constexpr std::string_view kNotApproved = "only approved external URLs can be opened";

// U+0000 to U+001F, U+007F and, encoded as C2 80 to C2 9F, U+0080 to U+009F.
bool contains_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        // U+0085 arrives as C2 85 and is caught here, while C2 A0, the no-break space, passes the
        // scan. The bound keeps a C2 in last place from reading past the end.
        if (byte == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

}  // namespace

const std::array<std::string_view, 5>& external_url_allow_list() {
    return kExternalUrlAllowList;
}

boost::asio::awaitable<std::expected<void, std::string>> open_external_url(std::string url) {
    if (contains_control_character(url)) co_return std::unexpected(std::string(kNotApproved));
    const auto& allowed = external_url_allow_list();
    if (std::find(allowed.begin(), allowed.end(), url) == allowed.end()) {
        co_return std::unexpected(std::string(kNotApproved));
    }
    // The string is given away only here, once both checks have read it.
    auto opened = co_await platform::open_with_default_handler(std::move(url));
    if (!opened) co_return std::unexpected("open external URL: " + opened.error());
    co_return std::expected<void, std::string>();
}

}  // namespace zemvari::core
