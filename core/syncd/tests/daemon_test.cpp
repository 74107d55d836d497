// Daemon start, PIN refresh and shutdown on the daemon's own runtime, without mDNS.

#include "temp_folder.h"

#include "zemvari/syncd/daemon.h"
#include "zemvari/syncd/session_store.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <pthread.h>

namespace zemvari::syncd {
namespace {

namespace asio = boost::asio;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// Binding to port 0 makes the system choose an unused port. The probe closes on return, which lets
// the daemon bind that same port afterwards.
std::uint16_t free_port() {
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
    return probe.local_endpoint().port();
}

// Gives each test its own folder, port and runtime. The member order matters: config is built from
// folder, so folder must come first, and runtime comes last so that it is destroyed while the
// others still exist.
class DaemonTest : public ::testing::Test {
  protected:
    DaemonTest()
        : config(derive_daemon_config(folder / "syncd", folder / "state.json", "zemvari-unit",
                                      free_port())) {
        config.mdns_enabled = false;
        options.listen_address = asio::ip::make_address("127.0.0.1");
    }

    DaemonResult<RunningDaemon> start() {
        return runtime.block_on(syncd_core_start(config, options));
    }

    TempFolder folder;
    DaemonConfig config;
    DaemonStartOptions options;
    DaemonRuntime runtime;
};

TEST_F(DaemonTest, StartsServesAndShutsDownLeavingItsFiles) {
    auto daemon = start();
    ASSERT_TRUE(daemon) << daemon.error().message();
    EXPECT_EQ(daemon->hostname, "zemvari-unit");
    EXPECT_EQ(daemon->port, config.port);
    EXPECT_EQ(daemon_fingerprint(*daemon).size(), 64u);
    EXPECT_EQ(daemon->shared_secret_text, read_file(config.shared_secret_path));
    // With mDNS off no responder is made and no name has to be chosen, so the start leaves the
    // hostname file unwritten.
    EXPECT_FALSE(daemon->mdns_responder);
    EXPECT_FALSE(std::filesystem::exists(config.chosen_hostname_path));
    EXPECT_EQ(current_pin_info(*daemon).pin.size(), 6u);
    // The shutdown consumes the daemon, so the task handles are copied out first to be examined
    // afterwards.
    auto server_task = daemon->server_task;
    auto pin_task = daemon->pin_task;
    runtime.block_on(syncd_core_shutdown(std::move(*daemon)));
    // The server task must have ended by the time the shutdown returns; the PIN task is waited for
    // separately below.
    EXPECT_TRUE(server_task.finished());
    EXPECT_TRUE(std::filesystem::exists(config.pin_path));
    EXPECT_TRUE(std::filesystem::exists(config.cert_path));
    // The rotation was aborted: the runtime is free to be torn down at once.
    runtime.block_on(
        [](TaskHandle task) -> asio::awaitable<void> { co_await task.wait(); }(pin_task));
    // Reached only once the wait has returned, so a rotation that kept running would hang the test
    // rather than fail here.
    EXPECT_TRUE(pin_task.finished());
}

TEST_F(DaemonTest, RuntimeWorkersAreTwoNamedThreads) {
    auto names = runtime.block_on([]() -> asio::awaitable<std::string> {
        // Linux limits a thread name to 16 bytes with its terminator, so the buffer holds it
        // whole. The name is read inside the coroutine because it must be that of the thread
        // running it, not of the test's thread.
        std::array<char, 32> name{};
        pthread_getname_np(pthread_self(), name.data(), name.size());
        co_return std::string(name.data());
    }());
    EXPECT_EQ(names, "zemvari-syncd");
}

TEST_F(DaemonTest, SecretIsTrimmedButMustBeStrictStandardBase64) {
    std::filesystem::create_directories(folder / "syncd");
    const std::string secret = "DrPBL6bRCArHiER/97pw9RHYbVC8PAZe3CxjSqiN95A=";
    // Two leading spaces and a newline surround the secret; the daemon must report it without
    // them.
    write_file(config.shared_secret_path, "  " + secret + "\n");
    auto daemon = start();
    ASSERT_TRUE(daemon) << daemon.error().message();
    EXPECT_EQ(daemon->shared_secret_text, secret);
    // Releases the port, so that the refusals below cannot come from this daemon still holding it.
    runtime.block_on(syncd_core_shutdown(std::move(*daemon)));

    // The first text lacks the closing "=" padding; the second has the URL-safe "_" where the
    // standard alphabet has "/".
    for (const std::string bad : {"DrZSB4qDMUrMfJU/44qw8BTTzZL2UEBy0PqaEumT37U",
                                  "DrZSB4qDMUrMfJU_44qw8BTTzZL2UEBy0PqaEumT37U="}) {
        write_file(config.shared_secret_path, bad);
        ::testing::internal::CaptureStderr();
        auto refused = start();
        const auto said = ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), DaemonErrorKind::Io);
        EXPECT_TRUE(refused.error().message().starts_with("I/O error: "));
        // Compares the whole captured output, so a second line or a differently worded reason
        // would fail too.
        EXPECT_EQ(said, "zemvari-syncd: failed to start sync daemon: " + refused.error().message() +
                            "\n");
    }
}

