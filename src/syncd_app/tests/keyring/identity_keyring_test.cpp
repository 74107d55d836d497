// The identity mirror on a real secret service (run through scripts/with-keyring.sh), with real
// daemons on loopback: what the vault holds after a launch start and after regenerates.

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "syncd_app_fixture.h"
#include "zemvari/core/password_vault_store.h"
#include "zemvari/syncd/identity.h"
#include "zemvari/syncd_app/identity_mirror.h"
#include "zemvari/syncd_app/pair_link.h"
#include "zemvari/syncd_app/sync_commands.h"
#include "zemvari/syncd_app/syncd_status.h"

namespace zemvari::syncd_app {
namespace {

using testing::read_file;

// The real vault; a test may hold up its deletes.
class HeldVault final : public core::SecretStore {
  public:
    std::function<void()> before_delete;

    std::expected<void, std::string> write(std::string_view key,
                                           std::string_view value) const override {
        return real_.write(key, value);
    }
    std::expected<std::optional<std::string>, std::string> read(
        std::string_view key) const override {
        return real_.read(key);
    }
    std::expected<void, std::string> remove(std::string_view key) const override {
        if (before_delete) before_delete();
        return real_.remove(key);
    }
    std::expected<std::vector<std::string>, std::string> list() const override {
        return real_.list();
    }

  private:
    core::PasswordVaultStore real_;
};

class IdentityInTheKeyring : public testing::AppFixture {
  protected:
    IdentityInTheKeyring() : AppFixture(std::make_unique<HeldVault>()) {
        held_ = dynamic_cast<HeldVault*>(vault_);
        for (const auto& identity : kSyncdIdentityFiles) (void)vault_->remove(identity.vault_key);
    }

    SyncdStartHooks hooks() const {
        SyncdStartHooks hooks;
        hooks.start_runtime = loopback_.start();
        hooks.sleep = waits_.sleep();
        return hooks;
    }

    // Each identity file and its vault copy; the copy is "<none>" when the vault has nothing.
    void expect_files_and_vault_agree() {
        for (const auto& [file_name, vault_key] : kSyncdIdentityFiles) {
            SCOPED_TRACE(file_name);
            const auto path = syncd_dir() / file_name;
            ASSERT_TRUE(std::filesystem::exists(path));
            auto copy = vault_->read(vault_key);
            ASSERT_TRUE(copy) << copy.error();
            EXPECT_EQ(copy->value_or("<none>"), read_file(path));
        }
    }

    std::string fingerprint_on_disk() const {
        auto fingerprint = syncd::certificate_fingerprint(syncd_dir() / "cert.pem");
        return fingerprint ? *fingerprint : "<" + fingerprint.error().message() + ">";
    }

    HeldVault* held_ = nullptr;
    testing::LoopbackStart loopback_;
    testing::RecordedWaits waits_;
};

TEST_F(IdentityInTheKeyring, TheLaunchStartMirrorsTheIdentitySoALostFolderComesBack) {
    syncd_thread_main(app(), hooks());
    const SyncStatus launched = run(syncd_status(state_));
    ASSERT_TRUE(launched.running);
    expect_files_and_vault_agree();

    // The folder is lost while the app is closed; the next launch restores it from the vault.
    release_daemon();
    std::filesystem::remove_all(syncd_dir());
    syncd_thread_main(app(), hooks());
    const SyncStatus relaunched = run(syncd_status(state_));
    ASSERT_TRUE(relaunched.running);
    EXPECT_EQ(relaunched.fingerprint_hex, launched.fingerprint_hex);
    EXPECT_EQ(relaunched.pair_url, launched.pair_url);
    EXPECT_EQ(*loopback_.calls, 2);
}

TEST_F(IdentityInTheKeyring, TwoRegeneratesAtOnceLeaveOneDaemonWhoseFilesAndVaultAgree) {
    auto first_start = run(syncd_start_if_needed_with(app(), state_, hooks()));
    ASSERT_TRUE(first_start) << first_start.error();

    // The first regenerate is held at its first vault delete.
    testing::HeldFirstDelete held;
    held_->before_delete = held.hook();
    auto one = spawn(syncd_regenerate_with(app(), state_, hooks()));
    held.wait_until_reached();
    auto two = spawn(syncd_regenerate_with(app(), state_, hooks()));
    // The second waits for the first: it neither stops the daemon nor starts one meanwhile.
    EXPECT_EQ(two.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    EXPECT_TRUE(run(syncd_status(state_)).running);
    EXPECT_EQ(*loopback_.calls, 1);
    held.release();

    auto one_status = one.get();
    auto two_status = two.get();
    ASSERT_TRUE(one_status) << one_status.error();
    ASSERT_TRUE(two_status) << two_status.error();
    EXPECT_NE(one_status->fingerprint_hex, first_start->fingerprint_hex);
    EXPECT_NE(two_status->fingerprint_hex, one_status->fingerprint_hex);

    // One daemon runs: the second's, on the identity that the files and the vault hold.
    const SyncStatus now = run(syncd_status(state_));
    EXPECT_TRUE(now.running);
    EXPECT_EQ(now.fingerprint_hex, two_status->fingerprint_hex);
    EXPECT_EQ(now.fingerprint_hex, fingerprint_on_disk());
    EXPECT_NE(
        now.pair_url.find(percent_encode_component(read_file(syncd_dir() / "shared_secret.txt"))),
        std::string::npos);
    expect_files_and_vault_agree();
    EXPECT_EQ(*loopback_.calls, 3);
}

}  // namespace
}  // namespace zemvari::syncd_app
