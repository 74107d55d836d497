#include "zemvari/core/device_id.h"
#include "zemvari/core/startup.h"
#include "zemvari/core/vault_state.h"

namespace zemvari::core {

std::expected<void, std::string> setup_hook(const platform::AppHandle& app) {
    auto vault = app.states().get<VaultState>();
    // The device id exists from the first start on; a locker failure is reported later by
    // the command zemvari_device_id.
    (void)ensure_device_id(vault->store());
    return {};
}

}  // namespace zemvari::core
