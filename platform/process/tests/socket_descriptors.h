#pragma once
// The sockets of this process on a local TCP port (a listener and the connections it accepted)
// and whether a program started now would inherit each.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zemvari::platform::testing {

struct PortSocket {
    int descriptor = -1;
    bool close_on_exec = false;
};

inline std::vector<PortSocket> sockets_on_local_port(std::uint16_t port) {
    std::vector<PortSocket> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int descriptor = std::stoi(entry.path().filename().string());
        struct stat info {};
        if (::fstat(descriptor, &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
        sockaddr_in6 address{};
        socklen_t length = sizeof address;
        if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            continue;
        }
        // sin_port and sin6_port sit at the same offset.
        if (address.sin6_family != AF_INET && address.sin6_family != AF_INET6) continue;
        if (ntohs(address.sin6_port) != port) continue;
        const int flags = ::fcntl(descriptor, F_GETFD);
        found.push_back({descriptor, flags >= 0 && (flags & FD_CLOEXEC) != 0});
    }
    return found;
}

}  // namespace zemvari::platform::testing
