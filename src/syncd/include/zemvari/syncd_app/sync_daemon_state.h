#pragma once
// Managed state of the sync daemon: the daemon slot, created empty at start-up; only the sync
// subsystem locks, fills and empties it. Beside it: the lock that keeps a regenerate apart from
// everything else that reads or writes the identity, the starts' progress and the quit gate.

#include <memory>
#include <variant>

#include "zemvari/net/async_lock.h"
#include "zemvari/syncd_app/quit_gate.h"
#include "zemvari/syncd_app/start_progress.h"
#include "zemvari/syncd_app/syncd_handle.h"

namespace zemvari::syncd_app {

struct SyncDaemonState {
    // Empty (null) while no daemon runs. A start attempt holds it for its whole start; every
    // other holder only while it reads, takes out or stores the handle.
    using DaemonSlot = net::AsyncMutex<std::unique_ptr<SyncdHandle>>;

    std::shared_ptr<DaemonSlot> daemon = std::make_shared<DaemonSlot>();

    // Taken before the slot. Shared by a start attempt with its identity backup and by a PIN
    // refresh (the daemon is out of the slot meanwhile); exclusive for a regenerate and for the
    // restore at launch, so that no daemon starts, and no copy is made, from an identity that is
    // being replaced or restored.
    using IdentityLock = net::AsyncRwLock<std::monostate>;
    std::shared_ptr<IdentityLock> identity = std::make_shared<IdentityLock>();

    std::shared_ptr<StartProgress> progress = std::make_shared<StartProgress>();
    std::shared_ptr<QuitGate> quit = std::make_shared<QuitGate>();
};

}  // namespace zemvari::syncd_app
