/*
 * Finds assets and script hashes by scanning the table's spans in order. Nothing is cached, so
 * each successful get decompresses its asset again.
 */
#include "zemvari/app_context/embedded_asset_table.h"

#include <brotli/decode.h>

#include <string>

namespace zemvari::app_context {

std::optional<platform::Asset> EmbeddedAssetTable::get(std::string_view key) const {
    for (const auto& asset : assets_) {
        if (asset.key != key) continue;
        std::string plain(asset.plain_size, '\0');
        // In and out: the buffer's capacity before the call, the number of bytes written after it.
        std::size_t decoded_size = plain.size();
        auto result =
            BrotliDecoderDecompress(asset.stored.size(), asset.stored.data(), &decoded_size,
                                    reinterpret_cast<std::uint8_t*>(plain.data()));
        // A stream can decode without error and still be shorter than plain_size, so both are
        // checked.
        if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != asset.plain_size) {
            return std::nullopt;
        }
        return platform::Asset{std::move(plain)};
    }
    return std::nullopt;
}

std::vector<std::string> EmbeddedAssetTable::csp_hashes(std::string_view page_key) const {
    // The global hashes come first and apply to an unknown page too; all rows matching the page
    // then add theirs.
    std::vector<std::string> hashes(global_hashes_.begin(), global_hashes_.end());
    for (const auto& page : page_hashes_) {
        if (page.page_key != page_key) continue;
        hashes.insert(hashes.end(), page.inline_script_hashes.begin(),
                      page.inline_script_hashes.end());
    }
    return hashes;
}

}  // namespace zemvari::app_context
