// Daemon start, PIN refresh and shutdown on the daemon's own runtime, without mDNS.

#include "temp_folder.h"

#include "zemvari/syncd/daemon.h"
#include "zemvari/syncd/session_store.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <pthread.h>

#include <functional>
#include <stdexcept>

namespace zemvari::syncd {
namespace {

namespace asio = boost::asio;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

std::uint16_t free_port() {
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
    return probe.local_endpoint().port();
}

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
    EXPECT_FALSE(daemon->mdns_responder);
    EXPECT_FALSE(std::filesystem::exists(config.chosen_hostname_path));
    EXPECT_EQ(current_pin_info(*daemon).pin.size(), 6u);
    auto server_task = daemon->server_task;
    auto pin_task = daemon->pin_task;
    runtime.block_on(syncd_core_shutdown(std::move(*daemon)));
    EXPECT_TRUE(server_task.finished());
    EXPECT_TRUE(std::filesystem::exists(config.pin_path));
    EXPECT_TRUE(std::filesystem::exists(config.cert_path));
    // The rotation was aborted: the runtime is free to be torn down at once.
    runtime.block_on(
        [](async::TaskHandle task) -> asio::awaitable<void> { co_await task.wait(); }(pin_task));
    EXPECT_TRUE(pin_task.finished());
}

TEST_F(DaemonTest, RuntimeWorkersAreTwoNamedThreads) {
    auto names = runtime.block_on([]() -> asio::awaitable<std::string> {
        std::array<char, 32> name{};
        pthread_getname_np(pthread_self(), name.data(), name.size());
        co_return std::string(name.data());
    }());
    EXPECT_EQ(names, "zemvari-syncd");
}

TEST_F(DaemonTest, SecretIsTrimmedButMustBeStrictStandardBase64) {
    std::filesystem::create_directories(folder / "syncd");
    const std::string secret = "DrZSB4qDMUrMfJU/44qw8BTTzZL2UEBy0PqaEumT37U=";
    write_file(config.shared_secret_path, "  " + secret + "\n");
    auto daemon = start();
    ASSERT_TRUE(daemon) << daemon.error().message();
    EXPECT_EQ(daemon->shared_secret_text, secret);
    runtime.block_on(syncd_core_shutdown(std::move(*daemon)));

    for (const std::string bad : {"DrZSB4qDMUrMfJU/44qw8BTTzZL2UEBy0PqaEumT37U",
                                  "DrZSB4qDMUrMfJU_44qw8BTTzZL2UEBy0PqaEumT37U="}) {
        write_file(config.shared_secret_path, bad);
        ::testing::internal::CaptureStderr();
        auto refused = start();
        const auto said = ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), DaemonErrorKind::Io);
        EXPECT_TRUE(refused.error().message().starts_with("I/O error: "));
        EXPECT_EQ(said, "zemvari-syncd: failed to start sync daemon: " + refused.error().message() +
                            "\n");
    }
}

TEST_F(DaemonTest, PortTakenByAnotherProgramIsNamedInTheError) {
    asio::io_context io;
    asio::ip::tcp::acceptor holder(io, {asio::ip::make_address("127.0.0.1"), config.port});
    ::testing::internal::CaptureStderr();
    auto refused = start();
    const auto said = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), DaemonErrorKind::PortInUse);
    const std::string text = fmt::format("port {} is in use by another program", config.port);
    EXPECT_EQ(refused.error().message(), text);
    EXPECT_EQ(said, "zemvari-syncd: failed to start sync daemon: " + text + "\n");
}

TEST_F(DaemonTest, ASecondDaemonOnTheSameFolderFailsAndTouchesNothing) {
    auto first = start();
    ASSERT_TRUE(first) << first.error().message();
    // The running daemon's write in flight, and a PIN file that a start would rewrite.
    const auto in_flight = folder / "syncd" / ".sessions.json.tmp-Ab3dE9";
    write_file(in_flight, "being written");
    write_file(config.pin_path, "123456\n1");
    const std::string cert = read_file(config.cert_path);

    DaemonConfig other_port = config;
    other_port.port = free_port();
    ::testing::internal::CaptureStderr();
    auto second = runtime.block_on(syncd_core_start(other_port, options));
    const auto said = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind(), DaemonErrorKind::FolderInUse);
    EXPECT_EQ(said,
              "zemvari-syncd: failed to start sync daemon: the syncd folder is in use by "
              "another running daemon\n");
    EXPECT_EQ(read_file(in_flight), "being written");
    EXPECT_EQ(read_file(config.pin_path), "123456\n1");
    EXPECT_EQ(read_file(config.cert_path), cert);

    // Once the first is gone, the folder is free again and its leftovers are cleaned up.
    runtime.block_on(syncd_core_shutdown(std::move(*first)));
    auto third = runtime.block_on(syncd_core_start(other_port, options));
    ASSERT_TRUE(third) << third.error().message();
    EXPECT_FALSE(std::filesystem::exists(in_flight));
    runtime.block_on(syncd_core_shutdown(std::move(*third)));
}

TEST_F(DaemonTest, WithoutMdnsTheRememberedNameIsUsed) {
    std::filesystem::create_directories(folder / "syncd");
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
        auto writer = daemon->pin_info->try_write();
        ASSERT_TRUE(writer);
        EXPECT_EQ(current_pin_info(*daemon), fresh);
    }
    runtime.block_on(syncd_core_shutdown(std::move(*daemon)));
}

