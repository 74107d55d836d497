#pragma once
// The pairing link a phone scans, and its QR code as an SVG document.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "zemvari/syncd_app/sync_daemon_state.h"

namespace zemvari::syncd_app {

// Every byte but ASCII letters, digits and "-._~" becomes "%" and two upper-case hex digits.
std::string percent_encode_component(std::string_view text);

// "lanternix://pair?host={}&port={}&fp={}&secret={}&v=1", host and secret percent-encoded.
std::string pair_link(std::string_view hostname, std::uint16_t port, std::string_view fingerprint,
                      std::string_view shared_secret);

// Module size and image size of a symbol of `modules` per side with a quiet zone of 4: the
// largest whole module that keeps the image within 512 pixels, at least 1.
struct QrLayout {
    int module_pixels;
    int image_pixels;
};
QrLayout qr_layout(int modules);

// The QR code of the text (error correction M, smallest version) as one SVG document, dark
// "#000" on light "#fff". Fails with "qr: " and the encoder's reason.
std::expected<std::string, std::string> qr_svg(std::string_view text);

// The QR code of the running daemon's pairing link, or the empty text while none runs.
boost::asio::awaitable<std::expected<std::string, std::string>> syncd_pair_qr_svg(
    std::shared_ptr<SyncDaemonState> state);

}  // namespace zemvari::syncd_app
