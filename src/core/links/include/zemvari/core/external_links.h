#pragma once
// The maker's approved addresses, the only ones the page may open outside the window.

#include <boost/asio/awaitable.hpp>

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace zemvari::core {

// The five build-time addresses, in order: support e-mail, product page, support page, terms of
// use, privacy policy.
const std::array<std::string_view, 5>& external_url_allow_list();

// Opens the URL with the user's default handler when it equals an approved address exactly and
// holds no control character, awaiting the opener's verdict on the caller's executor; otherwise
// fails with "only approved external URLs can be opened". An opener that fails gives
// "open external URL: {}".
boost::asio::awaitable<std::expected<void, std::string>> open_external_url(std::string url);

}  // namespace zemvari::core
