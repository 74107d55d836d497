#include <array>
#include <cstdint>

#include "zemvari/app_context/app_context.h"

namespace zemvari::app_context {
namespace {

constexpr int kSize = 256;

// A white "Z" on a solid blue field, computed when the program is compiled.
constexpr bool in_glyph(int x, int y) {
    constexpr int left = 72, right = 184, top = 64, bottom = 192, stroke = 24;
    if (x < left || x >= right || y < top || y >= bottom) return false;
    if (y < top + stroke || y >= bottom - stroke) return true;
    // The diagonal from the top right to the bottom left, measured along x.
    const int span_y = (bottom - stroke) - (top + stroke);
    const int span_x = (right - left) - stroke;
    const int diagonal_x = left + (span_x * ((bottom - stroke) - y)) / span_y;
    return x >= diagonal_x && x < diagonal_x + stroke;
}

constexpr std::array<std::uint8_t, kSize * kSize * 4> make_icon() {
    std::array<std::uint8_t, kSize * kSize * 4> pixels{};
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const bool white = in_glyph(x, y);
            const std::size_t i = static_cast<std::size_t>(y * kSize + x) * 4;
            pixels[i] = white ? 255 : 33;
            pixels[i + 1] = white ? 255 : 77;
            pixels[i + 2] = white ? 255 : 158;
            pixels[i + 3] = 255;
        }
    }
    return pixels;
}

constexpr auto kIconPixels = make_icon();

}  // namespace

platform::Image default_window_icon() {
    return platform::Image{kSize, kSize, kIconPixels};
}

}  // namespace zemvari::app_context
