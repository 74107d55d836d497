/*
 * Checks how asset requests are answered from an in-memory asset source: which file a path
 * resolves to, which content type it gets, and when the content security policy goes along. The
 * tests call answer_asset_request and csp_with_script_hashes directly, so neither WebKit nor a
 * window is involved.
 */
#include "zemvari/platform/asset_protocol.h"

#include <gtest/gtest.h>

#include <map>

namespace zemvari::platform {
namespace {

class MapAssets final : public AssetSource {
  public:
    std::optional<Asset> get(std::string_view key) const override {
        auto it = files.find(std::string(key));
        if (it == files.end()) return std::nullopt;
        return Asset{it->second};
    }
    // Only the main document has a script hash, so a hash seen in a policy must have come from a
    // lookup under "/index.html".
    std::vector<std::string> csp_hashes(std::string_view page_key) const override {
        return page_key == "/index.html" ? std::vector<std::string>{"'sha256-abc='"}
                                         : std::vector<std::string>{};
    }
    // Public so that a test can remove a file before asking for it.
    std::map<std::string, std::string> files{{"/index.html", "<doc>"},
                                             {"/assets/index-1.js", "js"},
                                             {"/assets/index-2.css", "css"},
                                             {"/docs/index.html", "<docs>"},
                                             {"/about.html", "<about>"}};
};

TEST(AssetProtocol, LooksUpCandidatesInOrderAndFallsBackToTheDocument) {
    MapAssets assets;
    struct Case {
        std::string_view path, body, type;
    };
    // "/about" resolves by adding ".html" and "/docs/" by adding "index.html". "/statistics"
    // matches no file and gets the main document, and so does the missing script: status 200 with
    // type text/html, not 404.
    const Case cases[] = {
        {"/", "<doc>", "text/html"},
        {"", "<doc>", "text/html"},
        {"/index.html", "<doc>", "text/html"},
        {"/assets/index-1.js", "js", "text/javascript"},
        {"/assets/index-2.css", "css", "text/css"},
        {"/about", "<about>", "text/html"},
        {"/docs/", "<docs>", "text/html"},
        {"/statistics", "<doc>", "text/html"},
        {"/assets/missing.js", "<doc>", "text/html"},
    };
    for (const auto& c : cases) {
        auto answer = answer_asset_request(assets, c.path, "script-src 'self'");
        EXPECT_EQ(answer.status, 200) << c.path;
        EXPECT_EQ(answer.body, c.body) << c.path;
        EXPECT_EQ(answer.content_type, c.type) << c.path;
    }
}

// The hash joins the end of the script-src directive and leaves its neighbours alone. A script
// asset carries no policy, even though one is passed in.
TEST(AssetProtocol, SendsThePolicyWithHashesOnlyWithHtml) {
    MapAssets assets;
    auto page =
        answer_asset_request(assets, "/", "default-src 'self'; script-src 'self'; img-src 'self'");
    ASSERT_TRUE(page.content_security_policy);
    EXPECT_EQ(*page.content_security_policy,
              "default-src 'self'; script-src 'self' 'sha256-abc='; img-src 'self'");
    EXPECT_FALSE(answer_asset_request(assets, "/assets/index-1.js", "x").content_security_policy);
}

// Without a script-src directive a new one is appended holding just the hashes; with no hashes the
// policy comes back unchanged.
TEST(AssetProtocol, AddsAScriptSrcDirectiveWhenThePolicyHasNone) {
    EXPECT_EQ(csp_with_script_hashes("default-src 'self'", {"'h'"}),
              "default-src 'self'; script-src 'h'");
    EXPECT_EQ(csp_with_script_hashes("script-src 'self'", {}), "script-src 'self'");
}

// The fallback needs "/index.html" itself, so 404 appears only once that document is gone too.
TEST(AssetProtocol, AnswersNotFoundWithoutAPageDocument) {
    MapAssets assets;
    assets.files.erase("/index.html");
    EXPECT_EQ(answer_asset_request(assets, "/nothing", "").status, 404);
}

}  // namespace
}  // namespace zemvari::platform
