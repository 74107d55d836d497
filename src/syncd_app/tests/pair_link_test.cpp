#include "zemvari/syncd_app/pair_link.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "syncd_app_fixture.h"

namespace zemvari::syncd_app {
namespace {

namespace fs = std::filesystem;

TEST(PairLink, PercentEncodesEveryByteOutsideTheUnreservedSet) {
    struct Case {
        std::string text;
        std::string encoded;
    };
    const Case cases[] = {
        {"zemvari-my-pc.lan_2~", "zemvari-my-pc.lan_2~"},
        {"a+b/c=", "a%2Bb%2Fc%3D"},
        {"büro pc", "b%C3%BCro%20pc"},
        {"?&#%", "%3F%26%23%25"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_encode_component(c.text), c.encoded) << c.text;
}

TEST(PairLink, CarriesHostPortFingerprintAndSecret) {
    const std::string fp(64, 'f');
    EXPECT_EQ(pair_link("zemvari-Büro", 7642, fp, "ab+/cd=="),
              "lanternix://pair?host=zemvari-B%C3%BCro&port=7642&fp=" + fp +
                  "&secret=ab%2B%2Fcd%3D%3D&v=1");
}

TEST(PairQr, ModulesAreAsLargeAsFitIn512Pixels) {
    // The code gets a margin of 4 modules on both sides: 57 + 8 = 65 modules, 512 / 65 gives 7
    // whole pixels, and 65 * 7 = 455.
    EXPECT_EQ(qr_layout(57).module_pixels, 7);
    EXPECT_EQ(qr_layout(57).image_pixels, 455);
    EXPECT_EQ(qr_layout(21).image_pixels, 493);  // 29 * 17
    // QR codes come in 40 sizes, from 21 to 177 modules a side in steps of 4.
    for (int modules = 21; modules <= 177; modules += 4) {
        const QrLayout layout = qr_layout(modules);
        EXPECT_LE(layout.image_pixels, 512) << modules;
        EXPECT_EQ(layout.image_pixels, (modules + 8) * layout.module_pixels);
        EXPECT_GT((modules + 8) * (layout.module_pixels + 1), 512) << modules;
    }
}

// A link as a fresh identity makes it: 44-character secret ending in "=".
std::string sample_link() {
    return pair_link("zemvari-OFFICE-PC", 7642,
                     "3f1a9c2e7b4d8e6f0a1b2c3d4e5f60718293a4b5c6d7e8f9012345678abcdef0",
                     "DrZSB4qDMUrMfJU/44qw8BTTzZL2UEBy0PqaEumT37U=");
}

TEST(PairQr, IsOneSvgDocumentOfTheFixedStructure) {
    auto svg = qr_svg(sample_link());
    ASSERT_TRUE(svg) << svg.error();
    // The back-reference \1 ties the height, the view box and the white background to the captured
    // width.
    const std::regex shape(
        R"re(<\?xml version="1\.0" encoding="UTF-8" standalone="yes"\?>)re"
        R"re(<svg xmlns="http://www\.w3\.org/2000/svg" version="1\.1" width="(\d+)" )re"
        R"re(height="\1" viewBox="0 0 \1 \1" shape-rendering="crispEdges">)re"
        R"re(<rect x="0" y="0" width="\1" height="\1" fill="#fff"/>)re"
        R"re(<path fill="#000" d="(M\d+,\d+h\d+v\d+h-\d+z)+"/></svg>)re");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(*svg, match, shape)) << *svg;
    EXPECT_LE(std::stoi(match[1]), 512);
    EXPECT_EQ(*svg, *qr_svg(sample_link()));
}

TEST(PairQr, TooLongForAnyVersionIsAnError) {
    // The largest QR code holds 2953 bytes, so 8000 cannot fit.
    auto svg = qr_svg(std::string(8000, 'x'));
    ASSERT_FALSE(svg);
    EXPECT_TRUE(svg.error().starts_with("qr: ")) << svg.error();
    EXPECT_GT(svg.error().size(), 4u);
}

std::string run_and_read(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

TEST(PairQr, AnIndependentDecoderReadsTheLinkBack) {
    std::string pattern = (fs::temp_directory_path() / "pair-qr-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    auto svg = qr_svg(sample_link());
    ASSERT_TRUE(svg);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // converter reads it.
    std::ofstream(folder / "qr.svg") << *svg;
    const std::string png = (folder / "qr.png").string();
    ASSERT_EQ(std::system(("rsvg-convert -o " + png + " " + (folder / "qr.svg").string()).c_str()),
              0);
    const std::string decoded = run_and_read("zbarimg --quiet --raw " + png);
    fs::remove_all(folder);
    // zbarimg ends the decoded text with a line break.
    EXPECT_EQ(decoded, sample_link() + "\n");
}

class PairQrCommand : public testing::AppFixture {};

TEST_F(PairQrCommand, GivesTheEmptyTextWithoutADaemonAndTheLinkOfTheRunningOne) {
    auto none = run(syncd_pair_qr_svg(state_));
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, "");
    {
        // The guard lives in this block alone, so the slot is unlocked again before the command
        // runs.
        auto slot = state_->daemon->try_lock();
        ASSERT_TRUE(slot);
        **slot = testing::stand_in_handle({"123456", 1, 300});
        (*slot)->get()->pair_url = sample_link();
    }
    auto svg = run(syncd_pair_qr_svg(state_));
    ASSERT_TRUE(svg);
    EXPECT_EQ(*svg, *qr_svg(sample_link()));
}

}  // namespace
}  // namespace zemvari::syncd_app
