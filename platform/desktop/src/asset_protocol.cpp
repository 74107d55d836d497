/*
 * Turns a page request path into an asset key, finds the asset and builds the response with its
 * content type. For HTML it also extends the security policy with the script hashes belonging to
 * the key that was found. Nothing is kept between requests; what is served depends on the
 * arguments alone.
 */
#include "zemvari/platform/asset_protocol.h"

#include <algorithm>
#include <array>
#include <utility>

namespace zemvari::platform {
namespace {

std::string to_key(std::string_view candidate) {
    std::string key = "/";
    key.append(candidate);
    std::replace(key.begin(), key.end(), '\\', '/');
    return key;
}

}  // namespace

std::string csp_with_script_hashes(std::string_view policy,
                                   const std::vector<std::string>& hashes) {
    if (hashes.empty()) return std::string(policy);
    std::string extra;
    for (const auto& hash : hashes) extra += " " + hash;

    std::string result;
    bool found = false;
    std::size_t start = 0;
    // Each directive is copied with its own spacing, and only the match uses the trimmed view.
    // With hash 'h1', "default-src 'self'; script-src 'self'" becomes "default-src 'self';
    // script-src 'self' 'h1'". The bound includes the size so that an empty policy or a trailing
    // semicolon still gets its last, empty pass.
    while (start <= policy.size()) {
        std::size_t end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        std::string_view directive = policy.substr(start, end - start);
        std::string_view trimmed = directive;
        while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
        result.append(directive);
        // The space in the prefix keeps script-src-elem and script-src-attr from matching.
        if (trimmed == "script-src" || trimmed.starts_with("script-src ")) {
            result.append(extra);
            found = true;
        }
        if (end == policy.size()) break;
        result.push_back(';');
        start = end + 1;
    }
    if (!found) result += (result.empty() ? "script-src" : "; script-src") + extra;
    return result;
}

std::string content_type_for(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> types{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/vnd.microsoft.icon"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain"},
    }};
    // The match is case-sensitive and includes the dot, so ".mjs" isn't taken for ".js" and the
    // table's order doesn't matter.
    for (const auto& [extension, type] : types) {
        if (key.ends_with(extension)) return std::string(type);
    }
    return "application/octet-stream";
}

AssetResponse answer_asset_request(const AssetSource& assets, std::string_view request_path,
                                   std::string_view policy) {
    std::string_view path = request_path;
    if (path.ends_with('/')) path.remove_suffix(1);
    if (path.starts_with('/')) path.remove_prefix(1);
    std::string base = path.empty() ? std::string("index.html") : std::string(path);

    // "/settings/" is tried as "/settings", "/settings.html", "/settings/index.html" and last
    // "/index.html"; "/" goes straight to the page document.
    const std::array<std::string, 4> candidates{base, base + ".html", base + "/index.html",
                                                std::string("index.html")};
    for (const auto& candidate : candidates) {
        std::string key = to_key(candidate);
        auto asset = assets.get(key);
        if (!asset) continue;
        AssetResponse response;
        // Type and policy follow the key that was found, not the path asked for: a missing script
        // answered by the fallback is sent as text/html with status 200.
        response.content_type = content_type_for(key);
        response.body = std::move(asset->bytes);
        if (key.ends_with(".html")) {
            response.content_security_policy =
                csp_with_script_hashes(policy, assets.csp_hashes(key));
        }
        return response;
    }
    // Reached only when the page document itself is missing from the assets.
    return AssetResponse{404, "text/plain", "", std::nullopt};
}

}  // namespace zemvari::platform
