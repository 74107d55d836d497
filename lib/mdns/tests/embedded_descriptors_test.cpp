// What Avahi's embedded responder opens is never inherited by a program the process starts.
// Runs in a network namespace of its own.
#include "avahi_backend.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

namespace zemvari::mdns::avahi {
namespace {

// The descriptors beyond the standard three that a child started now would inherit, with what
// each refers to.
std::map<int, std::string> inheritable_descriptors() {
    std::map<int, std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int descriptor = std::stoi(entry.path().filename().string());
        const int flags = ::fcntl(descriptor, F_GETFD);
        if (descriptor <= 2 || flags < 0 || (flags & FD_CLOEXEC) != 0) continue;
        std::error_code error;
        found[descriptor] = std::filesystem::read_symlink(entry.path(), error).string();
    }
    return found;
}

TEST(EmbeddedResponderDescriptors, ThePollPipeAndTheInterfaceMonitorAreCloseOnExec) {
    const auto before = inheritable_descriptors();  // whatever the test was started with
    auto responder = start_embedded_responder([](std::string_view) {});
    ASSERT_TRUE(responder) << responder.error();
    EXPECT_EQ(inheritable_descriptors(), before);
}

}  // namespace
}  // namespace zemvari::mdns::avahi
