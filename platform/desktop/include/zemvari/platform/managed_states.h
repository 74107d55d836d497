#pragma once
// Values the framework keeps for the whole run and hands out by type.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

#include "zemvari/platform/fatal.h"

namespace zemvari::platform {

class ManagedStates {
  public:
    // Registers the value under its type; registering a type twice is a fatal error.
    template <class T>
    void manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        auto [it, inserted] = states_.try_emplace(std::type_index(typeid(T)), std::move(value));
        if (!inserted) {
            fatal_error("state " + type_name(typeid(T)) + " is already being managed");
        }
    }

    // The value registered for T, or null.
    template <class T>
    std::shared_ptr<T> try_get() const {
        std::lock_guard lock(mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

    // The value registered for T; using an unregistered state is a fatal error.
    template <class T>
    std::shared_ptr<T> get() const {
        auto value = try_get<T>();
        if (!value) {
            fatal_error("state " + type_name(typeid(T)) +
                        " was used before it was registered with manage()");
        }
        return value;
    }

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace zemvari::platform
