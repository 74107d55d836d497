// The sync commands against real daemons on loopback (no mDNS), with an in-memory vault; libcurl
// plays the phone where a test needs one.

#include "zemvari/syncd_app/sync_commands.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <stdexcept>
#include <thread>

#include "syncd_app_fixture.h"
#include "zemvari/async/blocking_pool.h"
#include "zemvari/syncd/session_store.h"
#include "zemvari/syncd/tokens.h"
#include "zemvari/syncd_app/identity_mirror.h"
#include "zemvari/syncd_app/pair_link.h"
#include "zemvari/syncd_app/syncd_status.h"
#include "zemvari/text/base64.h"
#include "zemvari/text/unicode_white_space.h"

namespace zemvari::syncd_app {
namespace {

using testing::read_file;

// Bounds a wait that the fault would make endless.
constexpr auto kHangLimit = std::chrono::seconds(30);

// One HTTPS POST to the daemon on loopback, from the given local address.
struct LoopbackPost {
    std::string url;
    std::string authorization;  // the whole header line, or empty
    std::string body;
    std::string source = "127.0.0.1";
};

// Sends the posts side by side with libcurl's multi interface and gives each one's HTTP status
// (0 when the transfer failed). The daemon's certificate is its own self-signed one.
std::vector<long> post_side_by_side(const std::vector<LoopbackPost>& posts) {
    using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
    using Headers = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;
    // Declared before the transfers, so it is destroyed after them: libcurl wants the easy handles
    // removed and cleaned up before their multi handle.
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(),
                                                                curl_multi_cleanup);
    std::vector<Easy> transfers;
    std::vector<Headers> header_lists;
    // The unary plus turns the lambda into a plain function pointer, which the variadic
    // curl_easy_setopt needs. Returning the full byte count tells libcurl that the data was
    // consumed; a smaller count would abort the transfer.
    const auto discard =
        +[](char*, std::size_t size, std::size_t count, void*) { return size * count; };
    for (const auto& post : posts) {
        Easy easy(curl_easy_init(), curl_easy_cleanup);
        Headers headers(curl_slist_append(nullptr, "Content-Type: application/json"),
                        curl_slist_free_all);
        if (!post.authorization.empty()) {
            // The append returns the head of the list, so ownership is given up for the call and
            // taken back with the result.
            headers.reset(curl_slist_append(headers.release(), post.authorization.c_str()));
        }
        curl_easy_setopt(easy.get(), CURLOPT_URL, post.url.c_str());
        // libcurl keeps this pointer and does not copy the body. It stays valid because the posts
        // belong to the caller for the whole call. Setting it also makes the request a POST, even
        // with an empty body.
        curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, post.body.c_str());
        curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
        // The "host!" prefix makes libcurl take the rest as an address and not as the name of a
        // network interface. The temporary string may go at once, since libcurl copies string
        // options other than the post body.
        curl_easy_setopt(easy.get(), CURLOPT_INTERFACE, ("host!" + post.source).c_str());
        curl_easy_setopt(easy.get(), CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(easy.get(), CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, discard);
        curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT, 30L);
        curl_multi_add_handle(multi.get(), easy.get());
        transfers.push_back(std::move(easy));
        header_lists.push_back(std::move(headers));
    }
    int running = 0;
    do {
        // Perform moves the transfers on without blocking; the poll then sleeps until a socket is
        // ready or a second has passed, so the loop does not spin.
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
        if (running > 0) curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    } while (running > 0);
    std::vector<long> statuses;
    for (auto& easy : transfers) {
        long status = 0;
        // The transfers stand in the order of the posts, so status n belongs to post n. The code
        // stays 0 when no response arrived.
        curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
        statuses.push_back(status);
        curl_multi_remove_handle(multi.get(), easy.get());
    }
    return statuses;
}

class SyncCommands : public testing::AppFixture {
  protected:
    // Hooks are built anew for each call, but they share the fixture's port, call counter and list
    // of waits, so the counts add up over a whole test.
    SyncdStartHooks hooks() const {
        SyncdStartHooks hooks;
        hooks.start_runtime = loopback_.start();
        hooks.sleep = waits_.sleep();
        return hooks;
    }
    SyncdAttemptResult start() { return run(syncd_start_if_needed_with(app(), state_, hooks())); }
    SyncdAttemptResult regenerate() { return run(syncd_regenerate_with(app(), state_, hooks())); }
    // The PIN file holds the PIN on its first line and the time of issue on the second. Without a
    // line break the whole text is returned.
    std::string first_line(const std::filesystem::path& path) {
        auto text = read_file(path);
        return text.substr(0, text.find('\n'));
    }

