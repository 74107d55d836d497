// The sync commands against real daemons on loopback (no mDNS), with an in-memory vault.

#include "zemvari/syncd_app/sync_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "syncd_app_fixture.h"
#include "zemvari/syncd_app/identity_mirror.h"
#include "zemvari/syncd_app/syncd_status.h"

namespace zemvari::syncd_app {
namespace {

using testing::read_file;

// Runs the commands with a start that counts its calls and a sleep that records its waits, so the
// tests can tell a retry from an immediate answer.
class SyncCommands : public testing::AppFixture {
  protected:
    SyncdStartHooks hooks() const {
        SyncdStartHooks hooks;
        hooks.start_runtime = loopback_.start();
        hooks.sleep = waits_.sleep();
        return hooks;
    }
    SyncdAttemptResult start() { return run(syncd_start_if_needed_with(app(), state_, hooks())); }
    SyncdAttemptResult regenerate() { return run(syncd_regenerate_with(app(), state_, hooks())); }
    // Without a line break, find gives npos and the whole text is returned.
    std::string first_line(const std::filesystem::path& path) {
        auto text = read_file(path);
        return text.substr(0, text.find('\n'));
    }
    // True only if the slot is free and holds null. A slot locked at that moment counts as not
    // empty, so a polling test simply looks again.
    bool slot_empty() {
        auto slot = state_->daemon->try_lock();
        return slot && **slot == nullptr;
    }

    testing::LoopbackStart loopback_;
    testing::RecordedWaits waits_;
};

TEST_F(SyncCommands, StartIfNeededStartsOnceAndMirrorsTheIdentityEveryTime) {
    auto started = start();
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(started->running);
    EXPECT_EQ(started->port, loopback_.port);
    // 64 hex digits stand for 32 bytes.
    EXPECT_EQ(started->fingerprint_hex.size(), 64u);
    EXPECT_EQ(started->pair_pin, first_line(syncd_dir() / "pair_pin.txt"));
    EXPECT_TRUE(started->pair_url.starts_with("lanternix://pair?host=")) << started->pair_url;
    EXPECT_TRUE(started->pair_url.ends_with("%3D&v=1")) << started->pair_url;
    auto vault = store_->entries();
    EXPECT_EQ(vault.at("syncd-cert-pem"), read_file(syncd_dir() / "cert.pem"));
    EXPECT_EQ(vault.at("syncd-key-pem"), read_file(syncd_dir() / "key.pem"));
    EXPECT_EQ(vault.at("syncd-shared-secret"), read_file(syncd_dir() / "shared_secret.txt"));

    // Spoils the vault copy to show that a second start, which finds the daemon running, still
    // writes the backup. The call count below stays at 1.
    store_->put("syncd-cert-pem", "stale");
    auto again = start();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->fingerprint_hex, started->fingerprint_hex);
    EXPECT_EQ(*loopback_.calls, 1);
    EXPECT_EQ(store_->entries().at("syncd-cert-pem"), read_file(syncd_dir() / "cert.pem"));
    EXPECT_EQ(run(syncd_status(state_)).pair_url, started->pair_url);
}

TEST_F(SyncCommands, StartIfNeededGivesAConfigurationFailureAtOnce) {
    // A plain file where the folder belongs makes creating it fail, before a runtime is started.
    testing::write_file(syncd_dir(), "a file, not a folder");
    auto failed = start();
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("mkdir syncd: ")) << failed.error();
    // No recorded wait means that the failure was not retried.
    EXPECT_TRUE(waits_.seconds->empty());
    EXPECT_EQ(*loopback_.calls, 0);
}

TEST_F(SyncCommands, RefreshPinNeedsADaemonAndGivesANewPinInItsFile) {
    EXPECT_EQ(run(syncd_refresh_pin(state_)).error(), "syncd not running");
    auto started = start();
    ASSERT_TRUE(started);
    auto refreshed = run(syncd_refresh_pin(state_));
    ASSERT_TRUE(refreshed) << refreshed.error();
    EXPECT_NE(refreshed->pair_pin, started->pair_pin);
    EXPECT_EQ(refreshed->pair_pin, first_line(syncd_dir() / "pair_pin.txt"));
    // The PIN file holds the PIN on its first line and the time of issue on the second; the expiry
    // must be 300 seconds after that.
    const auto text = read_file(syncd_dir() / "pair_pin.txt");
    const auto issued = std::stoull(text.substr(text.find('\n') + 1));
    EXPECT_EQ(refreshed->pair_pin_expires_at, issued + 300);
    EXPECT_EQ(refreshed->fingerprint_hex, started->fingerprint_hex);
    EXPECT_EQ(run(syncd_status(state_)).pair_pin, refreshed->pair_pin);
}

