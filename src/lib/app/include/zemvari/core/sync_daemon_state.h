#pragma once
// Managed state of the sync daemon: created empty at start-up; only the sync subsystem locks,
// fills and empties it.

#include <cstdint>
#include <memory>

#include "zemvari/syncd/async_lock.h"

namespace zemvari::core {

// The running daemon as the sync subsystem keeps it.
struct SyncdHandle;

struct SyncDaemonState {
    // The daemon slot: empty (null) while no daemon runs.
    using DaemonSlot = syncd::AsyncMutex<std::shared_ptr<SyncdHandle>>;

    std::shared_ptr<DaemonSlot> daemon = std::make_shared<DaemonSlot>();
    syncd::AsyncMutex<std::int64_t> counter{-1};
};

}  // namespace zemvari::core
