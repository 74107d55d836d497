/*
 * Checks how the session store is read from JSON, written back, given missing times and saved in
 * the background. The fixture tests run the plain load and save functions on a file in a temporary
 * folder and compare the store, the text on disk and the warnings on standard error. The later
 * tests drive a file object that takes the store's content from coroutines and lets them wait for
 * the outcome of the write. They hold the blocking threads or substitute the writer, so that
 * timing and failures are repeatable.
 */
#include "zemvari/syncd/session_store.h"

#include "temp_folder.h"

#include "zemvari/async/blocking_pool.h"
#include "zemvari/net/connection_executors.h"
#include "zemvari/syncd/daemon_runtime.h"
#include "zemvari/syncd/tokens.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <future>
#include <vector>

namespace zemvari::syncd {
namespace {

using testing::mode_of;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

const std::string kKey = std::string(64, 'a');

class SessionStoreTest : public ::testing::Test {
  protected:
    // Loads the file holding content and returns the store with what went to standard error.
    std::pair<SessionStore, std::string> load(std::string_view content) {
        write_file(path, content);
        CaptureStderr();
        SessionStore store = load_session_store(path);
        // Braced initialisers are evaluated left to right, so the store is moved out first and the
        // capture ends after it. Each CaptureStderr needs this matching call before the next
        // capture can start, which matters for the tests that call load in a loop.
        return {std::move(store), GetCapturedStderr()};
    }

    // Must stay declared before path, whose initialiser uses it: members are initialised in
    // declaration order.
    TempFolder folder;
    std::filesystem::path path = folder / "sessions.json";
};

TEST_F(SessionStoreTest, MissingFileAndFolderStartEmptySilently) {
    CaptureStderr();
    // The parent folder is missing too, so neither level may cause a warning.
    const SessionStore store = load_session_store(folder / "syncd" / "sessions.json");
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_TRUE(store.sessions.empty());
}

TEST_F(SessionStoreTest, ReadsTheAcceptedForms) {
    struct Case {
        std::string name;
        std::string content;
        SessionStore expected;
    };
    // Unknown members are skipped at both levels, and a time that is null or absent loads as no
    // time. The last case is 2^64 - 1, the largest value that a 64-bit unsigned time can hold.
    const std::vector<Case> cases = {
        {"empty object", "{}", {}},
        {"empty sessions and another member", R"({"sessions": {}, "version": [1, {"x": 2}]})", {}},
        {"surrounding whitespace", " \t\r\n{\"sessions\":{}}\n\n", {}},
        {"record with a time",
         R"({"sessions": {")" + kKey + R"(": {"last_seen": 1700000000}}})",
         {{{kKey, {1700000000}}}}},
        {"empty record", R"({"sessions": {")" + kKey + R"(": {}}})", {{{kKey, {}}}}},
        {"null time", R"({"sessions": {")" + kKey + R"(": {"last_seen": null}}})", {{{kKey, {}}}}},
        {"unknown members at both levels",
         R"({"sessions": {")" + kKey + R"(": {"last_seen": 5, "device": "x"}}, "other": 1})",
         {{{kKey, {5}}}}},
        {"repeated key: the later record wins",
         R"({"sessions": {")" + kKey + R"(": {"last_seen": 5}, ")" + kKey +
             R"(": {"last_seen": 6}}})",
         {{{kKey, {6}}}}},
        {"largest time",
         R"({"sessions": {"k": {"last_seen": 18446744073709551615}}})",
         {{{"k", {UINT64_MAX}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [store, warnings] = load(c.content);
        EXPECT_EQ(warnings, "");
        EXPECT_EQ(store, c.expected);
    }
}

TEST_F(SessionStoreTest, MalformedFilesStartEmptyWithTheParseWarning) {
    const std::string record = R"({"sessions": {"k": {"last_seen": 5}}})";
    // The third time is 2^64, one more than the largest accepted value. A member repeated inside a
    // record or at the top level is refused, although a repeated session key is accepted above.
    // The last text opens three braces and closes one.
    const std::vector<std::string> cases = {
        R"({"sessions": {"k": {"last_seen": -1}}})",
        R"({"sessions": {"k": {"last_seen": 1.5}}})",
        R"({"sessions": {"k": {"last_seen": 18446744073709551616}}})",
        R"({"sessions": {"k": {"last_seen": "5"}}})",
        R"({"sessions": {"k": {"last_seen": 5, "last_seen": 6}}})",
        R"({"sessions": {}, "sessions": {}})",
        R"({"sessions": {"k": {"last_seen": 5},}})",
        "\xEF\xBB\xBF" + record,
        record + " x",
        record + "{}",
        "",
        "[1, 2]",
        R"({"sessions": {"k": {"last_seen": 5})",
    };
    for (const auto& content : cases) {
        SCOPED_TRACE(content);
        const auto [store, warnings] = load(content);
        EXPECT_TRUE(store.sessions.empty());
        EXPECT_TRUE(
            warnings.starts_with("zemvari-syncd: failed to parse session store; starting "
                                 "empty: "))
            << warnings;
        EXPECT_TRUE(warnings.ends_with("\n"));
        // Together with the check of the ending, this proves that the warning is exactly one line,
        // whatever the content was.
        EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1);
    }
    // The reader's expectation names the record types.
    EXPECT_NE(load(R"({"sessions": {"k": 5}})").second.find("expected struct SessionRecord"),
              std::string::npos);
    // The whole file is a single JSON string here, so the mismatch is at the top level and the
    // outer type is named.
    EXPECT_NE(load(R"("sessions")").second.find("expected struct SessionStore"), std::string::npos);
}

TEST_F(SessionStoreTest, InvalidUtf8GivesTheReadWarning) {
    // The byte 0xff can't occur in UTF-8. The JSON around it is well formed, so the warning must
    // be the one for reading, with its I/O error text, and not the one for parsing.
    const auto [store, warnings] = load("{\"sessions\": {\"\xff\": {}}}");
    EXPECT_TRUE(store.sessions.empty());
    EXPECT_TRUE(warnings.starts_with(
        "zemvari-syncd: failed to read session store; starting empty: I/O error: "))
        << warnings;
}

TEST_F(SessionStoreTest, SavesThePrettyLayoutOwnerOnly) {
    const auto nested = folder / "syncd" / "sessions.json";
    // The folder "syncd" doesn't exist yet, so the save has to create it, and the modes below
    // apply to what it created.
    ASSERT_TRUE(save_session_store(nested, {}));
    EXPECT_EQ(read_file(nested), "{\n  \"sessions\": {}\n}");
    EXPECT_EQ(mode_of(nested), 0600u);
    EXPECT_EQ(mode_of(folder / "syncd"), 0700u);

    ASSERT_TRUE(save_session_store(nested, SessionStore{{{kKey, {1700000000}}}}));
    EXPECT_EQ(read_file(nested), "{\n  \"sessions\": {\n    \"" + kKey +
                                     "\": {\n      \"last_seen\": 1700000000\n    }\n  }\n}");
    // A record without a time is written with an explicit null, which the loader accepts as no
    // time, so the distinction survives a round trip.
    ASSERT_TRUE(save_session_store(nested, SessionStore{{{kKey, {}}}}));
    EXPECT_NE(read_file(nested).find("\"last_seen\": null"), std::string::npos);

    const SessionStore two{{{kKey, {1}}, {std::string(64, 'b'), {2}}}};
    ASSERT_TRUE(save_session_store(nested, two));
    EXPECT_EQ(load_session_store(nested), two);
}

TEST_F(SessionStoreTest, SaveFailureIsAnIoError) {
    // A regular file stands where the parent folder would have to be. Creating the folder
    // therefore fails whatever the user's permissions are, which a read-only folder wouldn't
    // ensure for root.
    write_file(folder / "blocked", "");
    const auto saved = save_session_store(folder / "blocked" / "sessions.json", {});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind(), DaemonErrorKind::Io);
}