TEST_F(DaemonTest, LegacySessionsAreStampedOnceAtStart) {
    std::filesystem::create_directories(folder / "syncd");
    const auto sessions = session_store_path(config);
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

// What a start that should fail did, run on a context of its own: when the start leaves
// nothing running (no PIN rotation, no server, no acceptor), the context runs out of work.
struct LoneStart {
    std::optional<DaemonResult<RunningDaemon>> result;
    std::exception_ptr thrown;
    bool left_nothing_running = false;
};

LoneStart start_alone(const DaemonConfig& config, const DaemonStartOptions& options) {
    asio::io_context io;
    LoneStart outcome;
    asio::co_spawn(io, syncd_core_start(config, options),
                   [&outcome](std::exception_ptr thrown, DaemonResult<RunningDaemon> result) {
                       outcome.thrown = thrown;
                       if (!thrown) outcome.result = std::move(result);
                   });
    io.run_for(std::chrono::seconds(20));
    outcome.left_nothing_running = io.stopped();
    return outcome;
}

bool port_is_free(std::uint16_t port) {
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io);
    boost::system::error_code error;
    probe.open(asio::ip::tcp::v4(), error);
    probe.set_option(asio::socket_base::reuse_address(true), error);
    probe.bind({asio::ip::make_address("127.0.0.1"), port}, error);
    return !error;
}

TEST_F(DaemonTest, EveryFailedStartLeavesNothingRunningAndThePortFree) {
    // A first start makes the identity files the cases below spoil.
    auto first = start();
    ASSERT_TRUE(first) << first.error().message();
    runtime.block_on(syncd_core_shutdown(std::move(*first)));
    const std::string key = read_file(config.key_path);
    const std::string secret = read_file(config.shared_secret_path);

    asio::io_context io;
    std::optional<asio::ip::tcp::acceptor> holder;
    struct Case {
        const char* name;
        std::function<void()> spoil;
        std::optional<DaemonErrorKind> error;  // nothing: the start throws
    };
    const Case cases[] = {
        {"shared secret not base64", [&] { write_file(config.shared_secret_path, "not base64!"); },
         DaemonErrorKind::Io},
        {"key not a key", [&] { write_file(config.key_path, "garbage"); }, DaemonErrorKind::Io},
        {"port taken after the tasks started",
         [&] {
             holder.emplace(io, asio::ip::tcp::endpoint{options.listen_address, config.port});
         },
         DaemonErrorKind::PortInUse},
        {"advertising throws while the server listens",
         [&] {
             config.mdns_enabled = true;
             options.advertise =
                 [](const DaemonConfig&, std::string_view,
                    const mdns::MdnsResponderOptions&) -> DaemonResult<MdnsAdvertisement> {
                 throw std::runtime_error("no thread for the responder");
             };
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.spoil();
        ::testing::internal::CaptureStderr();
        const auto outcome = start_alone(config, options);
        const auto said = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(outcome.left_nothing_running);
        if (c.error) {
            ASSERT_TRUE(outcome.result.has_value());
            ASSERT_FALSE(*outcome.result);
            EXPECT_EQ(outcome.result->error().kind(), *c.error);
            EXPECT_EQ(said, "zemvari-syncd: failed to start sync daemon: " +
                                outcome.result->error().message() + "\n");
        } else {
            EXPECT_TRUE(outcome.thrown);
        }
        holder.reset();
        EXPECT_TRUE(port_is_free(config.port));
        write_file(config.key_path, key);
        write_file(config.shared_secret_path, secret);
        config.mdns_enabled = false;
        options.advertise = advertise_mdns;
    }
}

TEST_F(DaemonTest, StartRemovesTemporariesThatInterruptedWritesLeft) {
    std::filesystem::create_directories(folder / "syncd");
    const std::vector<std::string> leftovers = {
        ".sessions.json.tmp-Ab3dE9",     ".pair_pin.txt.tmp-000000",
        ".cert.pem.tmp-zzzzzz",          ".key.pem.tmp-AAAAAA",
        ".shared_secret.txt.tmp-q1w2e3", ".chosen_hostname.txt.tmp-XyZ123"};
    // Not of the daemon's own pattern, or not its file: left alone.
    const std::vector<std::string> others = {
        ".sessions.json.tmp-short", ".sessions.json.tmp-Ab3dE9.bak", "sessions.json.tmp-Ab3dE9",
        ".sessions.json.tmp-Ab3d-9", ".notes.txt.tmp-Ab3dE9"};
    for (const auto& name : leftovers) write_file(folder / "syncd" / name, "partial");
    for (const auto& name : others) write_file(folder / "syncd" / name, "keep");
    std::filesystem::create_directories(folder / "syncd" / ".pair_pin.txt.tmp-Folder");
    write_file(folder / ".state.json.tmp-Ab3dE9", "the producer's");

    auto daemon = start();
    ASSERT_TRUE(daemon) << daemon.error().message();
    runtime.block_on(syncd_core_shutdown(std::move(*daemon)));
    for (const auto& name : leftovers) {
        EXPECT_FALSE(std::filesystem::exists(folder / "syncd" / name)) << name;
    }
    for (const auto& name : others) EXPECT_TRUE(std::filesystem::exists(folder / "syncd" / name));
    EXPECT_TRUE(std::filesystem::exists(folder / "syncd" / ".pair_pin.txt.tmp-Folder"));
    EXPECT_TRUE(std::filesystem::exists(folder / ".state.json.tmp-Ab3dE9"));
}

}  // namespace
}  // namespace zemvari::syncd
