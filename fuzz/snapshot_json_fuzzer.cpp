// Feeds the daemon's snapshot answer and event stream with the state.json texts a producer may
// write: the compact rewrite that /v1/snapshot serves and the event that /v1/snapshot/sse sends.
//
// A rewrite holds the same JSON value as the file (as an independent parser, nlohmann, reads
// both), rewrites to itself, travels as exactly one data line, and is refused once a byte that
// JSON never holds follows the file's text. An event of any text is
// framed: its name line, then data lines without a line break of their own, then an empty line.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_failure.h"
#include "zemvari/syncd/snapshot.h"

namespace syncd = zemvari::syncd;

namespace {

using zemvari::fuzz::fail;

void check_framing(std::string_view event) {
    constexpr std::string_view kName = "event: snapshot\n";
    if (!event.starts_with(kName) || !event.ends_with("\n\n")) fail("event framing", event);
    std::string_view lines = event.substr(kName.size(), event.size() - kName.size() - 1);
    while (!lines.empty()) {
        const auto end = lines.find('\n');
        const auto line = lines.substr(0, end);
        if (!line.starts_with("data: ") || line.find('\r') != std::string_view::npos)
            fail("event data line", event);
        lines.remove_prefix(end + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_framing(syncd::format_sse_event("snapshot", text));

    const auto rewritten = syncd::rewrite_snapshot_json(text);
    if (!rewritten) return 0;
    const auto read = [](std::string_view json) {
        try {
            return nlohmann::json::parse(json);
        } catch (const nlohmann::json::exception& error) {
            fail(error.what(), json);
        }
    };
    if (read(*rewritten) != read(text)) fail("rewrite changed the value", *rewritten);
    // Only whitespace may follow the value: a NUL byte (where nlohmann stops reading) is no end.
    if (syncd::rewrite_snapshot_json(std::string(text) + '\0'))
        fail("taken with a NUL after it", text);
    const auto again = syncd::rewrite_snapshot_json(*rewritten);
    if (!again || *again != *rewritten) fail("rewrite not stable", *rewritten);
    if (syncd::format_sse_event("snapshot", *rewritten) !=
        "event: snapshot\ndata: " + *rewritten + "\n\n") {
        fail("rewrite not one data line", *rewritten);
    }
    return 0;
}