    testing::LoopbackStart loopback_;
    testing::RecordedWaits waits_;
};

TEST_F(SyncCommands, StartIfNeededStartsOnceAndMirrorsTheIdentityEveryTime) {
    auto started = start();
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(started->running);
    EXPECT_EQ(started->port, loopback_.port);
    // A SHA-256 digest is 32 bytes, hence 64 hex digits.
    EXPECT_EQ(started->fingerprint_hex.size(), 64u);
    EXPECT_EQ(started->pair_pin, first_line(syncd_dir() / "pair_pin.txt"));
    EXPECT_TRUE(started->pair_url.starts_with("lanternix://pair?host=")) << started->pair_url;
    // The secret is base64 text that ends in "=", which the link carries as %3D just before the
    // version.
    EXPECT_TRUE(started->pair_url.ends_with("%3D&v=1")) << started->pair_url;
    auto vault = store_->entries();
    EXPECT_EQ(vault.at("syncd-cert-pem"), read_file(syncd_dir() / "cert.pem"));
    EXPECT_EQ(vault.at("syncd-key-pem"), read_file(syncd_dir() / "key.pem"));
    EXPECT_EQ(vault.at("syncd-shared-secret"), read_file(syncd_dir() / "shared_secret.txt"));

    // With a daemon running, the second start launches nothing, yet it still overwrites the stale
    // copy: the file on disk wins over the vault.
    store_->put("syncd-cert-pem", "stale");
    auto again = start();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->fingerprint_hex, started->fingerprint_hex);
    EXPECT_EQ(*loopback_.calls, 1);
    EXPECT_EQ(store_->entries().at("syncd-cert-pem"), read_file(syncd_dir() / "cert.pem"));
    EXPECT_EQ(run(syncd_status(state_)).pair_url, started->pair_url);
}

TEST_F(SyncCommands, StartIfNeededGivesAConfigurationFailureAtOnce) {
    // A plain file where the folder belongs makes its creation fail. Such a failure is returned
    // without a retry, so no wait is recorded and the runtime is not reached.
    testing::write_file(syncd_dir(), "a file, not a folder");
    auto failed = start();
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("mkdir syncd: ")) << failed.error();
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
    const auto text = read_file(syncd_dir() / "pair_pin.txt");
    // The PIN expires 300 seconds after the time in the file: issued at 1000, it ends at 1300.
    const auto issued = std::stoull(text.substr(text.find('\n') + 1));
    EXPECT_EQ(refreshed->pair_pin_expires_at, issued + 300);
    EXPECT_EQ(refreshed->fingerprint_hex, started->fingerprint_hex);
    EXPECT_EQ(run(syncd_status(state_)).pair_pin, refreshed->pair_pin);
}

TEST_F(SyncCommands, WhileARefreshRunsStatusQrAndASecondRefreshAnswerFromTheDaemon) {
    auto started = start();
    ASSERT_TRUE(started);
    // The refresh waits for the PIN record that the test holds.
    auto held = hold_a_refresh();
    // The guard is empty if the read lock could not be had; the refresh would then run through and
    // the test would prove nothing.
    ASSERT_TRUE(held.pin);

    // The status answers at once with the PIN in force, not an empty one.
    auto status = spawn(syncd_status(state_));
    // A bounded wait comes before get(), which would otherwise block the test forever if the
    // status waited for the refresh.
    ASSERT_EQ(status.wait_for(kHangLimit), std::future_status::ready) << "status waited";
    EXPECT_EQ(status.get(), *started);
    auto svg = run(syncd_pair_qr_svg(state_));
    ASSERT_TRUE(svg) << svg.error();
    EXPECT_EQ(*svg, *qr_svg(started->pair_url));

    // A second refresh waits for the first and then makes a PIN of its own.
    auto second = spawn(syncd_refresh_pin(state_));
    // Dropping the read guard lets the first refresh replace the PIN, and the second gets its turn
    // after that.
    held.pin.reset();
    auto first = held.refresh.get();
    ASSERT_TRUE(first) << first.error();
    auto again = second.get();
    ASSERT_TRUE(again) << again.error();
    EXPECT_NE(first->pair_pin, started->pair_pin);
    // A different PIN shows that the second refresh did its own work and did not just pass on the
    // result of the first.
    EXPECT_NE(again->pair_pin, first->pair_pin);
    EXPECT_EQ(again->fingerprint_hex, started->fingerprint_hex);
    EXPECT_EQ(run(syncd_status(state_)).pair_pin, again->pair_pin);
    EXPECT_EQ(again->pair_pin, first_line(syncd_dir() / "pair_pin.txt"));
}

