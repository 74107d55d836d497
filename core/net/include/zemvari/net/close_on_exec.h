#pragma once
// Asio opens and accepts sockets without close-on-exec, so every program the process starts
// later (a browser through the shell opener, a helper program) would hold them: a listener's
// port stays taken until that program ends. Each socket is marked right after it is opened or
// accepted.

#include <fcntl.h>

#include <boost/system/error_code.hpp>

#include <cerrno>

namespace zemvari::net {

// Fails only for a descriptor that is not open.
inline boost::system::error_code set_close_on_exec(int descriptor) {
    if (::fcntl(descriptor, F_SETFD, FD_CLOEXEC) == 0) return {};
    return {errno, boost::system::system_category()};
}

}  // namespace zemvari::net
