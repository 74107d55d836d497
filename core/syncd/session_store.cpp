/*
 * Maps the session store between memory and a JSON file that sits beside the shared secret.
 * Loading gives a store in every case: a read or parse failure yields an empty one, with a warning
 * unless the file is simply absent. Saving hands its error back instead. Stamping changes memory
 * only, so a caller that gets true must save the store itself to keep the new times.
 */
#include "zemvari/syncd/session_store.h"

#include "zemvari/syncd/config_files.h"

#include "zemvari/json/reader.h"
#include "zemvari/json/writer.h"

#include <fmt/core.h>

namespace zemvari::syncd {

namespace fs = std::filesystem;

// How the strict reader and the writer see the two records of sessions.json.
constexpr auto json_schema(json::SchemaOf<SessionRecord>) {
    return json::record<SessionRecord>("SessionRecord",
                                       json::field<&SessionRecord::last_seen>("last_seen"));
}
constexpr auto json_schema(json::SchemaOf<SessionStore>) {
    return json::record<SessionStore>("SessionStore",
                                      json::field<&SessionStore::sessions>("sessions"));
}

fs::path session_store_path(const DaemonConfig& config) {
    const fs::path& secret = config.shared_secret_path;
    // A path without a relative part, empty or just "/", gives ".". A bare file name has an empty
    // parent, so the result is then the sessions file name alone.
    const fs::path folder = secret.has_relative_path() ? secret.parent_path() : fs::path(".");
    return folder / kSessionsFileName;
}

SessionStore load_session_store(const fs::path& path) {
    auto text = read_text_file(path);
    if (!text) {
        if (!text.error().not_found) {
            warn_line(fmt::format("failed to read session store; starting empty: {}",
                                  DaemonError::io(text.error().message).message()));
        }
        return {};
    }
    auto store = json::read<SessionStore>(*text);
    if (!store) {
        warn_line(
            fmt::format("failed to parse session store; starting empty: {}", store.error().text()));
        return {};
    }
    return std::move(*store);
}

std::string session_store_json(const SessionStore& store) {
    return json::write(store, json::Layout::pretty);
}

DaemonResult<void> save_session_store(const fs::path& path, const SessionStore& store) {
    const std::string text = session_store_json(store);
    if (auto written = write_file_atomically(path, text, FileVisibility::OwnerOnly); !written) {
        return std::unexpected(DaemonError::io(written.error()));
    }
    return {};
}

bool stamp_missing_last_seen(SessionStore& store, std::uint64_t now) {
    bool changed = false;
    for (auto& [key, record] : store.sessions) {
        // Tests for presence, not value: a stored 0 is kept, and a second call finds nothing to do
        // and returns false.
        if (!record.last_seen) {
            record.last_seen = now;
            changed = true;
        }
    }
    return changed;
}

}  // namespace zemvari::syncd