TEST_F(SyncCommands, RefreshesFromTheCommandAndTheRouteSideBySideLeaveTheFileWithThePinInForce) {
    constexpr int kBursts = 6;
    constexpr int kCommandRefreshes = 3;
    constexpr int kRouteRefreshes = 8;
    auto started = start();
    ASSERT_TRUE(started) << started.error();
    // The file holds the secret as base64 text, while the token is made from the raw bytes. The
    // white space is trimmed first because the decoder is strict.
    const auto secret = text::base64_decode_strict(
        text::trim_white_space(read_file(syncd_dir() / "shared_secret.txt")));
    ASSERT_TRUE(secret);
    // A token made from the daemon's own secret lets the test use the route without pairing first.
    const std::string token =
        syncd::make_session_token(*secret, "burst-phone", syncd::system_unix_now().value_or(0));
    const std::string base = fmt::format("https://127.0.0.1:{}", loopback_.port);
    const std::vector<LoopbackPost> route_refreshes(
        kRouteRefreshes, LoopbackPost{.url = base + "/v1/refresh_pin",
                                      .authorization = "Authorization: Bearer " + token,
                                      .body = ""});

    // A burst mixes 8 refreshes over HTTPS with 3 from the command. Which of the 11 comes last is
    // open, so the test asks only that the file, the status and the daemon agree once they are
    // done.
    for (int burst = 0; burst < kBursts; ++burst) {
        SCOPED_TRACE(burst);
        // The libcurl loop blocks its caller, so it gets a thread of its own and the commands can
        // start meanwhile.
        auto routes = std::async(std::launch::async, post_side_by_side, route_refreshes);
        std::vector<std::future<SyncdAttemptResult>> commands;
        for (int i = 0; i < kCommandRefreshes; ++i)
            commands.push_back(spawn(syncd_refresh_pin(state_)));
        for (auto& command : commands) {
            auto refreshed = command.get();
            EXPECT_TRUE(refreshed) << refreshed.error();
        }
        // Collecting the results also ends the burst: a refresh still under way could change the
        // PIN between the reads below.
        EXPECT_EQ(routes.get(), std::vector<long>(kRouteRefreshes, 200));

        const auto status = run(syncd_status(state_));
        const auto text = read_file(syncd_dir() / "pair_pin.txt");
        ASSERT_EQ(first_line(syncd_dir() / "pair_pin.txt"), status.pair_pin);
        EXPECT_EQ(std::stoull(text.substr(text.find('\n') + 1)) + 300, status.pair_pin_expires_at);
        // Pairing accepts the file's PIN; each look from an address of its own, below the limit
        // of attempts per address.
        const LoopbackPost pairing{
            .url = base + "/v1/pair_with_pin",
            .authorization = "",
            .body = fmt::format(R"({{"client_pubkey_hash":"phone-{}","pin":"{}"}})", burst,
                                status.pair_pin),
            .source = fmt::format("127.0.0.{}", 20 + burst)};
        EXPECT_EQ(post_side_by_side({pairing}), std::vector<long>{200});
    }
}

