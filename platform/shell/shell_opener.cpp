#include "zemvari/platform/shell_opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

extern char** environ;

namespace zemvari::platform {

std::expected<void, std::string> open_with_default_handler(std::string_view target) {
    std::string program = "xdg-open";
    std::string argument(target);
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    int error = ::posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ);
    if (error != 0) return std::unexpected("start xdg-open: " + std::string(std::strerror(error)));
    // Reap the opener whenever it ends, without making the caller wait for it.
    std::thread([child] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace zemvari::platform