TEST_F(SyncCommands, WhileARefreshHasTheDaemonOutTheStatusIsNotRunning) {
    ASSERT_TRUE(start());
    syncd::SharedPinInfo pin;
    {
        // The block ends the lock on the slot before the refresh starts, which needs it to take
        // the handle out. The PIN record stays reachable through the copy.
        auto slot = state_->daemon->try_lock();
        pin = (*slot)->get()->daemon->pin_info;
    }
    // The refresh waits for the PIN record that the test holds.
    auto held = pin->try_write();
    ASSERT_TRUE(held);
    auto refresh = spawn(syncd_refresh_pin(state_));
    // Waits at most 200 times 10 ms, about two seconds, for the refresh to empty the slot; after
    // that the checks below fail instead of the test hanging.
    for (int i = 0; i < 200 && !slot_empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(run(syncd_status(state_)), not_running_status());
    EXPECT_EQ(run(syncd_refresh_pin(state_)).error(), "syncd not running");
    // Must come before refresh.get(), which would otherwise wait for a refresh that cannot go on.
    held.reset();
    ASSERT_TRUE(refresh.get());
    EXPECT_TRUE(run(syncd_status(state_)).running);
}

TEST_F(SyncCommands, RegenerateMakesANewIdentityThatTheVaultMirrors) {
    auto started = start();
    ASSERT_TRUE(started);
    const auto old_cert = read_file(syncd_dir() / "cert.pem");
    const auto old_secret = read_file(syncd_dir() / "shared_secret.txt");
    // Not part of the identity, so its text has to survive the regenerate.
    testing::write_file(syncd_dir() / "sessions.json", "kept as it is");
    // One of the files to be deleted is already missing, and the regenerate must succeed all the
    // same.
    std::filesystem::remove(syncd_dir() / "chosen_hostname.txt");

    auto fresh = regenerate();
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_NE(fresh->fingerprint_hex, started->fingerprint_hex);
    EXPECT_NE(fresh->pair_url, started->pair_url);
    EXPECT_NE(read_file(syncd_dir() / "cert.pem"), old_cert);
    EXPECT_EQ(read_file(syncd_dir() / "sessions.json"), "kept as it is");
    auto vault = store_->entries();
    EXPECT_EQ(vault.at("syncd-cert-pem"), read_file(syncd_dir() / "cert.pem"));
    EXPECT_EQ(vault.at("syncd-shared-secret"), read_file(syncd_dir() / "shared_secret.txt"));
    EXPECT_NE(vault.at("syncd-shared-secret"), old_secret);
    EXPECT_EQ(run(syncd_status(state_)).fingerprint_hex, fresh->fingerprint_hex);
    // One call for the first start and one for the regenerate.
    EXPECT_EQ(*loopback_.calls, 2);

    // A lost file comes back from the vault as the new identity, never the old one.
    const auto new_secret = read_file(syncd_dir() / "shared_secret.txt");
    std::filesystem::remove(syncd_dir() / "shared_secret.txt");
    // Shows that the vault was refilled after its old entries were deleted.
    restore_syncd_identity(app());
    EXPECT_EQ(read_file(syncd_dir() / "shared_secret.txt"), new_secret);
}

TEST_F(SyncCommands, WhileRegenerateHasTheDaemonOutTheStatusIsNotRunning) {
    ASSERT_TRUE(start());
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> deleting;
    std::atomic<bool> first{true};
    store_->before_delete = [&, released] {
        // Just the first delete is held up. Later ones pass, as a second set_value on the same
        // promise would throw.
        if (first.exchange(false)) {
            deleting.set_value();
            released.wait();
        }
    };
    auto regenerating = spawn(syncd_regenerate_with(app(), state_, hooks()));
    // From here on the old daemon is shut down and its files are removed, while the vault still
    // waits to be emptied and no new daemon has started.
    deleting.get_future().wait();
    EXPECT_EQ(run(syncd_status(state_)), not_running_status());
    // Has to precede regenerating.get(), since the regenerate is blocked on this promise.
    release.set_value();
    ASSERT_TRUE(regenerating.get());
    EXPECT_TRUE(run(syncd_status(state_)).running);
}

TEST_F(SyncCommands, RegenerateWithoutADaemonStartsOneAndAFailedRestartLeavesNoIdentity) {
    // The slot is empty here, so the shutdown step is skipped and the regenerate acts as a first
    // start.
    auto first = regenerate();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*loopback_.calls, 1);

    // A copy of the normal hooks with the start replaced, so that shutdown and deletion still run
    // for real and just the restart fails.
    SyncdStartHooks failing = hooks();
    failing.start_runtime = [](syncd::DaemonConfig,
                               std::uint16_t) -> std::expected<StartedDaemon, std::string> {
        return std::unexpected(std::string("syncd start: I/O error: refused"));
    };
    auto failed = run(syncd_regenerate_with(app(), state_, failing));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "syncd start: I/O error: refused");
    // Unlike a normal start, a regenerate does not wait and try again.
    EXPECT_TRUE(waits_.seconds->empty());
    EXPECT_TRUE(slot_empty());
    // Deletion comes before the restart, so the failure leaves neither files nor vault entries
    // behind.
    for (const char* name :
         {"cert.pem", "key.pem", "shared_secret.txt", "chosen_hostname.txt", "pair_pin.txt"}) {
        EXPECT_FALSE(std::filesystem::exists(syncd_dir() / name)) << name;
    }
    EXPECT_TRUE(store_->entries().empty());
    EXPECT_EQ(run(syncd_status(state_)), not_running_status());
}

}  // namespace
}  // namespace zemvari::syncd_app
