#pragma once
// Asio opens and accepts sockets without close-on-exec, so every program the process starts
// later (a browser through the shell opener, a helper program) would hold them: a listener's
// port stays taken until that program ends. Each socket is marked right after it is opened or
// accepted.

#include <fcntl.h>

#include <cerrno>
#include <system_error>

namespace zemvari::platform {

// Fails only for a descriptor that is not open.
inline std::error_code set_close_on_exec(int descriptor) {
    if (::fcntl(descriptor, F_SETFD, FD_CLOEXEC) == 0) return {};
    return {errno, std::system_category()};
}

}  // namespace zemvari::platform
