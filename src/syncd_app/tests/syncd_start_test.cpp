// The start attempt under the daemon slot, the retry policy with its log lines, the status, and
// the host thread, with stand-in starts and waits that are recorded instead of slept.

#include "zemvari/syncd_app/syncd_start.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <limits>
#include <thread>

#include "syncd_app_fixture.h"
#include "zemvari/platform/app.h"
#include "zemvari/platform/log_plugin.h"
#include "zemvari/syncd_app/identity_mirror.h"
#include "zemvari/syncd_app/sync_commands.h"
#include "zemvari/syncd_app/syncd_status.h"

namespace zemvari::syncd_app {
namespace {

using testing::read_file;
using testing::RecordedWaits;
using testing::stand_in_started;

// The log prefix that StartTest's fixed clock produces; the two have to change together, or the
// whole-line comparisons fail.
constexpr const char* kStamp = "[2024-05-06][07:08:09]";

TEST(StartFailure, IgnoresAsciiCaseAndPassesWrappersOnlyThroughTheirCause) {
    struct Case {
        const char* text;
        bool failure;
    };
    // The rows pin what counts as a start failure, and so what gets retried. A marker may stand
    // anywhere in the text: "runtime build: thread start failed" matches through its ending, while
    // "runtime build: out of threads" does not. The wrapper "syncd start blocking task: " is no
    // marker, since "syncd start" needs its colon directly after it; with "syncd start: inner" as
    // the cause, the same wrapper matches.
    const Case cases[] = {
        {"syncd start: I/O error: denied", true},
        {"SYNCD START: x", true},
        {"server DID NOT START LISTENING", true},
        {"the StartFailed kind", true},
        {"daemon start failed", true},
        {"runtime build: out of threads", false},
        {"runtime build: thread start failed", true},
        {"syncd start blocking task: task failed: boom", false},
        {"syncd start blocking task: syncd start: inner", true},
        {"mkdir syncd: Permission denied", false},
        {"app_data_dir: no home folder", false},
        {"syncd startfailed", true},
        {"syncd start: port 7642 is in use by another program", true},
        {"syncd start: the syncd folder is in use by another running daemon", true},
        {"the application is closing", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_syncd_start_failure(c.text), c.failure) << c.text;
}

TEST(SyncStatus, NotRunningKeysInOrderWithTheStartsProgressLast) {
    // Comparing the dumped text rather than parsed values pins the key order too, because
    // ordered_json keeps the order of insertion.
    EXPECT_EQ(nlohmann::ordered_json(not_running_status()).dump(),
              R"({"running":false,"port":0,"hostname":"","fingerprintHex":"","pairUrl":"",)"
              R"("pairPin":"","pairPinExpiresAt":0,"starting":false,"startError":""})");
    const StartProgress::Snapshot retrying{
        .loop_in_progress = true,
        .last_error = "syncd start: port 7642 is in use by another program"};
    EXPECT_EQ(nlohmann::ordered_json(overlay_start_progress(not_running_status(), retrying)).dump(),
              R"({"running":false,"port":0,"hostname":"","fingerprintHex":"","pairUrl":"",)"
              R"("pairPin":"","pairPinExpiresAt":0,"starting":true,)"
              R"("startError":"syncd start: port 7642 is in use by another program"})");
    // A running daemon is never "starting".
    auto handle = testing::stand_in_handle({"042917", 1'700'000'000, 300});
    EXPECT_FALSE(overlay_start_progress(syncd_status_snapshot(*handle), retrying).starting);
}

TEST(SyncStatus, ExpiryIsIssueTimePlusLifetimeSaturatingAtTheTop) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    auto handle = testing::stand_in_handle({"042917", 1'700'000'000, 300}, "zemvari-box");
    SyncStatus status = syncd_status_snapshot(*handle);
    EXPECT_EQ(nlohmann::ordered_json(status).dump(),
              R"({"running":true,"port":7642,"hostname":"zemvari-box","fingerprintHex":")" +
                  std::string(64, 'a') +
                  R"(","pairUrl":"lanternix://pair?host=h","pairPin":"042917",)"
                  R"("pairPinExpiresAt":1700000300,"starting":false,"startError":""})");
    // The sum lands exactly on the maximum here, with no overflow. The next line goes one past it
    // and would wrap to 0, and the one after would wrap to kMax - 1; both have to stay at kMax.
    EXPECT_EQ(pin_expires_at({"1", kMax - 300, 300}), kMax);
    EXPECT_EQ(pin_expires_at({"1", kMax - 299, 300}), kMax);
    EXPECT_EQ(pin_expires_at({"1", kMax, kMax}), kMax);
    EXPECT_EQ(
        syncd_status_snapshot(*testing::stand_in_handle({"1", kMax - 10, 300})).pair_pin_expires_at,
        kMax);

    // While a replacement holds the PIN's lock the status shows the PIN in force, without a
    // wait; the new one once the replacement is done.
    {
        // The guard lives until the closing brace, and the snapshot is taken on this same thread,
        // so a snapshot that waited for the lock would hang here for good. It still has to equal
        // the earlier status although the new PIN has already been assigned through the guard.
        auto writing = handle->daemon->pin_info->try_write();
        ASSERT_TRUE(writing);
        **writing = {"314159", 1'700'000'100, 300};
        EXPECT_EQ(syncd_status_snapshot(*handle), status);
    }
    SyncStatus after = syncd_status_snapshot(*handle);
    EXPECT_EQ(after.pair_pin, "314159");
    // The expiry moves with the replaced PIN: 1'700'000'100 issued plus 300 of lifetime.
    EXPECT_EQ(after.pair_pin_expires_at, 1'700'000'400u);
}

TEST(StartRuntime, AThreadThatCannotBeMadeIsARuntimeBuildError) {
    // RLIMIT_NPROC counts the tasks of a real user and does not bind root, so the child has to
    // switch to another user, and only root may do that.
    if (::geteuid() != 0) GTEST_SKIP() << "runs the child as a user of its own, which needs root";
    // The child runs as a user with no other task, allowed this many: its runtime's second
    // worker, first blocking thread or second blocking thread cannot be made.
    for (const rlim_t tasks : {2, 3, 4}) {
        SCOPED_TRACE(tasks);
        // The limit and the user change cannot be undone by the process that gave up root, so they
        // are confined to a child and the test process keeps its own.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            constexpr uid_t kLoneUser = 2'000'000'123;
            const rlimit limit{tasks, tasks};
            // The group has to change before the user, because setresuid gives up the privilege
            // that setresgid needs. Exit code 3 marks a failed setup, apart from 1 for a wrong
            // result and 0 for the expected error.
            if (::setrlimit(RLIMIT_NPROC, &limit) != 0 ||
                ::setresgid(kLoneUser, kLoneUser, kLoneUser) != 0 ||
                ::setresuid(kLoneUser, kLoneUser, kLoneUser) != 0) {
                ::_exit(3);
            }
            // _exit skips the exit handlers and stream buffers copied from the parent, which would
            // otherwise run or be written twice.
            auto started = start_syncd_runtime(syncd::DaemonConfig{}, syncd::kDaemonPort);
            ::_exit(!started && started.error().starts_with("runtime build: ") ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // An uncaught exception in the child would end it by SIGABRT. The exit status means
        // something only after a normal exit, hence this check first.
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

// The real log in a folder of its own, with a fixed clock.
class StartTest : public testing::AppFixture {
  protected:
    StartTest() {
        platform::LogSettings settings;
        settings.folder = root_ / "logs";
        settings.write_stdout = false;
        settings.clock = [] { return platform::LocalTime{2024, 5, 6, 7, 8, 9}; };
        auto log = platform::install_log_plugin(settings);
        if (!log) ADD_FAILURE() << log.error();
        log_.emplace(std::move(*log));
    }
    // Lets go of the log before the other members and the base fixture are destroyed.
    ~StartTest() override { log_.reset(); }

    std::string log_text() const { return read_file(root_ / "logs" / "zemvari.log"); }

    // A start that fails with the next scripted text, and succeeds once they are used up.
    StartRuntime scripted_start(std::vector<std::string> failures) {
        // The texts and the counter sit behind shared pointers, so copies of the returned callable
        // advance one common script. The counter doubles as the index: with two texts, calls 0 and
        // 1 fail and call 2 succeeds. A second script in the same test therefore needs *calls_ set
        // back to 0 first.
        auto texts = std::make_shared<std::vector<std::string>>(std::move(failures));
        auto calls = calls_;
        return [texts, calls](syncd::DaemonConfig,
                              std::uint16_t) -> std::expected<StartedDaemon, std::string> {
            const std::size_t call = (*calls)++;
            if (call < texts->size()) return std::unexpected((*texts)[call]);
            return stand_in_started();
        };
    }

    SyncdStartHooks hooks(StartRuntime start) const {
        SyncdStartHooks hooks;
        hooks.start_runtime = std::move(start);
        hooks.sleep = waits_.sleep();
        return hooks;
    }

    SyncdConfig config() const {
        auto made = syncd_config(app());
        if (!made) ADD_FAILURE() << made.error();
        return *made;
    }

    // Uses try_lock so that a slot still held by an attempt gives false instead of blocking. False
    // can thus mean empty or busy; call it once the attempts have ended.
    bool slot_filled() {
        auto slot = state_->daemon->try_lock();
        return slot && **slot != nullptr;
    }

    // Runs the host thread's body to its end and gives what it wrote on standard error.
    std::string run_host_thread(const SyncdStartHooks& hooks) {
        ::testing::internal::CaptureStderr();
        // Runs on the calling thread, so on return the retry loop is over, and the log, the
        // recorded waits and the slot can be read without further waiting.
        syncd_thread_main(app(), hooks);
        return ::testing::internal::GetCapturedStderr();
    }

    std::optional<platform::LogGuard> log_;
    // Counts the start attempts and is shared with the scripted starts, which also use it to pick
    // their next text.
    std::shared_ptr<std::size_t> calls_ = std::make_shared<std::size_t>(0);
    RecordedWaits waits_;
};

TEST_F(StartTest, AFirstAttemptThatSucceedsLogsNothing) {
    auto said = run_host_thread(hooks(scripted_start({})));
    EXPECT_EQ(said, "");
    EXPECT_EQ(log_text(), "");
    EXPECT_TRUE(waits_.seconds->empty());
    // The daemon stays in the slot after the host thread's body has returned.
    EXPECT_TRUE(slot_filled());
}

// Four attempts are the first one plus three retries. Each of the first three failures logs a Warn
// line naming the wait that follows it, 2, 10 or 30 seconds. The fourth has no wait after it and
// gives the Error line, and its text is also what reaches standard error and the status.
TEST_F(StartTest, FourStartFailuresWaitTwoTenAndThirtySecondsThenGiveUp) {
    auto said = run_host_thread(hooks(scripted_start(
        {"syncd start: I/O error: one", "syncd start: I/O error: two",
         "syncd start: I/O error: three", "syncd start: server did not start listening"})));
    const std::string warn = std::string(kStamp) + "[WARN][syncd] syncd start failed; ";
    EXPECT_EQ(log_text(),
              warn +
                  "retry_attempt=1 max_retries=3 backoff_seconds=2 error_kind=start_failed "
                  "detail=syncd start: I/O error: one\n" +
                  warn +
                  "retry_attempt=2 max_retries=3 backoff_seconds=10 error_kind=start_failed "
                  "detail=syncd start: I/O error: two\n" +
                  warn +
                  "retry_attempt=3 max_retries=3 backoff_seconds=30 error_kind=start_failed "
                  "detail=syncd start: I/O error: three\n" +
                  kStamp +
                  "[ERROR][syncd] syncd start failed after retries max_retries=3 "
                  "error_kind=start_failed detail=syncd start: server did not start listening\n");
    EXPECT_EQ(*waits_.seconds, (std::vector<std::uint64_t>{2, 10, 30}));
    EXPECT_EQ(said, "syncd start failed: syncd start: server did not start listening\n");
    EXPECT_EQ(*calls_, 4u);
    EXPECT_FALSE(slot_filled());
    // The page learns why sharing did not start.
    const SyncStatus status = run(syncd_status(state_));
    EXPECT_FALSE(status.starting);
    EXPECT_EQ(status.start_error, "syncd start: server did not start listening");
}

TEST_F(StartTest, SuccessAfterRetriesIsLoggedWithTheRetryCount) {
    auto started = run(start_syncd_with_retries(
        app(), config(), *state_, hooks(scripted_start({"syncd start: a", "syncd start: b"}))));
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(started->running);
    const std::string log = log_text();
    EXPECT_NE(log.find("retry_attempt=2 max_retries=3 backoff_seconds=10"), std::string::npos);
    // The success line has to be the last one; its count is that of retries, not attempts, so a
    // success on the third attempt gives 2.
    EXPECT_TRUE(log.ends_with(std::string(kStamp) + "[INFO][syncd] syncd started retry_count=2\n"))
        << log;
    EXPECT_EQ(*waits_.seconds, (std::vector<std::uint64_t>{2, 10}));
    // A success clears the error that the failed attempts had left in the status.
    EXPECT_EQ(run(syncd_status(state_)).start_error, "");
}

TEST_F(StartTest, AStartAskedForWhileTheLaunchStartRetriesWaitsForThatLoop) {
    // The launch start's first wait lasts until the test ends it.
    std::promise<void> waiting;
    std::promise<void> end_wait;
    // A shared future because the sleep hook below captures it by value and has to stay copyable;
    // a plain future can only be moved.
    auto wait_ended = end_wait.get_future().share();
    SyncdStartHooks host =
        hooks(scripted_start({"syncd start: port 7642 is in use by another program"}));
    // Blocks the launch thread itself instead of suspending the coroutine, which holds the loop
    // between its first and second attempt. The promise takes one value only, so the script may
    // contain just one failure; a second wait would throw.
    host.sleep = [&waiting, wait_ended](std::chrono::seconds) -> boost::asio::awaitable<void> {
        waiting.set_value();
        wait_ended.wait();
        co_return;
    };
    // The thread borrows host and the promises by reference, so it has to be joined before they go
    // out of scope. Until that join the checks are EXPECT, since an ASSERT would return early and
    // destroy a joinable thread, which terminates the program.
    std::thread launch([this, &host] { syncd_thread_main(app(), host); });
    waiting.get_future().wait();

    // This returns while the loop is in its wait, so the daemon slot is not held between attempts.
    // During an attempt the same call would block.
    const SyncStatus during = run(syncd_status(state_));
    EXPECT_FALSE(during.running);
    EXPECT_TRUE(during.starting);
    EXPECT_EQ(during.start_error, "syncd start: port 7642 is in use by another program");

    // The command makes no attempt of its own: it answers with the launch start's outcome.
    SyncdStartHooks command =
        hooks([](syncd::DaemonConfig, std::uint16_t) -> std::expected<StartedDaemon, std::string> {
            ADD_FAILURE() << "a second start loop ran";
            return std::unexpected(std::string("syncd start: second loop"));
        });
    auto asked = spawn(syncd_start_if_needed_with(app(), state_, command));
    // A timeout is the wanted result: the command is still pending because the launch loop has not
    // ended.
    EXPECT_EQ(asked.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    end_wait.set_value();
    launch.join();
    auto answer = asked.get();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->running);
    // Both calls belong to the launch loop: the failure and the retry that succeeded. The
    // command's own start would have reported a failure of its own.
    EXPECT_EQ(*calls_, 2u);

    const SyncStatus after = run(syncd_status(state_));
    EXPECT_TRUE(after.running);
    EXPECT_FALSE(after.starting);
    EXPECT_EQ(after.start_error, "");
}

TEST_F(StartTest, AnErrorThatIsNotAStartFailureEndsTheLoopAtOnce) {
    // This text is not a start failure, so there is no retry, no wait and no log line; the error
    // goes straight to standard error.
    auto said = run_host_thread(hooks(scripted_start({"runtime build: out of threads"})));
    EXPECT_EQ(log_text(), "");
    EXPECT_TRUE(waits_.seconds->empty());
    EXPECT_EQ(said, "syncd start failed: runtime build: out of threads\n");

    // After one retry: one Warn line and no Error line.
    *calls_ = 0;
    // The counter was reset so that this script begins at its first text. The first half logged
    // nothing, so the log holds this run's lines alone: "syncd start: x" earns a retry, and
    // "runtime build: nope" then ends the loop.
    auto second = run(
        start_syncd_with_retries(app(), config(), *state_,
                                 hooks(scripted_start({"syncd start: x", "runtime build: nope"}))));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "runtime build: nope");
    EXPECT_EQ(log_text(), std::string(kStamp) +
                              "[WARN][syncd] syncd start failed; retry_attempt=1 max_retries=3 "
                              "backoff_seconds=2 error_kind=start_failed detail=syncd start: x\n");
}

// An exception from the start comes back as an error text behind the wrapper prefix. That prefix
// alone does not make a start failure, so the loop ends without a retry and the log stays empty.
TEST_F(StartTest, AThrowingStartIsABlockingTaskFailure) {
    auto throwing = [](syncd::DaemonConfig,
                       std::uint16_t) -> std::expected<StartedDaemon, std::string> {
        throw std::runtime_error("boom");
    };
    auto result = run(start_syncd_with_retries(app(), config(), *state_, hooks(throwing)));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("syncd start blocking task: ")) << result.error();
    EXPECT_EQ(log_text(), "");
}

TEST_F(StartTest, TheHostThreadReportsPathsItCannotMake) {
    // A regular file in the place of the folder makes the path step fail, so the thread stops
    // before its first start attempt.
    testing::write_file(root_ / testing::kIdentifier / "syncd", "a file, not a folder");
    auto said = run_host_thread(hooks(scripted_start({})));
    EXPECT_TRUE(said.starts_with("syncd paths: mkdir syncd: ")) << said;
    EXPECT_EQ(*calls_, 0u);
    EXPECT_EQ(log_text(), "");
}

TEST_F(StartTest, TheHostThreadRestoresMissingIdentityFilesBeforeItStarts) {
    store_->put("syncd-key-pem", "KEY FROM THE VAULT\n");
    std::string key_at_start;
    auto start = [this, &key_at_start](syncd::DaemonConfig config,
                                       std::uint16_t) -> std::expected<StartedDaemon, std::string> {
        // Read inside the start, because a look at the file afterwards would not show whether it
        // was restored before or after the daemon began.
        key_at_start = read_file(config.key_path);
        ++*calls_;
        return stand_in_started();
    };
    EXPECT_EQ(run_host_thread(hooks(start)), "");
    EXPECT_EQ(key_at_start, "KEY FROM THE VAULT\n");
    EXPECT_TRUE(slot_filled());
}

TEST_F(StartTest, ConcurrentAttemptsStartOneDaemon) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> entered;
    auto start = [&, released](syncd::DaemonConfig,
                               std::uint16_t) -> std::expected<StartedDaemon, std::string> {
        // Only the first call may set the promise; a second set_value would throw and hide the
        // real fault, which the count of calls at the end reports.
        if ((*calls_)++ == 0) entered.set_value();
        released.wait();
        return stand_in_started();
    };
    auto first = spawn(start_syncd_attempt(config(), *state_, start));
    // Once the first attempt is inside its start it holds the slot, so the second attempt and the
    // status are certain to arrive while it is taken.
    entered.get_future().wait();
    auto second = spawn(start_syncd_attempt(config(), *state_, start));
    auto status = spawn(syncd_status(state_));
    // Both wait for the slot that the first attempt holds.
    EXPECT_EQ(status.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release.set_value();
    ASSERT_TRUE(first.get());
    // The second attempt also succeeds, but by finding the slot filled: its start is not called,
    // and the count stays at 1.
    ASSERT_TRUE(second.get());
    EXPECT_TRUE(status.get().running);
    EXPECT_EQ(*calls_, 1u);
}

TEST_F(StartTest, StatusAfterAFailedAttemptIsNotRunning) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> entered;
    auto start = [&, released](syncd::DaemonConfig,
                               std::uint16_t) -> std::expected<StartedDaemon, std::string> {
        // Set without a guard, as this test makes a single attempt and the start runs once.
        entered.set_value();
        released.wait();
        return std::unexpected(std::string("syncd start: no"));
    };
    auto attempt = spawn(start_syncd_attempt(config(), *state_, start));
    entered.get_future().wait();
    auto status = spawn(syncd_status(state_));
    EXPECT_EQ(status.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release.set_value();
    EXPECT_EQ(attempt.get().error(), "syncd start: no");
    SyncStatus failed = not_running_status();
    // A lone attempt, outside the retry loop, records its error too. The status that was waiting
    // for the slot sees that text as soon as the attempt lets go.
    failed.start_error = "syncd start: no";
    EXPECT_EQ(status.get(), failed);
}

}  // namespace
}  // namespace zemvari::syncd_app
