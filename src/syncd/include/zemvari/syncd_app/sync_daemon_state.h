#pragma once
// Managed state of the sync daemon: the daemon slot, created empty at start-up; only the sync
// subsystem locks, fills and empties it.

#include <memory>

#include "zemvari/net/async_lock.h"
#include "zemvari/syncd_app/syncd_handle.h"

namespace zemvari::syncd_app {

struct SyncDaemonState {
    // Empty (null) while no daemon runs. A start attempt holds it for its whole start; every
    // other holder only while it reads, takes out or stores the handle.
    using DaemonSlot = net::AsyncMutex<std::unique_ptr<SyncdHandle>>;

    std::shared_ptr<DaemonSlot> daemon = std::make_shared<DaemonSlot>();
};

}  // namespace zemvari::syncd_app
