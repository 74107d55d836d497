#pragma once
// What the application side's tests share: a detached application whose data folder is a fresh
// temporary one, an in-memory vault, coroutines run to their end, and daemons that are either
// stand-ins or real ones on loopback without mDNS.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <ostream>

#include "zemvari/app_context/identity.h"
#include "zemvari/core/secret_store.h"
#include "zemvari/core/vault_state.h"
#include "zemvari/platform/app.h"
#include "zemvari/syncd_app/sync_commands.h"
#include "zemvari/syncd_app/sync_daemon_state.h"
#include "zemvari/syncd_app/syncd_start.h"

namespace zemvari::syncd_app {

// Failures show a status as the page receives it.
inline void PrintTo(const SyncStatus& status, std::ostream* out) {
    *out << nlohmann::ordered_json(status).dump();
}

}  // namespace zemvari::syncd_app

namespace zemvari::syncd_app::testing {

namespace fs = std::filesystem;
inline constexpr std::string_view kIdentifier = app_context::kIdentifier;

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

inline unsigned mode_of(const fs::path& path) {
    return static_cast<unsigned>(fs::status(path).permissions() & fs::perms::mask);
}

inline std::uint16_t free_port() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return probe.local_endpoint().port();
}

// An in-memory vault that records its reads; a test may hold up every delete, or lock the vault
// so that writes and deletes fail.
class MemoryStore final : public core::SecretStore {
  public:
    std::map<std::string, std::string, std::less<>> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    void put(std::string key, std::string value) {
        std::lock_guard lock(mutex_);
        entries_[std::move(key)] = std::move(value);
    }
    std::vector<std::string> keys_read() const {
        std::lock_guard lock(mutex_);
        return keys_read_;
    }
    std::function<void()> before_delete;
    std::atomic<bool> locked{false};

    std::expected<void, std::string> write(std::string_view key,
                                           std::string_view value) const override {
        if (locked) return std::unexpected(std::string("the vault is locked"));
        std::lock_guard lock(mutex_);
        entries_.insert_or_assign(std::string(key), std::string(value));
        return {};
    }
    std::expected<std::optional<std::string>, std::string> read(
        std::string_view key) const override {
        std::lock_guard lock(mutex_);
        keys_read_.emplace_back(key);
        auto entry = entries_.find(key);
        if (entry == entries_.end()) return std::nullopt;
        return entry->second;
    }
    std::expected<void, std::string> remove(std::string_view key) const override {
        if (before_delete) before_delete();
        if (locked) return std::unexpected(std::string("the vault is locked"));
        std::lock_guard lock(mutex_);
        if (auto entry = entries_.find(key); entry != entries_.end()) entries_.erase(entry);
        return {};
    }
    std::expected<std::vector<std::string>, std::string> list() const override {
        std::lock_guard lock(mutex_);
        std::vector<std::string> keys;
        for (const auto& entry : entries_) keys.push_back(entry.first);
        return keys;
    }

  private:
    mutable std::mutex mutex_;
    mutable std::map<std::string, std::string, std::less<>> entries_;
    mutable std::vector<std::string> keys_read_;
};

// A daemon start on loopback, without mDNS, on a port of its own; counts its calls.
struct LoopbackStart {
    std::uint16_t port = free_port();
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

    StartRuntime start() const {
        return [port = port, calls = calls](syncd::DaemonConfig config, std::uint16_t) {
            ++*calls;
            config.mdns_enabled = false;
            config.port = port;
            syncd::DaemonStartOptions options;
            options.listen_address = boost::asio::ip::make_address("127.0.0.1");
            return start_syncd_runtime(std::move(config), port, options);
        };
    }
};

// A stand-in daemon: its PIN record only, no runtime and no server.
inline std::unique_ptr<SyncdHandle> stand_in_handle(syncd::PinInfo pin, std::string host = "h") {
    auto handle = std::make_unique<SyncdHandle>();
    handle->daemon.emplace();
    handle->daemon->pin_info = std::make_shared<syncd::PinRecord>(pin);
    handle->hostname = std::move(host);
    handle->fingerprint_hex = std::string(64, 'a');
    handle->pair_url = "lanternix://pair?host=h";
    handle->port = 7642;
    return handle;
}

