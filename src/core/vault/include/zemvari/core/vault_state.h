#pragma once
// The managed state through which every subsystem reaches the vault.

#include <memory>
#include <utility>

#include "zemvari/core/secret_store.h"

namespace zemvari::core {

class VaultState {
  public:
    // The store must not be null.
    explicit VaultState(std::unique_ptr<const SecretStore> store) : store_(std::move(store)) {}

    const SecretStore& store() const { return *store_; }

  private:
    std::unique_ptr<const SecretStore> store_;
};

}  // namespace zemvari::core
