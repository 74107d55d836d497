/*
 * Takes a crash-report endpoint apart with libcurl's URL parser and builds from the parts the
 * address events are posted to. The scheme, the key and the project id are checked in turn, and
 * the first failure returns its own error text. A secret after the key is not read, so it does not
 * reach the result.
 */
#include "zemvari/platform/crash_dsn.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace zemvari::platform {
namespace {

struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    // libcurl allocates the text, so it is copied and then released with curl_free. An absent
    // part, such as a port that was not given, comes back as nullopt.
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string value(text);
    curl_free(text);
    return value;
}

bool is_decimal(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::expected<CrashDsn, std::string> parse_crash_dsn(std::string_view dsn,
                                                     CrashTransport transport) {
    std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
    if (!url) return std::unexpected("crash-report endpoint: out of memory");
    // libcurl needs a terminating NUL, which a string_view does not promise.
    std::string text(dsn);
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        return std::unexpected("crash-report endpoint is not a valid address");
    }
    std::string scheme = url_part(url.get(), CURLUPART_SCHEME).value_or("");
    std::string host = url_part(url.get(), CURLUPART_HOST).value_or("");
    // The host is compared as text, so "localhost" does not qualify.
    bool loopback_http = transport == CrashTransport::AllowLoopbackHttpForTests &&
                         scheme == "http" && host == "127.0.0.1";
    if (scheme != "https" && !loopback_http) {
        return std::unexpected("crash-report endpoint must use https");
    }
    std::string key = url_part(url.get(), CURLUPART_USER).value_or("");
    if (key.empty()) return std::unexpected("crash-report endpoint has no public key");

    std::string path = url_part(url.get(), CURLUPART_PATH).value_or("/");
    while (path.size() > 1 && path.ends_with('/')) path.pop_back();
    // For "/base/42" the slash at 5 gives project id "42" and prefix "/base", hence
    // "/base/api/42/envelope/". A bare "/" leaves an empty id, which is_decimal refuses.
    std::size_t last_slash = path.rfind('/');
    std::string project_id = path.substr(last_slash + 1);
    if (!is_decimal(project_id)) {
        return std::unexpected("crash-report endpoint has no numeric project id");
    }
    std::string prefix = path.substr(0, last_slash);

    // Flags of 0 add no default port, so the address has one only if the endpoint did.
    std::optional<std::string> port = url_part(url.get(), CURLUPART_PORT);
    std::string authority = port ? host + ":" + *port : host;
    return CrashDsn{key, project_id,
                    scheme + "://" + authority + prefix + "/api/" + project_id + "/envelope/"};
}

}  // namespace zemvari::platform
