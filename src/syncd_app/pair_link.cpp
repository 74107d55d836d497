/*
 * Builds the pairing link and draws it as a QR code. syncd_pair_qr_svg passes the quit gate, locks
 * the daemon slot and gives the handle's pair_url to qr_svg, which encodes it, sizes it with
 * qr_layout and draws the dark modules as a single path. Layout and path share the same quiet
 * zone, which keeps the symbol centred in the image.
 */
#include "zemvari/syncd_app/pair_link.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <qrcodegen.hpp>

namespace zemvari::syncd_app {

namespace {

constexpr int kQuietZoneModules = 4;
constexpr int kMaxImagePixels = 512;

// One path segment per run of dark modules in a row.
std::string dark_module_path(const qrcodegen::QrCode& code, int module_pixels) {
    std::string path;
    const int size = code.getSize();
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size;) {
            if (!code.getModule(x, y)) {
                ++x;
                continue;
            }
            int run = 1;
            while (x + run < size && code.getModule(x + run, y)) ++run;
            const int width = run * module_pixels;
            // Each run is a closed rectangle moved in by the quiet zone: with 17-pixel modules, 7
            // dark ones from (0, 0) give "M68,68h119v17h-119z".
            path +=
                fmt::format("M{},{}h{}v{}h-{}z", (x + kQuietZoneModules) * module_pixels,
                            (y + kQuietZoneModules) * module_pixels, width, module_pixels, width);
            x += run;
        }
    }
    return path;
}

}  // namespace

std::string percent_encode_component(std::string_view text) {
    return boost::urls::encode(text, boost::urls::unreserved_chars);
}

std::string pair_link(std::string_view hostname, std::uint16_t port, std::string_view fingerprint,
                      std::string_view shared_secret) {
    // Encoding keeps an "&" in the host or the secret from ending its field early; the fingerprint
    // goes in as given.
    return fmt::format("lanternix://pair?host={}&port={}&fp={}&secret={}&v=1",
                       percent_encode_component(hostname), port, fingerprint,
                       percent_encode_component(shared_secret));
}

QrLayout qr_layout(int modules) {
    const int side = modules + 2 * kQuietZoneModules;
    // The division rounds down: 21 modules make a side of 29, 512 / 29 gives 17, and the image is
    // 493 pixels. A side above 512 gets 1-pixel modules and exceeds the limit.
    const int module_pixels = std::max(1, kMaxImagePixels / side);
    return {module_pixels, side * module_pixels};
}

std::expected<std::string, std::string> qr_svg(std::string_view text) {
    try {
        const std::vector<qrcodegen::QrSegment> segments =
            qrcodegen::QrSegment::makeSegments(std::string(text).c_str());
        // Exactly M: no boost to a higher level that would still fit the version.
        const auto code = qrcodegen::QrCode::encodeSegments(
            segments, qrcodegen::QrCode::Ecc::MEDIUM, qrcodegen::QrCode::MIN_VERSION,
            qrcodegen::QrCode::MAX_VERSION, -1, false);
        const QrLayout layout = qr_layout(code.getSize());
        return fmt::format(
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
            "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"{0}\" "
            "height=\"{0}\" viewBox=\"0 0 {0} {0}\" shape-rendering=\"crispEdges\">"
            "<rect x=\"0\" y=\"0\" width=\"{0}\" height=\"{0}\" fill=\"#fff\"/>"
            "<path fill=\"#000\" d=\"{1}\"/></svg>",
            layout.image_pixels, dark_module_path(code, layout.module_pixels));
    } catch (const std::exception& error) {
        return std::unexpected(std::string("qr: ") + error.what());
    }
}

boost::asio::awaitable<std::expected<std::string, std::string>> syncd_pair_qr_svg(
    std::shared_ptr<SyncDaemonState> state) {
    // Kept until the coroutine ends, so quitting waits for the drawing before it takes the daemon
    // out.
    const auto pass = state->quit->enter();
    if (!pass) co_return std::string();
    // Held while the code is drawn, since pair_url is read from the handle in the slot.
    auto slot = co_await state->daemon->lock();
    if (!*slot) co_return std::string();
    co_return qr_svg((*slot)->pair_url);
}

}  // namespace zemvari::syncd_app