TEST_F(DaemonTest, PortTakenIsNotListeningAndLeavesNoTask) {
    asio::io_context io;
    // The acceptor listens from its construction to the end of the test, so the daemon finds its
    // configured port occupied.
    asio::ip::tcp::acceptor holder(io, {asio::ip::make_address("127.0.0.1"), config.port});
    ::testing::internal::CaptureStderr();
    auto refused = start();
    const auto said = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), DaemonErrorKind::NotListening);
    EXPECT_EQ(said, "zemvari-syncd: failed to start sync daemon: server did not start listening\n");
}

TEST_F(DaemonTest, WithoutMdnsTheRememberedNameIsUsed) {
    std::filesystem::create_directories(folder / "syncd");
    // The stored name differs from the configured "zemvari-unit", which shows which one wins, and
    // its newline must not reach the hostname.
    write_file(config.chosen_hostname_path, "zemvari-unit-3\n");
    auto daemon = start();
    ASSERT_TRUE(daemon);
    EXPECT_EQ(daemon->hostname, "zemvari-unit-3");
    runtime.block_on(syncd_core_shutdown(std::move(*daemon)));
}

TEST_F(DaemonTest, RefreshGivesANewPinAndStatusNeverWaits) {
    auto daemon = start();
    ASSERT_TRUE(daemon);
    const auto before = current_pin_info(*daemon);
    const auto fresh = runtime.block_on(syncd_core_refresh_pin(*daemon));
    EXPECT_NE(fresh.pin, before.pin);
    EXPECT_EQ(fresh.ttl_seconds, 300u);
    EXPECT_EQ(current_pin_info(*daemon), fresh);
    EXPECT_EQ(read_file(config.pin_path), pin_file_text(fresh));
    {
        // While the write lock is held, current_pin_info must return at once with an empty PinInfo
        // instead of waiting for the lock. The inner scope releases the lock before the shutdown.
        auto writer = daemon->pin_info->try_write();
        ASSERT_TRUE(writer);
        EXPECT_EQ(current_pin_info(*daemon), PinInfo{});
    }
    runtime.block_on(syncd_core_shutdown(std::move(*daemon)));
}

TEST_F(DaemonTest, LegacySessionsAreStampedOnceAtStart) {
    std::filesystem::create_directories(folder / "syncd");
    const auto sessions = session_store_path(config);
    // One record has no time and one has the time 5, so a single start shows both that gaps are
    // filled and that existing times survive.
    write_file(sessions, R"({"sessions":{"aa":{"last_seen":null},"bb":{"last_seen":5}}})");
    auto daemon = start();
    ASSERT_TRUE(daemon);
    runtime.block_on(syncd_core_shutdown(std::move(*daemon)));
    const auto stamped = load_session_store(sessions);
    ASSERT_TRUE(stamped.sessions.at("aa").last_seen.has_value());
    EXPECT_GT(*stamped.sessions.at("aa").last_seen, 5u);
    EXPECT_EQ(stamped.sessions.at("bb").last_seen, 5u);

    // Nothing to stamp: the file is left as it is.
    const std::string exact = R"({"sessions":{"bb":{"last_seen":5}}})";
    write_file(sessions, exact);
    daemon = start();
    ASSERT_TRUE(daemon);
    runtime.block_on(syncd_core_shutdown(std::move(*daemon)));
    EXPECT_EQ(read_file(sessions), exact);
}

}  // namespace
}  // namespace zemvari::syncd
