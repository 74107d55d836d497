#pragma once
// Managed state of the sync daemon: the daemon slot, created empty at start-up; only the sync
// subsystem locks, fills and empties it. Beside it: the lock that keeps a regenerate apart from
// everything else that reads or writes the identity, the one that keeps PIN refreshes in turn,
// the starts' progress and the quit gate. Where more than one is held, the order is identity,
// refresh, slot.

#include <memory>
#include <variant>

#include "zemvari/async/async_lock.h"
#include "zemvari/syncd_app/quit_gate.h"
#include "zemvari/syncd_app/start_progress.h"
#include "zemvari/syncd_app/syncd_handle.h"

namespace zemvari::syncd_app {

struct SyncDaemonState {
    // Empty (null) while no daemon runs. A start attempt holds it for its whole start; every
    // other holder only while it reads, takes out, stores or copies the handle. A PIN refresh
    // shares the handle while the daemon stays in the slot, so that a status, a start or the QR
    // code beside it answer from the running daemon.
    using DaemonSlot = async::AsyncMutex<std::shared_ptr<SyncdHandle>>;

    std::shared_ptr<DaemonSlot> daemon = std::make_shared<DaemonSlot>();

    // Taken before the slot. Shared by a start attempt with its identity backup and by a PIN
    // refresh (so that no regenerate stops the daemon under it); exclusive for a regenerate and
    // for the restore at launch, so that no daemon starts, and no copy is made, from an identity
    // that is being replaced or restored.
    using IdentityLock = async::AsyncRwLock<std::monostate>;
    std::shared_ptr<IdentityLock> identity = std::make_shared<IdentityLock>();

    // Held by a PIN refresh for its whole run: a second one waits, then makes a PIN of its own,
    // and the PIN file ends with the PIN in force.
    using RefreshLock = async::AsyncMutex<std::monostate>;
    std::shared_ptr<RefreshLock> refresh = std::make_shared<RefreshLock>();

    std::shared_ptr<StartProgress> progress = std::make_shared<StartProgress>();
    std::shared_ptr<QuitGate> quit = std::make_shared<QuitGate>();
};

}  // namespace zemvari::syncd_app
