#include <string>
#include <system_error>
#include <thread>

#include "zemvari/core/device_id.h"
#include "zemvari/core/startup.h"
#include "zemvari/core/vault_state.h"
#include "zemvari/platform/fatal.h"
#include "zemvari/syncd_app/syncd_start.h"

namespace zemvari::core {

std::expected<void, std::string> setup_hook(const platform::AppHandle& app) {
    auto vault = app.states().get<VaultState>();
    // The device id exists from the first start on; a locker failure is reported later by
    // the command zemvari_device_id.
    (void)ensure_device_id(vault->store());
    // The daemon starts in the background; nothing waits for the thread or keeps it.
    try {
        std::thread(static_cast<void (*)(platform::AppHandle)>(syncd_app::syncd_thread_main), app)
            .detach();
    } catch (const std::system_error& error) {
        platform::fatal_error(std::string("failed to spawn the sync daemon thread: ") +
                              error.what());
    }
    return {};
}

}  // namespace zemvari::core