TEST(StampMissingLastSeenTest, StampsOnlyRecordsWithoutATime) {
    SessionStore store{{{"a", {}}, {"b", {7}}}};
    // Stamping with 0 shows that 0 is a real time and not a mark for a missing one: the second
    // call finds both records stamped, changes nothing and returns false.
    EXPECT_TRUE(stamp_missing_last_seen(store, 0));
    EXPECT_EQ(store, (SessionStore{{{"a", {0}}, {"b", {7}}}}));
    EXPECT_FALSE(stamp_missing_last_seen(store, 99));
}

TEST(SessionStorePathTest, LiesBesideTheSharedSecret) {
    DaemonConfig config;
    // A bare file name gives a bare result without "./". The root and the empty path name no file
    // to lie beside, so both fall back to the current folder.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/data/syncd/shared_secret.txt", "/data/syncd/sessions.json"},
        {"shared_secret.txt", "sessions.json"},
        {"/", "./sessions.json"},
        {"", "./sessions.json"},
    };
    for (const auto& [secret, expected] : cases) {
        config.shared_secret_path = secret;
        EXPECT_EQ(session_store_path(config), expected) << secret;
    }
}

TEST(SessionFileTest, WritesAfterTheLockIsReleasedAndEndsWithTheNewestContent) {
    namespace asio = boost::asio;
    TempFolder folder;
    const auto path = folder / "syncd" / "sessions.json";
    asio::io_context io;
    // Both blocking threads stay busy until released, as on a slow disk.
    std::promise<void> disk;
    // Shared, because every blocking task waits on its own copy; a plain future could be waited on
    // by one owner only.
    std::shared_future<void> disk_free = disk.get_future().share();
    auto pool = asio::use_service<async::BlockingPool>(io).executor();
    // One waiting task per thread fills the pool, so a write posted later has to queue behind
    // them.
    for (int i = 0; i < async::BlockingPool::kThreads; ++i) {
        asio::post(pool, [disk_free] { disk_free.wait(); });
    }
    auto store = std::make_shared<async::AsyncRwLock<SessionStore>>();
    auto file = std::make_shared<SessionFile>(path);
    int finished = 0;
    for (const char* token : {"first", "second", "third"}) {
        // The count goes up when a coroutine ends, with or without an exception, so it shows
        // completion only; the content check at the end shows success.
        asio::co_spawn(io, persist_new_session(file, store, token, 7),
                       [&finished](std::exception_ptr) { ++finished; });
    }
    // poll() runs what is ready and never blocks, so the loop ends when all three coroutines can
    // only wait for the disk. They still count as work, so run() can follow below without a
    // restart().
    while (io.poll() > 0) {
    }

    // Every pairing has changed the store and let go of its lock while the disk is busy.
    EXPECT_EQ(finished, 0);
    // Succeeds only if no pairing holds the lock. The guard is a temporary that is released at the
    // end of this statement, so that the read on the next line can succeed.
    ASSERT_TRUE(store->try_write());
    EXPECT_EQ(store->try_read().value()->sessions.size(), 3u);
    EXPECT_FALSE(std::filesystem::exists(path));

    // Has to come before run(), which would otherwise wait forever for the writes queued behind
    // the blocked threads.
    disk.set_value();
    io.run();
    EXPECT_EQ(finished, 3);
    EXPECT_EQ(load_session_store(path), **store->try_read());
}

