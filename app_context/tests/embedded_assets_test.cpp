/*
 * Checks the real page build compiled into the program, not a made-up table: that its files
 * decompress, that the document refers to the script and stylesheet by their table keys, and that
 * the policy sent with the page admits the script by its hash. The last case ties the script's
 * content to the crash-report settings of the same build.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "zemvari/app_context/app_context.h"
#include "zemvari/platform/asset_protocol.h"
#include "zemvari/platform/crash_build_settings.h"

namespace zemvari::app_context {
namespace {

std::string sha256_base64(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    unsigned char encoded[64];
    // A digest of 32 bytes becomes 44 characters of Base64. EVP_EncodeBlock also writes a closing
    // zero byte, which fits in the buffer and is not counted in n.
    int n = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
    return std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(n));
}

TEST(EmbeddedAssets, HoldTheDocumentScriptAndStylesheet) {
    auto table = EmbeddedAssetTable::compiled();
    ASSERT_EQ(table.assets().size(), 3u);
    std::string script_key, style_key;
    for (const auto& asset : table.assets()) {
        if (asset.key.ends_with(".js")) script_key = asset.key;
        if (asset.key.ends_with(".css")) style_key = asset.key;
        // Compression should not enlarge a file noticeably; the 16 bytes leave room for the
        // stream's overhead on very small input.
        EXPECT_LT(asset.stored.size(), asset.plain_size + 16) << asset.key;
        auto plain = table.get(asset.key);
        ASSERT_TRUE(plain) << asset.key;
        EXPECT_EQ(plain->bytes.size(), asset.plain_size);
    }
    // This also fails when no script was found, since the key is then still empty.
    ASSERT_TRUE(script_key.starts_with("/assets/index-"));
    ASSERT_TRUE(style_key.starts_with("/assets/index-"));

    auto document = table.get("/index.html");
    ASSERT_TRUE(document);
    // Build file names vary after "index-", so the expected link is made from the key found in the
    // table rather than written out here.
    EXPECT_NE(document->bytes.find("src=\"" + script_key + "\""), std::string::npos);
    EXPECT_NE(document->bytes.find("href=\"" + style_key + "\""), std::string::npos);
    EXPECT_NE(document->bytes.find("<div id=\"root\"></div>"), std::string::npos);
    // The policy's script-src has no 'unsafe-inline', so the document must not rely on a plain
    // inline script.
    EXPECT_EQ(document->bytes.find("<script>"), std::string::npos);

    auto script = table.get(script_key);
    ASSERT_EQ(table.global_script_hashes().size(), 1u);
    const auto hash = std::string(table.global_script_hashes()[0]);
    // Eight characters for 'sha256- with its opening quote, 44 for the Base64 digest and one for
    // the closing quote.
    EXPECT_EQ(hash.size(), 53u);
    // The hash is taken over the decompressed bytes, the ones the browser runs. If script and hash
    // came from different builds, the policy would block the page's script.
    EXPECT_EQ(hash, "'sha256-" + sha256_base64(script->bytes) + "'");
}

TEST(EmbeddedAssets, ThePageDocumentCarriesThePolicyWithTheScriptHash) {
    auto context = build_app_context(EmbeddedAssetTable::compiled());
    const auto& policy = context.config.security.content_security_policy;
    // The table holds just the document, a script and a stylesheet, so "/" and "/statistics" are
    // not keys in it. They must still be answered with the page document and its policy.
    for (const char* path : {"/", "/index.html", "/statistics"}) {
        auto answer = platform::answer_asset_request(*context.assets, path, policy);
        EXPECT_EQ(answer.content_type, "text/html") << path;
        ASSERT_TRUE(answer.content_security_policy) << path;
        const std::string hash(EmbeddedAssetTable::compiled().global_script_hashes()[0]);
        // The configured policy has only 'self' in script-src. The hash must be added right after
        // it when the request is answered; elsewhere in the policy it would not admit the script.
        EXPECT_NE(answer.content_security_policy->find("script-src 'self' " + hash),
                  std::string::npos);
    }
}

// The page takes its crash-report settings from the same build settings as the native client,
// and a build without an endpoint leaves the client out of the script.
TEST(EmbeddedAssets, TheScriptHoldsTheCrashClientOnlyWithTheBuildsEndpoint) {
    auto table = EmbeddedAssetTable::compiled();
    std::string script;
    for (const auto& asset : table.assets()) {
        if (asset.key.ends_with(".js")) script = table.get(asset.key)->bytes;
    }
    ASSERT_FALSE(script.empty());
    const bool has_client = script.find("__SENTRY__") != std::string::npos;
    // All three settings are needed: with any one of them empty, the script must not contain the
    // client.
    const bool reports = !platform::kBuiltInCrashDsn.empty() &&
                         !platform::kBuiltInCrashRelease.empty() &&
                         !platform::kBuiltInCrashEnvironment.empty();
    // Compares both ways, so a client left in a build without settings fails just as a missing
    // client does in a build with them.
    EXPECT_EQ(has_client, reports);
    if (reports) {
        for (std::string_view setting : {platform::kBuiltInCrashDsn, platform::kBuiltInCrashRelease,
                                         platform::kBuiltInCrashEnvironment}) {
            EXPECT_NE(script.find(setting), std::string::npos) << setting;
        }
    }
}

}  // namespace
}  // namespace zemvari::app_context
