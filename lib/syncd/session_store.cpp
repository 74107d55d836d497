/*
 * Keeps the sessions in a JSON file beside the shared secret and writes that file whole each time.
 * Staging turns the store into text on the caller's thread, and a single writer job on the
 * blocking pool picks the text up from a state shared under a mutex. Texts staged while a write is
 * running replace one another, so only the newest reaches the disk. Each stage has a latch that
 * receives the result of the write that covered it, and callers await that latch.
 */
#include "zemvari/syncd/session_store.h"

#include "zemvari/async/blocking_pool.h"
#include "zemvari/syncd/config_files.h"

#include "zemvari/json/reader.h"
#include "zemvari/json/writer.h"

#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>

#include <fmt/core.h>

#include <mutex>
#include <vector>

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

namespace {

DaemonResult<void> write_session_text(const fs::path& path, std::string_view text) {
    if (auto written = write_file_atomically(path, text, FileVisibility::OwnerOnly); !written) {
        return std::unexpected(DaemonError::io(written.error()));
    }
    return {};
}

}  // namespace

fs::path session_store_path(const DaemonConfig& config) {
    const fs::path& secret = config.shared_secret_path;
    // For /a/secret the folder is /a. A bare file name has an empty parent, which leaves the
    // sessions file relative to the working directory. An empty path or a plain root has no
    // relative part and gives ".".
    const fs::path folder = secret.has_relative_path() ? secret.parent_path() : fs::path(".");
    return folder / kSessionsFileName;
}

SessionStore load_session_store(const fs::path& path) {
    auto text = read_text_file(path);
    if (!text) {
        // A file that does not exist yet is a normal start and stays silent; other read errors are
        // logged. In both cases the caller gets an empty store and no error.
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
    return write_session_text(path, session_store_json(store));
}

struct SessionFile::State : std::enable_shared_from_this<State> {
    // An empty writer selects write_session_text.
    State(fs::path file, Writer writer)
        : path(std::move(file)), writer(writer ? std::move(writer) : Writer(write_session_text)) {}

    // Runs on the blocking pool until nothing new is staged.
    void write_staged() {
        for (;;) {
            std::string text;
            std::vector<Pending> carried;
            {
                std::lock_guard hold(mutex);
                // Finding nothing staged and clearing the flag happen under one lock. Otherwise a
                // stage could slip in between, see a writer still active, start none, and leave
                // its text unwritten.
                if (!staged_text) {
                    writing = false;
                    return;
                }
                text = std::move(*staged_text);
                staged_text.reset();
                // Text and latches are taken together, so the result below goes to exactly the
                // stages this text covers.
                carried.swap(waiting);
            }
            // Runs without the mutex, so stage() need not wait for the disk. A failed write is
            // reported to its stages and not repeated.
            const auto result = writer(path, text);
            for (const auto& pending : carried) pending->set(result);
        }
    }

    const fs::path path;
    const Writer writer;
    std::mutex mutex;
    std::optional<std::string> staged_text;  // newer than anything written or being written
    std::vector<Pending> waiting;            // the stages staged_text carries
    Pending newest;                          // the last stage, for flushed()
    bool writing = false;                    // write_staged is queued or running
};

SessionFile::SessionFile(fs::path path, Writer writer)
    : state_(std::make_shared<State>(std::move(path), std::move(writer))) {}

const fs::path& SessionFile::path() const {
    return state_->path;
}

// The last caller to take the mutex wins, so stages must be made in the order of the changes to
// the store. If B and C are staged while A is being written, C's text replaces B's, and one write
// then sets both latches.
SessionFile::Pending SessionFile::stage(const SessionStore& store,
                                        const boost::asio::any_io_executor& executor) {
    auto text = session_store_json(store);
    auto pending = std::make_shared<async::AsyncLatch<DaemonResult<void>>>();
    bool start = false;
    {
        std::lock_guard hold(state_->mutex);
        state_->staged_text = std::move(text);
        state_->waiting.push_back(pending);
        state_->newest = pending;
        // The old flag value decides: only the stage that finds no active writer starts one.
        start = !std::exchange(state_->writing, true);
    }
    if (start) {
        auto& context = boost::asio::query(executor, boost::asio::execution::context);
        auto pool = boost::asio::use_service<async::BlockingPool>(context).executor();
        // The job holds its own reference to the state, so staged text is still written if the
        // SessionFile goes away first.
        boost::asio::post(pool, [state = state_] { state->write_staged(); });
    }
    return pending;
}

boost::asio::awaitable<DaemonResult<void>> SessionFile::written(Pending pending) {
    co_return co_await pending->wait();
}

boost::asio::awaitable<void> SessionFile::flushed() {
    Pending newest;
    {
        std::lock_guard hold(state_->mutex);
        newest = state_->newest;
    }
    // Null when nothing was ever staged. The last latch is enough, because latches are set in the
    // order they were staged.
    if (newest) co_await newest->wait();
}

// Existing times are left alone. The result tells the caller whether the store changed.
bool stamp_missing_last_seen(SessionStore& store, std::uint64_t now) {
    bool changed = false;
    for (auto& [key, record] : store.sessions) {
        if (!record.last_seen) {
            record.last_seen = now;
            changed = true;
        }
    }
    return changed;
}

}  // namespace zemvari::syncd