TEST_F(SyncCommands, ARegenerateBesideARefreshWaitsForItThenReplacesTheDaemon) {
    auto started = start();
    ASSERT_TRUE(started);
    auto held = hold_a_refresh();
    ASSERT_TRUE(held.pin);
    auto regenerating = spawn(syncd_regenerate_with(app(), state_, hooks()));
    // Running into the timeout is the expected result: the regenerate cannot finish while the
    // refresh is held.
    EXPECT_EQ(regenerating.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    held.pin.reset();
    auto refreshed = held.refresh.get();
    ASSERT_TRUE(refreshed) << refreshed.error();
    // The old fingerprint shows that the refresh ended on the old daemon, before the regenerate
    // replaced it.
    EXPECT_EQ(refreshed->fingerprint_hex, started->fingerprint_hex);
    auto fresh = regenerating.get();
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_NE(fresh->fingerprint_hex, started->fingerprint_hex);
    EXPECT_EQ(run(syncd_status(state_)).fingerprint_hex, fresh->fingerprint_hex);
}

TEST_F(SyncCommands, RegenerateMakesANewIdentityThatTheVaultMirrors) {
    auto started = start();
    ASSERT_TRUE(started);
    const auto old_cert = read_file(syncd_dir() / "cert.pem");
    const auto old_secret = read_file(syncd_dir() / "shared_secret.txt");
    // The session file is not part of the identity. This text is not even JSON, and it must still
    // come through unchanged.
    testing::write_file(syncd_dir() / "sessions.json", "kept as it is");
    // A file that is already gone must not make the regenerate fail.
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
    EXPECT_EQ(*loopback_.calls, 2);

    // A lost file comes back from the vault as the new identity, never the old one.
    const auto new_secret = read_file(syncd_dir() / "shared_secret.txt");
    // Removing one file makes the restore fall back on the vault, which shows whether the vault
    // took over the new secret.
    std::filesystem::remove(syncd_dir() / "shared_secret.txt");
    restore_syncd_identity(app());
    EXPECT_EQ(read_file(syncd_dir() / "shared_secret.txt"), new_secret);
}

TEST_F(SyncCommands, WhileRegenerateRunsAStartWaitsForItAndGetsTheNewDaemon) {
    auto started = start();
    ASSERT_TRUE(started);
    // The hook blocks the first delete and lets later ones pass, which stops the regenerate at a
    // known point.
    testing::HeldFirstDelete held;
    store_->before_delete = held.hook();
    auto regenerating = spawn(syncd_regenerate_with(app(), state_, hooks()));
    held.wait_until_reached();
    // The vault copies go first, while the old daemon still serves.
    EXPECT_EQ(run(syncd_status(state_)).fingerprint_hex, started->fingerprint_hex);
    auto starting = spawn(syncd_start_if_needed_with(app(), state_, hooks()));
    // A start that finds a daemon normally answers at once, so the timeout shows that it waits and
    // does not report the daemon about to be replaced.
    EXPECT_EQ(starting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    held.release();
    auto fresh = regenerating.get();
    ASSERT_TRUE(fresh) << fresh.error();
    auto found = starting.get();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->fingerprint_hex, fresh->fingerprint_hex);
    EXPECT_NE(fresh->fingerprint_hex, started->fingerprint_hex);
    // One call comes from the first start and one from the regenerate; the waiting start adds
    // none.
    EXPECT_EQ(*loopback_.calls, 2);
    EXPECT_EQ(store_->entries().at("syncd-cert-pem"), read_file(syncd_dir() / "cert.pem"));
}

TEST_F(SyncCommands, AnInterruptedRegenerateLeavesTheOldIdentityWhole) {
    struct Case {
        const char* name;
        std::function<void()> spoil;
    };
    // Atomic because the hook runs on the application's threads and not on the test's.
    std::atomic<int> deletes{0};
    const Case cases[] = {
        {"the vault is locked", [&] { store_->locked = true; }},
        {"interrupted after the first copy is gone",
         [&] {
             // The first delete raises the count to 1 and goes through; the second raises it to 2
             // and throws, so the vault is left with one copy missing.
             deletes = 0;
             store_->before_delete = [&] {
                 if (++deletes == 2) throw std::runtime_error("interrupted");
             };
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In the second round the daemon relaunched at the end of the first still runs, and this
        // start finds it.
        auto started = start();
        ASSERT_TRUE(started) << started.error();
        std::map<std::string, std::string> old_files;
        for (const auto& identity : kSyncdIdentityFiles) {
            old_files[std::string(identity.file_name)] =
                read_file(syncd_dir() / identity.file_name);
        }
        // Spoiling comes after the start, which needs a working vault to mirror the identity.
        c.spoil();
        auto failed = regenerate();
        ASSERT_FALSE(failed);
        // A vault error and a thrown exception both come back as an error with this prefix.
        EXPECT_TRUE(failed.error().starts_with("syncd identity delete: ")) << failed.error();
        // Nothing else changed: the old daemon serves on.
        EXPECT_EQ(run(syncd_status(state_)).fingerprint_hex, started->fingerprint_hex);
        // The vault must work again before the relaunch, which writes the copies anew.
        store_->locked = false;
        store_->before_delete = nullptr;

        // The next launch: the old identity whole, whatever the vault kept of it.
        release_daemon();
        syncd_thread_main(app(), hooks());
        EXPECT_EQ(run(syncd_status(state_)).fingerprint_hex, started->fingerprint_hex);
        for (const auto& [name, text] : old_files) EXPECT_EQ(read_file(syncd_dir() / name), text);
        // The copy deleted in the second case is back too, made from the files that the failed
        // regenerate left in place.
        for (const auto& identity : kSyncdIdentityFiles) {
            EXPECT_EQ(store_->entries().at(std::string(identity.vault_key)),
                      old_files[std::string(identity.file_name)]);
        }
    }
}

TEST_F(SyncCommands, AStartBesideARefreshFindsTheRunningDaemonAndTouchesNothingOfIt) {
    auto started = start();
    ASSERT_TRUE(started);
    auto held = hold_a_refresh();
    ASSERT_TRUE(held.pin);

    // What looks like an interrupted write is the running daemon's own.
    const auto in_flight = syncd_dir() / ".sessions.json.tmp-Ab3dE9";
    // A start that tidied the folder before looking for a running daemon would take this for a
    // leftover and remove it.
    testing::write_file(in_flight, "being written");
    const std::string pin_file = read_file(syncd_dir() / "pair_pin.txt");
    auto found = start();
    ASSERT_TRUE(found) << found.error();
    EXPECT_TRUE(found->running);
    EXPECT_EQ(found->fingerprint_hex, started->fingerprint_hex);
    EXPECT_EQ(*loopback_.calls, 1);
    EXPECT_TRUE(waits_.seconds->empty());
    EXPECT_EQ(read_file(in_flight), "being written");
    // An unchanged PIN file shows that the start issued no PIN of its own.
    EXPECT_EQ(read_file(syncd_dir() / "pair_pin.txt"), pin_file);

    held.pin.reset();
    ASSERT_TRUE(held.refresh.get());
    EXPECT_TRUE(run(syncd_status(state_)).running);
}

TEST_F(SyncCommands, ReleasingAHandleWaitsForTheSessionFilesLastWrite) {
    ASSERT_TRUE(start());
    std::shared_ptr<SyncdHandle> handle;
    {
        auto slot = state_->daemon->try_lock();
        // Moving the handle out leaves the slot empty and the test as owner, so the reset below is
        // what shuts the daemon down.
        handle = std::move(**slot);
    }
    // Both blocking threads of the daemon's runtime are kept busy, so that the write waits in
    // their queue when the release begins.
    auto executor = handle->runtime->executor();
    auto& context = boost::asio::query(executor, boost::asio::execution::context);
    // A service exists once per execution context, so this is the very pool that the daemon's file
    // writes use.
    auto pool = boost::asio::use_service<async::BlockingPool>(context).executor();
    std::promise<void> release_pool;
    // A shared future lets several tasks wait for the one promise, each on its own copy.
    auto pool_released = release_pool.get_future().share();
    std::atomic<int> busy{0};
    for (int i = 0; i < async::BlockingPool::kThreads; ++i) {
        boost::asio::post(pool, [&busy, pool_released] {
            ++busy;
            pool_released.wait();
        });
    }
    while (busy < async::BlockingPool::kThreads) std::this_thread::yield();

    syncd::SessionStore store;
    store.sessions[std::string(64, 'c')] = syncd::SessionRecord{.last_seen = 42};
    (void)handle->daemon->session_file->stage(store, executor);
    // The release blocks until the write is done, and the write needs the pool that this thread
    // has yet to free. Releasing here directly would deadlock.
    std::thread releasing([&handle] { handle.reset(); });
    // Gives the release time to begin while the write is still queued; freeing the pool at once
    // could let the write finish first and hide a lost one.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    release_pool.set_value();
    releasing.join();
    // If the release had dropped the queued write, the file would not hold this store.
    EXPECT_EQ(syncd::load_session_store(syncd_dir() / "sessions.json"), store);
}

TEST_F(SyncCommands, RegenerateWithoutADaemonStartsOneAndAFailedRestartLeavesNoIdentity) {
    // With nothing to replace, the regenerate acts as a first start and makes one runtime call.
    auto first = regenerate();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*loopback_.calls, 1);

    SyncdStartHooks failing = hooks();
    // Replacing this one hook makes the restart fail after the old identity has been deleted; the
    // waits are still recorded by the usual sleep hook.
    failing.start_runtime = [](syncd::DaemonConfig,
                               std::uint16_t) -> std::expected<StartedDaemon, std::string> {
        return std::unexpected(std::string("syncd start: I/O error: refused"));
    };
    auto failed = run(syncd_regenerate_with(app(), state_, failing));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "syncd start: I/O error: refused");
    // This start error is not retried.
    EXPECT_TRUE(waits_.seconds->empty());
    EXPECT_TRUE(slot_empty());
    // Neither the old identity nor a half-used new one may stay behind, on disk or in the vault.
    for (const char* name :
         {"cert.pem", "key.pem", "shared_secret.txt", "chosen_hostname.txt", "pair_pin.txt"}) {
        EXPECT_FALSE(std::filesystem::exists(syncd_dir() / name)) << name;
    }
    EXPECT_TRUE(store_->entries().empty());
    // The status remembers why the last start failed and otherwise equals that of a daemon that is
    // not running.
    SyncStatus stopped = not_running_status();
    stopped.start_error = "syncd start: I/O error: refused";
    EXPECT_EQ(run(syncd_status(state_)), stopped);
}

}  // namespace
}  // namespace zemvari::syncd_app
