#include "zemvari/syncd_app/syncd_host.h"

#include <system_error>

namespace zemvari::syncd_app {

void shut_down_sync(SyncDaemonState& state) {
    state.quit->close();
    state.quit->wait_until_idle();
    // Every operation has ended, so nothing holds the slot or waits for it.
    std::shared_ptr<SyncdHandle> handle;
    if (auto slot = state.daemon->try_lock()) handle = std::move(**slot);
    handle.reset();
}

SyncdHost::~SyncdHost() {
    stop();
}

std::expected<void, std::string> SyncdHost::start(const platform::AppHandle& app,
                                                  SyncdStartHooks hooks) {
    auto state = app.states().get<SyncDaemonState>();
    // Taken on this thread: the restore comes before any command's start.
    auto restoring = state->identity->try_write();
    try {
        thread_ = std::thread(
            [app, hooks = std::move(hooks), restoring = std::move(restoring)]() mutable {
                syncd_thread_main(std::move(app), hooks, std::move(restoring));
            });
    } catch (const std::system_error& error) {
        return std::unexpected(std::string(error.what()));
    }
    state_ = std::move(state);
    app_.emplace(app);
    return {};
}

void SyncdHost::stop() {
    if (state_) shut_down_sync(*state_);
    if (thread_.joinable()) thread_.join();
    state_.reset();
    app_.reset();
}

}  // namespace zemvari::syncd_app
