/*
 * Holds views over the page's files and over the script hashes that belong in its security policy.
 * The table owns none of this data, and copying it copies just the spans, so the arrays behind
 * them must outlive the table and its copies. Its get returns freshly decompressed bytes that the
 * caller owns.
 */
#pragma once
// The page's build output, Brotli-compressed into the program's read-only data.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "zemvari/platform/context.h"

namespace zemvari::app_context {

struct EmbeddedAsset {
    std::string_view key;                  // request path, e.g. "/index.html"
    std::span<const std::uint8_t> stored;  // Brotli stream
    // The exact length after decompression: get sizes its buffer by it and refuses a stream that
    // yields another length.
    std::size_t plain_size;
};

struct PageHashes {
    std::string_view page_key;
    std::span<const std::string_view> inline_script_hashes;
};

class EmbeddedAssetTable final : public platform::AssetSource {
  public:
    EmbeddedAssetTable(std::span<const EmbeddedAsset> assets,
                       std::span<const std::string_view> global_script_hashes,
                       std::span<const PageHashes> page_hashes)
        : assets_(assets), global_hashes_(global_script_hashes), page_hashes_(page_hashes) {}

    // The table compiled from the page build.
    static EmbeddedAssetTable compiled();

    std::optional<platform::Asset> get(std::string_view key) const override;
    std::vector<std::string> csp_hashes(std::string_view page_key) const override;

    std::span<const EmbeddedAsset> assets() const { return assets_; }
    std::span<const std::string_view> global_script_hashes() const { return global_hashes_; }

  private:
    std::span<const EmbeddedAsset> assets_;
    std::span<const std::string_view> global_hashes_;
    std::span<const PageHashes> page_hashes_;
};

}  // namespace zemvari::app_context
