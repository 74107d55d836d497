/*
 * Ends the process on an unrecoverable error, after printing the message and giving a registered
 * hook its chance to report it.
 */
#include "zemvari/platform/fatal.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace zemvari::platform {
namespace {

struct FatalHookSlot {
    std::mutex mutex;
    FatalErrorHook hook;
};

// Built on first use, so a hook can be set even during static initialisation.
FatalHookSlot& hook_slot() {
    static FatalHookSlot slot;
    return slot;
}

}  // namespace

void set_fatal_error_hook(FatalErrorHook hook) {
    auto& slot = hook_slot();
    std::lock_guard lock(slot.mutex);
    slot.hook = std::move(hook);
}

void fatal_error(std::string_view message) {
    std::fprintf(stderr, "fatal error: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    // The hook is copied out and called with the mutex released, so a hook that itself calls
    // set_fatal_error_hook does not deadlock.
    FatalErrorHook hook;
    {
        auto& slot = hook_slot();
        std::lock_guard lock(slot.mutex);
        hook = slot.hook;
    }
    if (hook) hook(message);
    std::abort();
}

std::string type_name(const std::type_info& type) {
    int status = 0;
    // The demangler allocates with malloc, hence free as the deleter.
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

}  // namespace zemvari::platform