TEST(SessionFileTest, AWriterGivenToTheFileTakesEveryContentAndItsOutcomeInsteadOfTheDisk) {
    namespace asio = boost::asio;
    TempFolder folder;
    const auto path = folder / "sessions.json";
    std::vector<std::string> contents;
    bool refuse = false;
    // The writer captures contents and refuse by reference, so both are declared before the file
    // and outlive it.
    auto file = std::make_shared<SessionFile>(
        path,
        [&](const std::filesystem::path& target, std::string_view text) -> DaemonResult<void> {
            EXPECT_EQ(target, path);
            contents.emplace_back(text);
            if (refuse) return std::unexpected(DaemonError::io("no room"));
            return {};
        });
    asio::io_context io;
    SessionStore store;
    std::vector<DaemonResult<void>> outcomes;
    auto stage_and_wait = [&] {
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                outcomes.push_back(
                    co_await SessionFile::written(file->stage(store, io.get_executor())));
            },
            asio::detached);
        // run() leaves the context stopped once it is out of work, and without restart() the
        // second call would return without running the coroutine.
        io.restart();
        io.run();
    };

    store.sessions["a"] = SessionRecord{1};
    stage_and_wait();
    refuse = true;
    store.sessions["b"] = SessionRecord{2};
    stage_and_wait();

    ASSERT_EQ(contents.size(), 2u);
    // The refused content was handed to the writer all the same; only its outcome differs.
    EXPECT_EQ(contents.back(), session_store_json(store));
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_TRUE(outcomes[0].has_value());
    ASSERT_FALSE(outcomes[1].has_value());
    EXPECT_NE(outcomes[1].error().message().find("no room"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(SessionFileTest, ParallelChangesOnBothWorkersEndWithTheWholeStoreOnDisk) {
    namespace asio = boost::asio;
    TempFolder folder;
    const auto path = folder / "sessions.json";
    auto store = std::make_shared<async::AsyncRwLock<SessionStore>>();
    auto file = std::make_shared<SessionFile>(path);
    DaemonRuntime runtime;
    // The executors are a service of the runtime's own context, so the context is queried from its
    // executor to reach the same instance that the runtime uses.
    auto& workers = asio::use_service<net::ConnectionExecutors>(
        asio::query(runtime.executor(), asio::execution::context));
    std::vector<std::future<void>> pairings;
    for (int i = 0; i < 100; ++i) {
        pairings.push_back(asio::co_spawn(
            *workers.next(), persist_new_session(file, store, "token-" + std::to_string(i), 9),
            asio::use_future));
    }
    // get() waits for the pairing and rethrows an exception from it, so a failed one ends the test
    // here.
    for (auto& pairing : pairings) pairing.get();
    // Waits for the file's outstanding writes before it is read back. The 100 tokens are distinct,
    // so a lost change would show as a smaller count.
    runtime.block_on(file->flushed());
    const SessionStore written = load_session_store(path);
    EXPECT_EQ(written.sessions.size(), 100u);
    EXPECT_EQ(written, **store->try_read());
}

}  // namespace
}  // namespace zemvari::syncd
