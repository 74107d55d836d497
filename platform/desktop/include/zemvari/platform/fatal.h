#pragma once
// Fatal program errors: the message goes to standard error and to the installed fatal-error
// hook (the crash-report client), then the process aborts.

#include <functional>
#include <string>
#include <string_view>
#include <typeinfo>

namespace zemvari::platform {

using FatalErrorHook = std::function<void(std::string_view message)>;

// Installs the hook called with the message of every fatal error (at most one; replaces).
void set_fatal_error_hook(FatalErrorHook hook);

[[noreturn]] void fatal_error(std::string_view message);

// The readable name of a type, for messages.
std::string type_name(const std::type_info& type);

}  // namespace zemvari::platform
