#include <string>

#include "zemvari/core/device_id.h"
#include "zemvari/core/startup.h"
#include "zemvari/core/vault_state.h"
#include "zemvari/platform/fatal.h"

namespace zemvari::core {

std::expected<void, std::string> setup_hook(const platform::AppHandle& app,
                                            syncd_app::SyncdHost& sync_host) {
    auto vault = app.states().get<VaultState>();
    // The device id exists from the first start on; a locker failure is reported later by
    // the command zemvari_device_id.
    (void)ensure_device_id(vault->store());
    // The daemon starts in the background; the host is ended in order at quit.
    if (auto started = sync_host.start(app); !started) {
        platform::fatal_error("failed to spawn the sync daemon thread: " + started.error());
    }
    return {};
}

}  // namespace zemvari::core