inline StartedDaemon stand_in_started(syncd::PinInfo pin = {"123456", 1000, 300}) {
    auto handle = stand_in_handle(pin);
    SyncStatus status = syncd_status_snapshot(*handle);
    return {std::move(handle), std::move(status)};
}

// Holds up the first vault delete that reaches its hook until the test lets it go.
class HeldFirstDelete {
  public:
    std::function<void()> hook() {
        return [this] {
            if (first_.exchange(false)) {
                reached_.set_value();
                released_.wait();
            }
        };
    }
    void wait_until_reached() { reached_.get_future().wait(); }
    void release() { release_.set_value(); }

  private:
    std::atomic<bool> first_{true};
    std::promise<void> reached_;
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
};

// Waits recorded instead of slept.
struct RecordedWaits {
    std::shared_ptr<std::vector<std::uint64_t>> seconds =
        std::make_shared<std::vector<std::uint64_t>>();
    RetrySleep sleep() const {
        return [seconds = seconds](std::chrono::seconds wait) -> boost::asio::awaitable<void> {
            seconds->push_back(static_cast<std::uint64_t>(wait.count()));
            co_return;
        };
    }
};

class AppFixture : public ::testing::Test {
  protected:
    AppFixture() : AppFixture(std::make_unique<MemoryStore>()) {}
    // A vault of the test's choice; store_ is set only for a MemoryStore.
    explicit AppFixture(std::unique_ptr<core::SecretStore> store) {
        std::string pattern = (fs::temp_directory_path() / "syncd-app-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root_ = pattern;
        ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
        platform::AppConfig config;
        config.identifier = std::string(kIdentifier);
        app_.emplace(platform::AppHandle::create_detached(config));
        store_ = dynamic_cast<MemoryStore*>(store.get());
        vault_ = store.get();
        app_->states().manage(std::make_shared<core::VaultState>(std::move(store)));
        app_->states().manage(state_);
    }
    ~AppFixture() override {
        // Daemons go before the folder they use.
        if (auto slot = state_->daemon->try_lock()) (*slot)->reset();
        app_.reset();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    const platform::AppHandle& app() const { return *app_; }
    fs::path syncd_dir() const { return root_ / kIdentifier / "syncd"; }

    // Runs the coroutine on the application's runtime and waits for its result.
    template <typename T>
    T run(boost::asio::awaitable<T> task) {
        return boost::asio::co_spawn(app_->runtime().executor(), std::move(task),
                                     boost::asio::use_future)
            .get();
    }
    template <typename T>
    std::future<T> spawn(boost::asio::awaitable<T> task) {
        return boost::asio::co_spawn(app_->runtime().executor(), std::move(task),
                                     boost::asio::use_future);
    }

    // A refresh under way until the test lets the PIN record go: the test holds it for reading,
    // as a PIN pairing does across its session write, and the refresh waits to replace the PIN.
    struct HeldRefresh {
        syncd::SharedPinInfo record;
        std::optional<async::AsyncRwLock<syncd::PinInfo>::ReadGuard> pin;
        std::future<SyncdAttemptResult> refresh;
    };
    HeldRefresh hold_a_refresh() {
        HeldRefresh held;
        if (auto slot = state_->daemon->try_lock(); slot && **slot) {
            held.record = (**slot)->daemon->pin_info;
        }
        if (!held.record) {
            ADD_FAILURE() << "no daemon in the slot to refresh";
            return held;
        }
        held.pin = held.record->try_read();
        held.refresh = spawn(syncd_refresh_pin(state_));
        for (int i = 0; i < 200 && !refresh_under_way(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return held;
    }
    bool refresh_under_way() { return !state_->refresh->try_lock(); }
    bool slot_empty() {
        auto slot = state_->daemon->try_lock();
        return slot && **slot == nullptr;
    }

    // Takes the daemon out of the slot and shuts it down, as a quit or a new launch would.
    void release_daemon() {
        std::shared_ptr<SyncdHandle> handle;
        if (auto slot = state_->daemon->try_lock()) handle = std::move(**slot);
        handle.reset();
    }

    fs::path root_;
    std::optional<platform::AppHandle> app_;
    MemoryStore* store_ = nullptr;
    core::SecretStore* vault_ = nullptr;
    std::shared_ptr<SyncDaemonState> state_ = std::make_shared<SyncDaemonState>();
};

}  // namespace zemvari::syncd_app::testing
