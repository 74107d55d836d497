// Quitting while the daemon's launch start is under way, on the start-up path the program takes:
// the setup hook's host thread and the daemon's own start on port 7642 with mDNS (run in a
// private network namespace). Quitting must leave no thread of the sync side behind.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "scripted_store.h"
#include "zemvari/core/startup.h"
#include "zemvari/core/vault_state.h"
#include "zemvari/platform/log_plugin.h"
#include "zemvari/syncd/config.h"
#include "zemvari/syncd_app/sync_daemon_state.h"

namespace zemvari::core {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::size_t thread_count() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

bool port_accepts(std::uint16_t port) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    boost::system::error_code error;
    socket.connect({asio::ip::make_address("127.0.0.1"), port}, error);
    return !error;
}

template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return predicate();
}

class QuitTest : public ::testing::Test {
  protected:
    QuitTest() {
        std::string pattern = (fs::temp_directory_path() / "zemvari-quit-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root_ = pattern;
        ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
        platform::LogSettings settings;
        settings.folder = root_ / "logs";
        settings.write_stdout = false;
        auto log = platform::install_log_plugin(settings);
        if (!log) ADD_FAILURE() << log.error();
        log_.emplace(std::move(*log));
        // A sanitizer starts a helper thread of its own with the first thread made: made here,
        // it is part of the count before.
        std::thread([] {}).join();
        threads_before_ = thread_count();
    }
    ~QuitTest() override {
        host_.stop();
        log_.reset();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // What run() sets up before the event loop; then only the host thread keeps the application,
    // as after the loop has ended.
    void launch() {
        platform::AppConfig config;
        config.identifier = "dev.pellack.zemvari.windows";
        auto app = platform::AppHandle::create_detached(config);
        app.states().manage(
            std::make_shared<VaultState>(std::make_unique<testing::ScriptedStore>()));
        app.states().manage(state_);
        ASSERT_TRUE(setup_hook(app, host_));
    }

    std::string log_text() const {
        std::ifstream in(root_ / "logs" / "zemvari.log");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    bool slot_held() { return !state_->daemon->try_lock(); }

    fs::path root_;
    std::optional<platform::LogGuard> log_;
    std::size_t threads_before_ = 0;
    std::shared_ptr<syncd_app::SyncDaemonState> state_ =
        std::make_shared<syncd_app::SyncDaemonState>();
    syncd_app::SyncdHost host_;
};

TEST_F(QuitTest, DuringTheFirstWaitTheQuitCutsItShort) {
    // Another program holds the daemon's port: the first attempt fails and a 2 s wait begins.
    asio::io_context io;
    asio::ip::tcp::acceptor holder(io, {asio::ip::address_v4::any(), syncd::kDaemonPort});
    launch();
    ASSERT_TRUE(
        eventually([this] { return log_text().find("retry_attempt=1") != std::string::npos; }));

    const auto quitting = std::chrono::steady_clock::now();
    host_.stop();
    // Well within the 2 s the wait had left.
    EXPECT_LT(std::chrono::steady_clock::now() - quitting, 1s);
    EXPECT_EQ(thread_count(), threads_before_);
    const std::string log = log_text();
    EXPECT_NE(log.find("retry_attempt=1 max_retries=3 backoff_seconds=2 error_kind=start_failed "
                       "detail=syncd start: port 7642 is in use by another program"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("retry_attempt=2"), std::string::npos) << log;
}

TEST_F(QuitTest, DuringARunningStartTheNewDaemonIsShutDown) {
    launch();
    // The server listens while the start still advertises the service.
    ASSERT_TRUE(eventually([] { return port_accepts(syncd::kDaemonPort); }));
    EXPECT_TRUE(slot_held());

    host_.stop();
    EXPECT_FALSE(slot_held());
    EXPECT_FALSE(port_accepts(syncd::kDaemonPort));
    EXPECT_EQ(thread_count(), threads_before_);
}

}  // namespace
}  // namespace zemvari::core
